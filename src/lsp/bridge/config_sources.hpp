// Where the language-server configuration comes from when the user wrote none: one server for each
// catalogue server found on this machine, in catalogue order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lsp/config/config.hpp"
#include "lsp/error.hpp"
#include "lsp/manager/resolver.hpp"

namespace larkspindle::lsp {

// The servers `resolver` locates, in catalogue id order, under the built-in workspace settings. An
// empty list when none is found (the presets are not used then). Never fails.
Config from_installed_servers(const LspResolver& resolver);
// The same with the default resolver; the built-in configuration when no resolver can be made.
Config from_installed_servers();

// The configuration a session (the MCP server, a command that asks a language server) starts its
// servers from, and what it held back.
struct StartupConfig {
  Config config;
  // Why a "larkspindle-lsp.toml" of the working folder is not used, naming the file, the commands
  // it names and how to trust it; none when nothing was held back.
  std::optional<std::string> held_back;
};

// The file LARKSPINDLE_LSP_CONFIG names when it is set (its load error is the result); else the
// installed servers. A "larkspindle-lsp.toml" of the working folder is the repository's, not the
// user's: the commands it names are run only once the user names the file in
// LARKSPINDLE_LSP_CONFIG, a setting outside the repository; until then the installed servers serve
// and `held_back` says so.
LspResult<StartupConfig> startup_config();

}  // namespace larkspindle::lsp
