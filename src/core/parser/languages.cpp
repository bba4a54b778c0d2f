/*
 * Turns a file path, with its text and a hint where the name is not enough, into a language name
 * taken from the registry's rows. Flat key tables are built once from the registry, and hash maps
 * over them answer lookups by lower-cased extension or file name. Detection tries the name first,
 * then falls back to text markers, returning an error when nothing matches. The remaining
 * functions classify headers, choose a header language for a whole tree and sort languages by
 * kind.
 */
#include "core/parser/languages.hpp"
#include "core/utils/utf8.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/model/language_registry.hpp"
#include "core/parser/cpp_header.hpp"
#include "core/parser/utf8.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

// One key per entry of `field` over the registry's rows, in row order.
std::vector<LanguageKey> keys_of(std::vector<std::string_view> model::Language::*field) {
  std::vector<LanguageKey> keys;
  for (const auto& row : model::language_registry())
    for (const auto key : row.*field) keys.push_back({key, row.name});
  return keys;
}

using KeyMap = std::unordered_map<std::string_view, std::string_view>;

KeyMap build_map(std::span<const LanguageKey> keys) {
  KeyMap map;
  map.reserve(keys.size());
  // emplace keeps the first entry for a repeated key, so the registry's row order decides which
  // language wins.
  for (const auto& k : keys) map.emplace(k.key, k.language);
  return map;
}

std::optional<std::string> look_up(const KeyMap& map, std::string_view key) {
  // Only the lookup key is lower-cased, so a table key holding capitals could never be found.
  const auto found = map.find(utils::to_lower_unicode(key));
  if (found == map.end()) return std::nullopt;
  return std::string(found->second);
}

// The parts of a path's last component, as raw bytes.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// The parts are views into the path's own string, so the path must outlive them. "a.tar.gz" gives
// stem "a.tar" and extension "gz", while "name." gives an empty extension, which differs from
// none.
std::optional<NameParts> name_parts(const std::filesystem::path& path) {
  const std::string_view full = path.native();
  const auto slash = full.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? full : full.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.find_last_of('.');
  // A single leading dot starts a name, not an extension: ".profile" is all stem.
  if (dot == std::string_view::npos || dot == 0) return NameParts{name, std::nullopt};
  return NameParts{name.substr(0, dot), name.substr(dot + 1)};
}

// The prefix must not be empty, or the loop would never end.
std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The first `limit` bytes of valid UTF-8, ended before a character that would be split.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it is a continuation byte, the cut falls inside a
  // character and moves back to that character's lead byte: "abcé" (5 bytes) with limit 4 yields
  // "abc".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool has_objc_marker(std::string_view text) {
  const std::string_view window = utf8_prefix(text, 4096);
  for (const std::string_view marker : {"@interface", "@implementation", "#import"})
    if (window.find(marker) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::span<const LanguageKey> extension_table() {
  static const std::vector<LanguageKey> keys = keys_of(&model::Language::extensions);
  return keys;
}

std::span<const LanguageKey> file_name_table() {
  static const std::vector<LanguageKey> keys = keys_of(&model::Language::file_names);
  return keys;
}

std::optional<std::string> extension_to_language(std::string_view extension) {
  static const KeyMap map = build_map(extension_table());
  return look_up(map, extension);
}

std::optional<std::string> filename_to_language(std::string_view file_name) {
  static const KeyMap map = build_map(file_name_table());
  return look_up(map, file_name);
}

std::optional<std::string> detect_language_from_filename(const std::filesystem::path& path) {
  const auto parts = name_parts(path);
  if (!parts || !parts->extension || !utils::is_valid_utf8(parts->stem) || !utils::is_valid_utf8(*parts->extension))
    return std::nullopt;
  const std::string stem = utils::to_lower_unicode(parts->stem);
  const std::string extension = utils::to_lower_unicode(*parts->extension);
  // The stem overrides the table for "m" alone: "MyObjCView.M" is lower-cased first and so gives
  // "objc".
  if (extension == "m" && (stem.find("objective") != std::string::npos || stem.find("objc") != std::string::npos))
    return "objc";
  return extension_to_language(extension);
}

Result<DetectedLanguage> detect_language_in_tree(const std::filesystem::path& path, std::string_view text,
                                                 std::string_view header_language) {
  const auto parts = name_parts(path);
  if (auto language = detect_language_from_filename(path)) {
    // ".h" is C's, C++'s and Objective-C's; a header-only C++ library would lose its classes to
    // the C grammar, an Objective-C header its interfaces.
    if (is_shared_header_extension(utils::to_lower_unicode(*parts->extension))) {
      // The text outranks the caller's hint. The flag is set only when the hint decided. Reading
      // parts here is sound because a detected language implies that both parts and extension
      // exist.
      if (const auto by_text = header_language_of_text(text)) return DetectedLanguage{std::string(*by_text)};
      return DetectedLanguage{std::string(header_language), true};
    }
    return DetectedLanguage{std::move(*language)};
  }

  Error provisional = Error::generic("Could not detect file extension");
  if (parts && parts->extension && utils::is_valid_utf8(*parts->extension)) {
    // This matters when the stem is not valid UTF-8, since the first attempt then gave up before
    // looking at the extension.
    if (auto language = extension_to_language(*parts->extension)) return DetectedLanguage{std::move(*language)};
    provisional = Error::unsupported_language(std::string(*parts->extension));
  } else if (parts && utils::is_valid_utf8(parts->stem)) {
    const std::string stem = utils::to_lower_unicode(parts->stem);
    if (auto language = filename_to_language(stem)) return DetectedLanguage{std::move(*language)};
    // Each prefix is stripped once in this order, repeats included: "test_test_example_makefile"
    // becomes "makefile", but "sample_test_makefile" stops at "test_makefile".
    std::string_view rest = strip_repeated(stem, "test_");
    rest = strip_repeated(rest, "example_");
    rest = strip_repeated(rest, "sample_");
    if (auto language = filename_to_language(rest)) return DetectedLanguage{std::move(*language)};
  }

  // Reached for "m" only if the extension table does not know it. Without a marker the error
  // prepared above is returned.
  if (parts && parts->extension == "m" && has_objc_marker(text)) return DetectedLanguage{"objc"};
  return std::unexpected(std::move(provisional));
}

Result<std::string> detect_language(const std::filesystem::path& path, std::string_view text) {
  // With no tree to consult, a shared header whose text settles nothing counts as C.
  auto detected = LS_TRY(detect_language_in_tree(path, text, "c"));
  return std::move(detected.name);
}

bool is_shared_header_extension(std::string_view extension) { return extension == "h"; }

bool is_header_file(std::string_view path) {
  static const std::vector<LanguageKey> headers = keys_of(&model::Language::headers);
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, as in "a.b/c".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  const std::string_view extension = path.substr(dot + 1);
  // Without a lower-cased copy: this is asked for every static function a call may reach.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::any_of(
      headers, [&](const LanguageKey& header) { return std::ranges::equal(extension, header.key, {}, lower); });
}

std::string_view header_language_of_tree(std::span<const processing::FileEntry> files) {
  const auto extensions_of = [](std::string_view language) -> const auto& {
    return model::find_language(language)->extensions;
  };
  static const auto& c_extensions = extensions_of("c");
  static const auto& cpp_extensions = extensions_of("cpp");
  bool cpp_sources = false;
  for (const processing::FileEntry& file : files) {
    // Shared headers are what is being decided, so they give no evidence.
    if (is_shared_header_extension(file.extension)) continue;
    // One C source settles the answer at once, even after C++ sources. "cpp" needs C++ sources and
    // no C source; an empty tree gives "c".
    if (std::ranges::find(c_extensions, file.extension) != c_extensions.end()) return "c";
    if (std::ranges::find(cpp_extensions, file.extension) != cpp_extensions.end()) cpp_sources = true;
  }
  return cpp_sources ? "cpp" : "c";
}

bool is_prose_language(std::string_view language) {
  const model::Language* row = model::find_language(language);
  return row && row->kind == model::LanguageKind::prose;
}

bool is_simple_file_language(std::string_view language) {
  const model::Language* row = model::find_language(language);
  // Prose counts as simple too, and an unknown language is neither.
  return row && (row->kind == model::LanguageKind::whole_file || row->kind == model::LanguageKind::prose);
}

}  // namespace larkspindle::parser
