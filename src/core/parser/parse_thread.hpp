// Running a parse on a thread of its own with a large stack: the extraction walks recurse once
// per syntax-tree level, and deeply nested sources would overflow an ordinary thread's stack.
// std::thread cannot choose its stack size, hence pthreads.
#pragma once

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

}  // namespace larkspindle::parser
