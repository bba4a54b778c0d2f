// The analyses' built-in regular expressions. Each is compiled once, on first use, into a
// function-local static:
//
//   const RE2& magic_number_re() {
//     static const auto re = builtin_regex(R"(\b[2-9]\d{1,}\b)");
//     return *re;
//   }
//
// RE2's \w, \d and \s are ASCII. The analyses' rules mean them in the Unicode sense, so a rule's
// pattern writes them out with utils::kUnicodeWordChar, kUnicodeDigit and kUnicodeSpace; \b has
// no Unicode form in RE2 and stays ASCII.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace larkspindle::analysis {

// A pattern that does not compile stops the process with "built-in regex pattern must be valid: {}".
std::unique_ptr<const RE2> builtin_regex(std::string_view pattern);

}  // namespace larkspindle::analysis
