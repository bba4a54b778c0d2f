#include "mcp/core_module/core_module.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/log.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::core_module"};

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

ToolOutcome health_check(const LarkspindleServerState& state, const Arguments&) {
  logger()->info("Performing health check");
  return state.get_health_status();
}

// The body of each tool number.
constexpr std::array<ToolBody, kToolNames.size()> kBodies = [] {
  std::array<ToolBody, kToolNames.size()> bodies{};
  bodies[0] = scan_codebase;
  bodies[1] = search_entities;
  bodies[2] = analyze_code;
  bodies[3] = get_statistics;
  bodies[4] = start_analysis;
  bodies[5] = get_analysis_progress;
  bodies[6] = list_analysis_jobs;
  bodies[7] = cleanup_old_jobs;
  bodies[8] = search_functions;
  bodies[9] = search_classes;
  bodies[10] = fuzzy_search;
  bodies[11] = semantic_search;
  bodies[12] = get_entity_details;
  bodies[13] = get_relationships;
  bodies[14] = find_dead_code;
  bodies[15] = analyze_complexity;
  bodies[16] = add_context_note;
  bodies[17] = search_context;
  bodies[18] = get_related_context;
  bodies[19] = prune_context;
  bodies[20] = get_context_statistics;
  bodies[21] = describe_file;
  bodies[22] = describe_modification;
  bodies[23] = get_file_context;
  bodies[kHealthCheck] = health_check;
  bodies[25] = validate_file_edit;
  bodies[26] = query_with_context;
  bodies[27] = cancel_analysis;
  bodies[28] = start_watching;
  bodies[29] = stop_watching;
  bodies[30] = get_watch_status;
  bodies[31] = generate_embeddings;
  return bodies;
}();
static_assert(std::ranges::all_of(kBodies, [](ToolBody body) { return body != nullptr; }),
              "every core tool has a body");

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

ToolOutcome CoreModule::handle_tool(std::string_view name, std::optional<nlohmann::json> arguments) {
  if (!rate_limiter_.check(name)) return std::unexpected(ToolError::rate_limited(std::string(name), 1));
  const auto id = tool_id(name);
  if (!id) return std::unexpected(ToolError::tool_not_found(std::string(name)));
  return kBodies[*id](*state_, arguments);
}

}  // namespace larkspindle::mcp
