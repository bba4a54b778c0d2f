/*
 * Hands the database choice unchanged to the unified server and lifts its result into CliResult.
 */
#include "cli/commands/mcp.hpp"

#include "mcp/unified_server/server.hpp"

namespace larkspindle::cli::commands::mcp {

CliResult<void> execute(const std::optional<std::filesystem::path>& database) {
  return lift(larkspindle::mcp::run_unified_server(database));
}

}  // namespace larkspindle::cli::commands::mcp
