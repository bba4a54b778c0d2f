#include "core/sanitize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/utils/static_regex.hpp"
#include "core/utils/url_display.hpp"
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

std::mutex shown_mutex;
std::vector<std::string> shown_paths;

// `text` with every path-like run replaced by "[PATH]".
std::string masked_all(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, path_re(), "[PATH]");
  return out;
}

// `text` masked, the paths of show_in_messages kept wherever they stand.
std::string masked(std::string_view text) {
  const std::lock_guard lock(shown_mutex);
  std::string out;
  while (true) {
    std::size_t at = std::string_view::npos;
    std::string_view kept;
    for (const std::string_view path : shown_paths) {
      const auto found = text.find(path);
      if (found < at || (found == at && path.size() > kept.size())) {
        at = found;
        kept = path;
      }
    }
    if (at == std::string_view::npos) return out + masked_all(text);
    out += masked_all(text.substr(0, at));
    out += kept;
    text.remove_prefix(at + kept.size());
  }
}

// A network address: a scheme, "://" and what follows up to white space or a quote.
const RE2& address_re() {
  static const auto re = utils::compile_static_regex(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\t\n\x0B\f\r\x{85}\p{Z}'"<>`]*)",
                                                     "Static address regex pattern is valid");
  return *re;
}

// Punctuation that ends a sentence around an address rather than belonging to it.
constexpr std::string_view kTrailingPunctuation = ".,;:!?)]}";

}  // namespace

void show_in_messages(std::string path) {
  if (path.empty()) return;
  const std::lock_guard lock(shown_mutex);
  if (std::ranges::find(shown_paths, path) == shown_paths.end()) shown_paths.push_back(std::move(path));
}

std::string sanitize_message(std::string_view message) {
  // Invalid bytes would end a match early and let the rest of a path through.
  const std::string text = utils::to_valid_utf8(message);
  // Addresses are shown by their display form; the path mask applies to the text between them.
  const std::string_view all(text);
  std::string out;
  std::size_t done = 0;
  re2::StringPiece found;
  while (done < text.size() && address_re().Match(text, done, text.size(), RE2::UNANCHORED, &found, 1)) {
    std::string_view address(found.data(), found.size());
    while (!address.empty() && kTrailingPunctuation.find(address.back()) != std::string_view::npos)
      address.remove_suffix(1);
    const auto start = static_cast<std::size_t>(found.data() - text.data());
    out += masked(all.substr(done, start - done));
    // A file address is a path all the same.
    out += address.starts_with("file://") ? "file://" + masked(address.substr(7)) : utils::address_for_display(address);
    done = start + address.size();
  }
  out += masked(all.substr(done));
  return out;
}

}  // namespace larkspindle
