// Process-wide constant regular expressions: built once on first use, then shared read-only.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace larkspindle::utils {

// RE2's \w, \d, \s and \b are ASCII only. A pattern that means the Unicode classes writes them
// out with these; RE2 has no Unicode word boundary, so \b stays ASCII everywhere.
inline constexpr std::string_view kUnicodeWordChar = R"([\pL\pM\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])";  // \w
inline constexpr std::string_view kUnicodeDigit = R"(\p{Nd})";                                         // \d
inline constexpr std::string_view kUnicodeSpace = R"([\t\n\v\f\r \x{85}\p{Z}])";                       // \s

// Compiles a constant pattern. A constant that does not compile is a programming error: the
// process stops with `failure_message` on standard error. Keep the result in a function-local
// static so the one-time initialisation is guarded.
std::unique_ptr<const RE2> compile_static_regex(std::string_view pattern, std::string_view failure_message);

}  // namespace larkspindle::utils
