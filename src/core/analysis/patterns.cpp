/*
 * Compiles patterns through the shared static-regex helper, supplying the message for a pattern
 * that fails.
 */
#include "core/analysis/patterns.hpp"

#include "core/utils/static_regex.hpp"

namespace larkspindle::analysis {

std::unique_ptr<const RE2> builtin_regex(std::string_view pattern) {
  return utils::compile_static_regex(pattern, "built-in regex pattern must be valid");
}

}  // namespace larkspindle::analysis
