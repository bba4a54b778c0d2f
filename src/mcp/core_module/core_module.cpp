/*
 * Takes a core tool call through its gates, where a refusal at one skips everything after it, and
 * defines the health check, a body that answers from the shared state alone.
 */
#include "mcp/core_module/core_module.hpp"

#include "core/log.hpp"
#include "mcp/core_module/core_tools.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::core_module"};

}  // namespace

// The arguments go unnamed because the check reads none, yet the parameter has to stay: the tool
// table binds this function to a CoreToolBody reference, which accepts no other signature.
CoreToolOutcome health_check(const LarkspindleServerState& state, const Arguments&) {
  logger()->info("Performing health check");
  return state.get_health_status();
}

CoreToolOutcome CoreModule::handle_tool(std::string_view name, std::optional<nlohmann::json> arguments) {
  // This runs before the name is looked up, so an unknown name passes through the limiter too and
  // can come back as rate limited instead of not found.
  if (!rate_limiter_.check(name)) return std::unexpected(ToolError::rate_limited(std::string(name), 1));
  CoreToolBody* body = core_tool_body(name);
  if (body == nullptr) return std::unexpected(ToolError::tool_not_found(std::string(name)));
  // The state is brought up to date with its database file before the body reads it, and a failure
  // here ends the call with that error. It comes after the lookup, so a name without a tool never
  // causes this work.
  if (auto followed = state_->follow_database_file(); !followed)
    return std::unexpected(ToolError::from(std::move(followed.error())));
  // The body gets a reference to this call's own copy of the arguments, which lives until the body
  // has returned.
  return body(*state_, arguments);
}

}  // namespace larkspindle::mcp
