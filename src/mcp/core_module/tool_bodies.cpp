/*
 * Steps the tool bodies share: find_entities drops the scores from a name lookup and hands back
 * its error unlogged and unconverted, while logged_failure does both, so a caller can chain them.
 */
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

const larkspindle::log::Logger tools_logger{"larkspindle_mcp::core_module"};

ToolError logged_failure(std::string_view what, const Error& error) {
  tools_logger()->warn("{}: {}", what, error.message());
  return ToolError::from(error);
}

Result<std::vector<model::Entity>> find_entities(const LarkspindleServerState& state, const search::NameQuery& query) {
  auto hits = search::find_by_name(state.db->pool(), query);
  if (!hits) return std::unexpected(std::move(hits.error()));
  return search::entities_of(std::move(*hits));
}

}  // namespace larkspindle::mcp
