/*
 * Compiles a pattern with RE2 and either returns a usable expression or aborts, so the result is
 * never null.
 */
#include "core/utils/static_regex.hpp"

#include <cstdio>
#include <cstdlib>

namespace larkspindle::utils {

std::unique_ptr<const RE2> compile_static_regex(std::string_view pattern, std::string_view failure_message) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    // The precision bounds the message, as a string_view need not end in a NUL.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(failure_message.size()), failure_message.data(),
                 re->error().c_str());
    std::abort();
  }
  return re;
}

}  // namespace larkspindle::utils
