#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

const larkspindle::log::Logger tools_logger{"larkspindle_mcp::core_module"};

ToolError logged_failure(std::string_view what, const Error& error) {
  tools_logger()->warn("{}: {}", what, error.message());
  return ToolError::from(error);
}

Result<std::vector<model::Entity>> entities_of(Result<std::vector<search::SearchResult<model::Entity>>> results) {
  if (!results) return std::unexpected(std::move(results.error()));
  return search::entities_of(std::move(*results));
}

}  // namespace larkspindle::mcp
