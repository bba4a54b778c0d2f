#include "mcp/core_module/core_module.hpp"

#include <fmt/core.h>

#include <array>
#include <unordered_map>

#include "core/log.hpp"

namespace larkspindle::mcp {

namespace {

const auto& logger() {
  static const auto log = larkspindle::log::get("larkspindle_mcp::core_module");
  return log;
}

// Dispatch order, not listing order: the number of a tool is its index here.
constexpr std::array<std::string_view, 32> kToolNames = {
    "scan_codebase",          "search_entities",     "analyze_code",          "get_statistics",      "start_analysis",
    "get_analysis_progress",  "list_analysis_jobs",  "cleanup_old_jobs",      "search_functions",    "search_classes",
    "fuzzy_search",           "semantic_search",     "get_entity_details",    "get_relationships",   "find_dead_code",
    "analyze_complexity",     "add_context_note",    "search_context",        "get_related_context", "prune_context",
    "get_context_statistics", "describe_file",       "describe_modification", "get_file_context",    "health_check",
    "validate_file_edit",     "query_with_context",  "cancel_analysis",       "start_watching",      "stop_watching",
    "get_watch_status",       "generate_embeddings",
};
constexpr std::uint8_t kHealthCheck = 24;

ToolOutcome health_check(const LarkspindleServerState& state) {
  logger()->info("Performing health check");
  return state.get_health_status();
}

}  // namespace

std::optional<std::uint8_t> tool_id(std::string_view name) {
  static const auto ids = [] {
    std::unordered_map<std::string_view, std::uint8_t> map;
    for (std::size_t i = 0; i < kToolNames.size(); ++i) map.emplace(kToolNames[i], static_cast<std::uint8_t>(i));
    return map;
  }();
  const auto it = ids.find(name);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

ToolOutcome CoreModule::handle_tool(std::string_view name, [[maybe_unused]] std::optional<nlohmann::json> arguments) {
  if (!rate_limiter_.check(name)) return std::unexpected(ToolError::rate_limited(std::string(name), 1));
  const auto id = tool_id(name);
  if (!id) return std::unexpected(ToolError::tool_not_found(std::string(name)));
  if (*id == kHealthCheck) return health_check(*state_);
  return std::unexpected(ToolError::internal(fmt::format("{} is not available yet", name)));
}

}  // namespace larkspindle::mcp
