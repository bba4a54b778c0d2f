#include "core/sanitize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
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

const RE2& run_re() {
  static const auto re =
      utils::compile_static_regex(fmt::format("{}*", kNonBlank), "Static run regex pattern is valid");
  return *re;
}

// Characters after which a path may start inside a run (and any character beyond ASCII, such as
// the quotes ‘ and «), and those that end a run's path.
constexpr std::string_view kOpening = "'\"`([{<=,:";
constexpr std::string_view kClosing = "'\"`)]}>,;:.!?";
constexpr std::string_view kClosingQuotes[] = {"\u2019", "\u201d", "\u00bb", "\u203a", "\u300d", "\u300f"};

bool one_of(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

bool opens(char c) { return one_of(kOpening, c) || static_cast<unsigned char>(c) >= 0x80; }

// The length of the closing punctuation or quote that `text` ends with; 0 for none.
std::size_t closing_suffix(std::string_view text) {
  if (!text.empty() && one_of(kClosing, text.back())) return 1;
  for (const auto quote : kClosingQuotes) {
    if (text.ends_with(quote)) return quote.size();
  }
  return 0;
}

// A path inside the workspace as the path from it; none for any other, or without a workspace.
std::optional<std::string> in_workspace(std::string_view path, const std::filesystem::path& workspace) {
  if (workspace.empty() || !path.starts_with('/')) return std::nullopt;
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const auto relative = normal.lexically_relative(workspace);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.string();
}

std::mutex shown_mutex;
std::vector<std::string> shown_paths;

bool is_shown(std::string_view path) {
  const std::lock_guard lock(shown_mutex);
  return std::ranges::find(shown_paths, path) != shown_paths.end();
}

// One run of non-blank text with its path, if any: the path starts where the pattern matches at
// the run's start or after an opening character, and goes on to the run's end less closing
// punctuation, so it is never cut in two. Paths that do not start there (relative ones such as
// "src/a/b.txt") are left as they are.
std::string masked_run(std::string_view run, const std::filesystem::path& workspace) {
  re2::StringPiece found;
  std::size_t from = 0;
  while (from < run.size() && path_re().Match(run, from, run.size(), RE2::UNANCHORED, &found, 1)) {
    const auto start = static_cast<std::size_t>(found.data() - run.data());
    if (start > 0 && !opens(run[start - 1])) {
      from = start + 1;
      continue;
    }
    std::size_t end = run.size();
    for (auto cut = closing_suffix(run.substr(start + 1, end - start - 1)); cut > 0;
         cut = closing_suffix(run.substr(start + 1, end - start - 1)))
      end -= cut;
    const auto path = run.substr(start, end - start);
    if (is_shown(path)) return std::string(run);
    const auto shown = in_workspace(path, workspace);
    return std::string(run.substr(0, start)) + (shown ? *shown : "[PATH]") + std::string(run.substr(end));
  }
  return std::string(run);
}

// `text` with the path of each run replaced by "[PATH]", or by the path from the workspace.
std::string masked(std::string_view text, const std::filesystem::path& workspace) {
  std::string out;
  std::size_t done = 0;
  re2::StringPiece run;
  while (done < text.size()) {
    if (!run_re().Match(text, done, text.size(), RE2::ANCHOR_START, &run, 1) || run.empty()) {
      // A blank character: copied as it is, with the bytes of its encoding.
      std::size_t next = done + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out += text.substr(done, next - done);
      done = next;
      continue;
    }
    out += masked_run(std::string_view(run.data(), run.size()), workspace);
    done += run.size();
  }
  return out;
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

std::string sanitize_message(std::string_view message, const std::filesystem::path& workspace) {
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
    out += masked(all.substr(done, start - done), workspace);
    // A file address is a path all the same.
    out += address.starts_with("file://") ? "file://" + masked(address.substr(7), workspace)
                                          : utils::address_for_display(address);
    done = start + address.size();
  }
  out += masked(all.substr(done), workspace);
  return out;
}

}  // namespace larkspindle
