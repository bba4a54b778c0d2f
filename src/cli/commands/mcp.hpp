// The mcp command: serves the MCP server on standard input and output until the client goes away.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/app/cli_error.hpp"

namespace larkspindle::cli::commands::mcp {

// `database` is the global --database value; without it the server picks its default location.
CliResult<void> execute(const std::optional<std::filesystem::path>& database);

}  // namespace larkspindle::cli::commands::mcp
