// Process-wide constant regular expressions: built once on first use, then shared read-only.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace larkspindle::utils {

// Compiles a constant pattern. A constant that does not compile is a programming error: the
// process stops with `failure_message` on standard error. Keep the result in a function-local
// static so the one-time initialisation is guarded.
std::unique_ptr<const RE2> compile_static_regex(std::string_view pattern, std::string_view failure_message);

}  // namespace larkspindle::utils
