/*
 * Decides whether a file is listed, from its size, its path and its extension. Each filter starts
 * as a copy of defaults built once per process; callers then narrow or replace them. Exclude
 * patterns are expanded and compiled into one glob set, which matches() consults before it
 * compares the lower-cased result of file_extension() with the allowed extensions.
 */
#include "core/processing/file_filter.hpp"
#include "core/utils/utf8.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/log.hpp"
#include "core/model/language_registry.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::processing {
namespace {

constexpr std::array<std::string_view, 19> kDefaultExcludePatterns{
    "node_modules",  ".git",        "target", "__pycache__", ".venv",       "venv",      ".env",
    ".idea",         ".vscode",     "dist",   "build",       "*.min.js",    "*.min.css", "*.map",
    ".pytest_cache", ".mypy_cache", ".tox",   "vendor",      "third_party",
};

// The scan lists every extension of the language registry but these by default...
constexpr std::string_view kUnscannedExtensions[] = {"mod", "sum", "mk", "cmake", "fsx", "fsi", "mm", "markdown"};
// ...and these besides: ".m" (Objective-C when its stem or text says so), and style sheets and
// reStructuredText, which no parser reads.
constexpr std::string_view kExtraExtensions[] = {"m", "sass", "less", "rst"};

std::unordered_set<std::string> default_extensions() {
  std::unordered_set<std::string> extensions;
  for (const auto extension : kExtraExtensions) extensions.emplace(extension);
  for (const auto& language : model::language_registry())
    for (const auto extension : language.extensions)
      if (std::ranges::find(kUnscannedExtensions, extension) == std::end(kUnscannedExtensions))
        extensions.emplace(extension);
  return extensions;
}

struct Defaults {
  std::vector<std::string> patterns;
  ExcludeSet set;
  std::unordered_set<std::string> extensions;
};

// Built on first use and never changed afterwards, so constructing a filter copies the lists but
// compiles no globs.
const Defaults& defaults() {
  static const Defaults d = [] {
    Defaults out;
    out.patterns.assign(kDefaultExcludePatterns.begin(), kDefaultExcludePatterns.end());
    out.set = FileFilter::build_exclude_set(out.patterns);
    out.extensions = default_extensions();
    return out;
  }();
  return d;
}

const log::Logger logger{"larkspindle_core::processing::scanner"};

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

FileFilter::FileFilter()
    : exclude_patterns_(defaults().patterns),
      exclude_set_(defaults().set),
      allowed_extensions_(defaults().extensions) {}

// Here an empty extension set means no restriction, a null exclude set matches nothing, and no
// size can exceed the maximum.
FileFilter FileFilter::admitting_all() {
  FileFilter filter;
  filter.exclude_patterns_.clear();
  filter.exclude_set_ = nullptr;
  filter.allowed_extensions_.clear();
  filter.max_file_size_ = std::numeric_limits<std::uint64_t>::max();
  return filter;
}

ExcludeSet FileFilter::build_exclude_set(std::span<const std::string> patterns) {
  auto set = std::make_shared<GlobSet>();
  auto add = [&](const std::string& glob) { set->add(glob, GlobDialect::standard); };
  for (const auto& p : patterns) {
    add(p);
    const bool bare = !p.starts_with("**/") && p.find_first_of("/\\") == std::string::npos;
    if (!bare) continue;
    add("**/" + p);
    if (p.find_first_of("*?[") == std::string::npos) add("**/" + p + "/**");
  }
  if (!set->compile()) return nullptr;
  return set;
}

bool FileFilter::is_excluded(std::string_view path) const { return exclude_set_ && exclude_set_->matches_any(path); }

// A file exactly at the size limit passes. The size comparison comes first because it costs least,
// and the extension is extracted only for paths that survive the globs.
bool FileFilter::matches(std::string_view path, std::uint64_t size) const {
  if (size > max_file_size_) {
    logger()->trace("File too large: {}", path);
    return false;
  }
  if (is_excluded(path)) {
    logger()->trace("File excluded by glob pattern: {}", path);
    return false;
  }
  if (allowed_extensions_.empty()) return true;
  // The lookup is exact and file_extension() returns lower case without a dot, so the allowed
  // entries must have that form too.
  if (allowed_extensions_.contains(file_extension(path))) return true;
  logger()->trace("Extension not included: {}", path);
  return false;
}

void FileFilter::add_exclude_patterns(std::span<const std::string> patterns) {
  if (patterns.empty()) return;
  exclude_patterns_.insert(exclude_patterns_.end(), patterns.begin(), patterns.end());
  // The whole list is compiled again into a new set, since the current one may be shared with the
  // defaults and other filters; pass patterns in one call to compile once.
  exclude_set_ = build_exclude_set(exclude_patterns_);
}

// Only the part after the last dot of the last path component counts: "src/a.tar.GZ" gives "gz",
// and "v1.2/README" gives an empty string.
std::string file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot alone starts no extension, so ".bashrc" has none. ".." needs its own test
  // because its last dot is at index 1.
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {};
  // The extension alone must be UTF-8: a file whose stem is not is still listed, for the run to
  // refuse it by name.
  std::string extension(name.substr(dot + 1));
  // ASCII is valid UTF-8 already, so the common case skips both the validation and the Unicode
  // lower-casing.
  const bool ascii = is_ascii(extension);
  if (!ascii && !utils::is_valid_utf8(extension)) return {};
  if (!ascii) return utils::to_lower_unicode(extension);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace larkspindle::processing
