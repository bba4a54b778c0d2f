// The handler of the core tools: each call spends a token of its tool's rate-limit bucket, finds
// its tool's row by name and runs that tool's body over the shared server state.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/core_module/arguments.hpp"
#include "mcp/core_module/rate_limiter.hpp"
#include "mcp/core_module/tool_error.hpp"
#include "mcp/protocol/tool_outcome.hpp"
#include "mcp/server/state.hpp"

namespace larkspindle::mcp {

// A core tool body's outcome: its JSON result (always an object), or a ToolError's text or a text of
// its own.
using CoreToolOutcome = protocol::ToolOutcome<nlohmann::json>;

// A core tool body, over the shared server state and the call's optional arguments.
using CoreToolBody = CoreToolOutcome(const LarkspindleServerState& state, const Arguments& arguments);

class CoreModule {
 public:
  explicit CoreModule(std::shared_ptr<LarkspindleServerState> state) : state_(std::move(state)) {}

  // Rate limit first (a refused call's arguments are not read), then the tool's row, then the body.
  CoreToolOutcome handle_tool(std::string_view name, std::optional<nlohmann::json> arguments);

  const std::shared_ptr<LarkspindleServerState>& state() const { return state_; }

 private:
  std::shared_ptr<LarkspindleServerState> state_;
  RateLimiter rate_limiter_;
};

}  // namespace larkspindle::mcp
