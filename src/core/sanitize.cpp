#include "core/sanitize.hpp"

#include "core/utils/static_regex.hpp"

namespace larkspindle {
namespace {

// RE2 has no verbose mode and its \s is ASCII, so the pattern is assembled here with comments, and
// "not white space" spells out Unicode white space: the ASCII controls \t to \r, NEL and the Z
// categories (space, line and paragraph separators).
#define LS_NON_BLANK R"([^\t\n\x0B\f\r\x{85}\p{Z}])"
constexpr const char* kPathPattern =
    "(?:"
    "~(?:/" LS_NON_BLANK "*)?"  // home directory
    "|/(?:home|Users|root|var|tmp|etc|usr|opt|lib|bin|sbin|dev|proc|sys|mnt|media|srv|run|snap)"
    "(?:/" LS_NON_BLANK "*)?"  // well-known top-level folders; no boundary after the name
    "|/" LS_NON_BLANK "+/" LS_NON_BLANK R"(*\.[a-zA-Z0-9]{1,10})"  // nested file paths with extension
    R"(|[A-Za-z]:[\\/])" LS_NON_BLANK "*"  // Windows paths
    ")";
#undef LS_NON_BLANK

const RE2& path_re() {
  static const auto re = utils::compile_static_regex(kPathPattern, "Static path regex pattern is valid");
  return *re;
}

}  // namespace

std::string sanitize_message(std::string_view message) {
  std::string out(message);
  RE2::GlobalReplace(&out, path_re(), "[PATH]");
  return out;
}

}  // namespace larkspindle
