#include "core/sanitize.hpp"

#include <fmt/format.h>

#include "core/utils/static_regex.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle {
namespace {

// RE2 has no verbose mode and its \s is ASCII only, so the alternatives are joined here, each with
// its comment, and "not white space" spells out Unicode white space: the controls \t to \r, NEL and
// the Z categories (space, line and paragraph separators).
constexpr std::string_view kNonBlank = R"([^\t\n\x0B\f\r\x{85}\p{Z}])";

std::string path_pattern() {
  return fmt::format(
      "(?:"
      "~(?:/{0}*)?"  // home directory
      "|/(?:home|Users|root|var|tmp|etc|usr|opt|lib|bin|sbin|dev|proc|sys|mnt|media|srv|run|snap)(?:/{0}*)?"
      R"(|/{0}+/{0}*\.[a-zA-Z0-9]{{1,10}})"  // nested file paths with extension
      R"(|[A-Za-z]:[\\/]{0}*)"               // Windows paths
      ")",
      kNonBlank);
}

const RE2& path_re() {
  static const auto re = utils::compile_static_regex(path_pattern(), "Static path regex pattern is valid");
  return *re;
}

}  // namespace

std::string sanitize_message(std::string_view message) {
  // Invalid bytes would end a match early and let the rest of a path through.
  std::string out = utils::to_valid_utf8(message);
  RE2::GlobalReplace(&out, path_re(), "[PATH]");
  return out;
}

}  // namespace larkspindle
