// The watching tools: thin bodies over the server's code-watch slot.
#include "mcp/core_module/scan_run.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

namespace {

constexpr std::uint64_t kDefaultDebounceMs = 400;

}  // namespace

CoreToolOutcome start_watching(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  const auto path = required_string_arg(**args, "path");
  if (!path) return std::unexpected(path.error());
  // Checked here, so a missing folder is named rather than reported by the watcher's first read.
  if (auto folder = existing_folder(*path); !folder) return std::unexpected(std::move(folder.error()));
  const std::uint64_t debounce_ms = count_arg(arguments, "debounce_ms", kDefaultDebounceMs);
  const bool embed = bool_arg(arguments, "embed", false);
  tools_logger()->info("Starting code watcher on {} (debounce {}ms)", *path, debounce_ms);
  if (auto started = state.code_watch->start(state.db, *path, debounce_ms, embed); !started)
    return std::unexpected(ToolError::internal(std::move(started.error())));
  return nlohmann::json{{"watching", true}, {"path", *path}, {"debounce_ms", debounce_ms}, {"embed", embed}};
}

CoreToolOutcome stop_watching(const LarkspindleServerState& state, const Arguments&) {
  tools_logger()->info("Stopping code watcher");
  return state.code_watch->stop();
}

CoreToolOutcome get_watch_status(const LarkspindleServerState& state, const Arguments&) {
  return state.code_watch->status();
}

}  // namespace larkspindle::mcp
