#include "core/utils/validation.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "core/utils/static_regex.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::utils {
namespace fs = std::filesystem;
namespace {

// Symbolic links followed while resolving one path before it counts as a loop (Linux's limit).
constexpr int kMaxSymlinks = 40;

// "$NAME" or "%NAME%" with NAME of Unicode word characters; RE2's \w is ASCII only.
const RE2& env_regex() {
  static const auto re =
      compile_static_regex(fmt::format(R"(\${0}+|%{0}+%)", kUnicodeWordChar), "Static env var regex pattern is valid");
  return *re;
}

Error validation_error(std::string message, std::string value) {
  return Error::validation(std::move(message), "path", std::move(value));
}

Error io_other(std::string text) { return Error(IoError{std::error_code(), std::move(text)}); }

std::string display(const fs::path& path) { return to_valid_utf8(path.native()); }

// The path's components without the empty name a trailing slash leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool is_under(const fs::path& path, const fs::path& base) {
  const auto p = components(path);
  const auto b = components(base);
  return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

// Appends the missing components to the canonical `resolved`, following every symbolic link met
// on the way, even when its target does not exist, so the result names where the path leads.
Result<fs::path> resolve_rest(fs::path resolved, std::deque<fs::path> pending) {
  int links = 0;
  std::error_code ec;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      resolved = std::move(next);
      continue;
    }
    if (++links > kMaxSymlinks) return std::unexpected(Error(IoError::from_errno(ELOOP)));
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::unexpected(Error(IoError{ec, {}}));
    if (target.has_root_directory()) resolved = target.root_path();
    const auto target_parts = components(target.relative_path());
    pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
  }
  return resolved;
}

}  // namespace

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass gives the same result as the three replacements in turn: each wildcard or backslash
  // gets exactly one backslash in front.
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string truncate_for_display(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < max_chars && end < text.size(); ++n) U8_FWD_1(text.data(), end, text.size());
  return std::string(text.substr(0, end));
}

std::string shown_value(std::string_view value) {
  std::string shown = truncate_for_display(value, kShownValueChars);
  if (shown.size() == value.size()) return shown;
  return fmt::format("{}... ({} characters in all)", shown, count_chars(value));
}

namespace {

// A component that is exactly "..": a name that merely contains two dots ("my..proj") is no parent reference.
bool has_parent_component(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<void> check_dangerous_patterns(std::string_view path) {
  if (has_parent_component(path)) {
    return std::unexpected(
        validation_error("Path contains dangerous pattern: parent directory reference (..)", std::string(path)));
  }
  if (path.starts_with('~')) {
    return std::unexpected(
        validation_error("Path contains dangerous pattern: home directory reference (~)", std::string(path)));
  }
  // Compiling the pattern's Unicode classes costs milliseconds that most paths, without either
  // sign, need not pay.
  if (path.find_first_of("$%") != std::string_view::npos &&
      RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), env_regex())) {
    return std::unexpected(
        validation_error("Path contains dangerous pattern: environment variable expansion", std::string(path)));
  }
  return {};
}

Result<fs::path> canonicalize_existing_or_parent(const fs::path& path) {
  std::error_code ec;
  if (auto canonical = fs::canonical(path, ec); !ec) return canonical;

  // Walk up to the deepest ancestor whose status can be read (following links); a dangling link
  // or a loop counts as missing and is resolved with the rest below.
  const auto parts = components(path);
  const auto prefix = [&parts](std::size_t count) {
    fs::path out;
    for (std::size_t i = 0; i < count; ++i) out /= parts[i];
    return out;
  };
  std::size_t existing = parts.size();
  while (existing > 0 && !fs::exists(fs::status(prefix(existing), ec))) --existing;
  if (existing == 0) return std::unexpected(io_other("no canonical ancestor for path"));
  fs::path ancestor = fs::canonical(prefix(existing), ec);
  if (ec) return std::unexpected(Error(IoError{ec, {}}));
  return resolve_rest(std::move(ancestor),
                      std::deque<fs::path>(parts.begin() + static_cast<std::ptrdiff_t>(existing), parts.end()));
}

Result<fs::path> validate_file_path(const fs::path& path, const std::optional<fs::path>& base,
                                    const PathValidationOptions& options) {
  const std::string text = display(path);
  if (text.empty()) return std::unexpected(validation_error("Path cannot be empty", ""));
  if (count_chars(text) > options.max_length) {
    return std::unexpected(
        validation_error(fmt::format("Path exceeds maximum length of {} characters", options.max_length),
                         truncate_for_display(text, 50)));
  }
  LS_TRY(check_dangerous_patterns(text));

  fs::path absolute = path;
  if (!path.native().starts_with('/')) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(Error(IoError{ec, {}}));
    absolute = cwd / path;
  }
  const fs::path canonical = LS_TRY(canonicalize_existing_or_parent(absolute));

  if (base) {
    std::error_code ec;
    const fs::path canonical_base = fs::canonical(*base, ec);
    if (ec) return std::unexpected(Error(IoError{ec, {}}));
    if (!is_under(canonical, canonical_base)) {
      return std::unexpected(Error::path_traversal(display(canonical), display(canonical_base)));
    }
  }

  std::error_code ec;
  const auto status = fs::status(canonical, ec);
  const bool exists = fs::exists(status);
  const std::string shown = display(canonical);
  if (options.must_exist && !exists) return std::unexpected(validation_error("Path does not exist: " + shown, shown));
  if (options.must_be_file && exists && !fs::is_regular_file(status)) {
    return std::unexpected(validation_error("Path is not a file: " + shown, shown));
  }
  if (options.must_be_dir && exists && !fs::is_directory(status)) {
    return std::unexpected(validation_error("Path is not a directory: " + shown, shown));
  }
  return canonical;
}

}  // namespace larkspindle::utils
