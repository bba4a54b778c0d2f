// Where the language-server configuration comes from when the user wrote none: one server for each
// catalogue server found on this machine, in catalogue order.
#pragma once

#include "lsp/config/config.hpp"
#include "lsp/error.hpp"
#include "lsp/manager/resolver.hpp"

namespace larkspindle::lsp {

// The servers `resolver` locates, in catalogue id order, under the built-in workspace settings. An
// empty list when none is found (the presets are not used then). Never fails.
Config from_installed_servers(const LspResolver& resolver);
// The same with the default resolver; the built-in configuration when no resolver can be made.
Config from_installed_servers();

// The MCP server's choice: the explicit file when there is one (its load error ends start-up),
// else the installed servers.
LspResult<Config> startup_config();

}  // namespace larkspindle::lsp
