// Running a parse on a thread of its own: with a large stack, since the extraction walks recurse
// once per syntax-tree level and deeply nested sources would overflow an ordinary thread's stack
// (std::thread cannot choose its stack size, hence pthreads); or under a deadline, since grammar
// code can loop where nothing can stop it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace larkspindle::parser {

inline constexpr std::size_t kParseStackBytes = 268'435'456;  // 256 MiB

struct ThreadFailure {
  enum class Kind { SpawnFailed, Threw };
  Kind kind;
  std::string detail;  // the system's error text, or the exception's what()
};

// Runs `work` on a new thread named `name` with a stack of `stack_bytes` and waits for it, or on
// the calling thread when run_on_large_stack started it with a stack at least that large. An
// exception escaping `work` is caught and reported; nothing propagates.
std::expected<void, ThreadFailure> run_on_large_stack(std::string_view name, std::size_t stack_bytes,
                                                      const std::function<void()>& work);

// Runs `work` on another thread and waits for it until `deadline`. Work still running then is left
// to its thread, which keeps `work` and all it owns until it ends: `work` must own everything it
// touches. Each calling thread keeps one such thread (named `name` when it starts) for its works
// and starts another after one is left. An exception escaping `work` in time is reported, as above.
enum class Waited { finished, left_running };
std::expected<Waited, ThreadFailure> run_until(std::string_view name, std::chrono::steady_clock::time_point deadline,
                                               std::function<void()> work);

// How many works run_until left running have not ended yet.
std::size_t works_left_running();

}  // namespace larkspindle::parser
