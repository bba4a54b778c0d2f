/*
 * Compares two versions of a text by lines and by declared names. Line counts come from a dtl diff
 * over lines that still carry their endings. Names come from a keyword scan of trimmed lines,
 * which needs no grammar, or from parsing both versions, which needs a known extension and two
 * successful parses. Splitting, trimming and word picking work on views into the caller's text and
 * copy nothing; names are copied into strings only when they are collected. The parsed names are
 * appended to lists the caller passes in, which may already hold results of the scan.
 */
#include "mcp/core_module/modification_diff.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <dtl/dtl.hpp>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/parser/parse_thread.hpp"
#include "core/parser/tree_sitter_parser.hpp"

namespace larkspindle::mcp {

namespace {

using Lines = std::vector<std::string_view>;

// The pieces are views into `text`, which must outlive them. Joined together they give the text
// back: "a\nb" splits into "a\n" and "b", and an empty text gives no lines at all.
Lines split_keeping_endings(std::string_view text) {
  Lines lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// ---- characters ----

// The character starting at byte `at` and its length; an invalid byte counts as one character
// that is neither a letter nor white space.
std::pair<UChar32, std::size_t> char_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // U8_NEXT moves i past the character and sets c to a negative value for ill-formed bytes, which
  // is why the tests below check the sign before asking ICU about a property.
  U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(i) - at};
}

bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_name_char(UChar32 c) {
  if (c < 0) return false;
  if (c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The offset of the first character at or after `at` that satisfies `wanted`, or text.size().
template <class Test>
std::size_t skip_until(std::string_view text, std::size_t at, Test wanted) {
  while (at < text.size()) {
    const auto [c, length] = char_at(text, at);
    if (wanted(c)) break;
    at += length;
  }
  return at;
}

std::string_view trim(std::string_view text) {
  const std::size_t start = skip_until(text, 0, [](UChar32 c) { return !is_space(c); });
  std::size_t end = start;
  // UTF-8 is decoded forwards here, so the end is found by walking the whole text and remembering
  // where the last non-space character stopped. For " a b " start is 1 and end finishes at 4,
  // giving "a b" with its inner space.
  for (std::size_t at = start; at < text.size();) {
    const auto [c, length] = char_at(text, at);
    at += length;
    if (!is_space(c)) end = at;
  }
  return text.substr(start, end - start);
}

// The white-space-separated word number `n` (from 0), if there is one.
std::optional<std::string_view> word(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t start = skip_until(text, at, [](UChar32 c) { return !is_space(c); });
    // Only white space, or nothing, was left, so the text has fewer than n + 1 words.
    if (start == text.size()) return std::nullopt;
    at = skip_until(text, start, is_space);
    if (i == n) return text.substr(start, at - start);
  }
}

// The run of letters, digits and "_" after whatever else the word starts with.
std::string_view bare_name(std::string_view word) {
  // Leading marks are skipped and the run stops at the next mark: "*run(int" gives "run", while a
  // word made of marks alone gives an empty view.
  const std::size_t start = skip_until(word, 0, is_name_char);
  const std::size_t end = skip_until(word, start, [](UChar32 c) { return !is_name_char(c); });
  return word.substr(start, end - start);
}

std::optional<std::string_view> line_entity(std::string_view line) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"fn ",    "def ",    "function ",
                                                                "class ", "struct ", "enum "};
  // Each prefix ends in a space, so "classes" is not taken for "class ". A prefix followed by no
  // usable name does not end the search; the " class " test below still gets its turn.
  for (const std::string_view prefix : kPrefixes) {
    if (!line.starts_with(prefix)) continue;
    const auto first = word(line.substr(prefix.size()), 0);
    if (!first) continue;
    if (const auto name = bare_name(*first); !name.empty()) return name;
  }
  if (line.find(" class ") != std::string_view::npos) {
    // Words count from 0, so "public class Foo {" yields "Foo".
    if (const auto third = word(line, 2)) {
      if (const auto name = bare_name(*third); !name.empty()) return name;
    }
  }
  return std::nullopt;
}

// ---- syntax-tree names ----

using NameSet = std::unordered_set<std::string>;

// Each text with a parser of its own (so a grammar cache of its own); none when either fails.
std::optional<std::pair<NameSet, NameSet>> parsed_names(std::string_view before, std::string_view after,
                                                        std::string_view language, std::string_view path) {
  std::optional<std::pair<NameSet, NameSet>> names;
  const auto names_of = [&](std::string_view text) -> std::optional<NameSet> {
    const auto parser = parser::TreeSitterParser::create();
    if (!parser) return std::nullopt;
    const auto parsed = parser->parse_content(text, language, std::filesystem::path(path));
    if (!parsed) return std::nullopt;
    NameSet set;
    for (const model::Entity& entity : parsed->entities) set.insert(entity.name());
    return set;
  };
  // The extraction recurses once per tree level: deeply nested text needs the parse thread's stack.
  const auto ran = parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, [&] {
    // Both texts are parsed inside the one large-stack run, and `names` is filled only after both
    // succeed. A failure in either returns early and leaves it empty, so a half-finished pair
    // never looks like a mass addition or removal.
    auto old_names = names_of(before);
    if (!old_names) return;
    auto new_names = names_of(after);
    if (!new_names) return;
    names.emplace(std::move(*old_names), std::move(*new_names));
  });
  if (!ran) return std::nullopt;
  return names;
}

// The names come out of an unordered set, so the order in which they are appended is unspecified.
// The search through `list` is what prevents repeats of names it already holds.
void append_missing(const NameSet& from, const NameSet& absent_in, std::vector<std::string>& list) {
  for (const std::string& name : from) {
    if (!absent_in.contains(name) && std::ranges::find(list, name) == list.end()) list.push_back(name);
  }
}

}  // namespace

std::optional<std::string_view> parser_language(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kLanguages = {{
      {"rs", "rust"},
      {"py", "python"},
      {"js", "javascript"},
      {"ts", "typescript"},
      {"go", "go"},
      {"c", "c"},
      {"h", "c"},
      {"cc", "cpp"},
      {"cpp", "cpp"},
      {"cxx", "cpp"},
      {"hpp", "cpp"},
      {"java", "java"},
  }};
  // ".bashrc" and ".." have none; "name." has the empty one.
  const std::string extension = std::filesystem::path(path).extension().native();
  if (extension.empty()) return std::nullopt;
  // Drops the leading dot. The comparison is case-sensitive, so "a.CPP" has no language. The value
  // returned comes from the static table and not from this local string, so it stays valid after
  // the call.
  const std::string_view bare = std::string_view(extension).substr(1);
  for (const auto& [known, language] : kLanguages) {
    if (bare == known) return language;
  }
  return std::nullopt;
}

LineCounts count_changed_lines(std::string_view before, std::string_view after) {
  // Endings take part in the comparison: going from "a\nb" to "a\nb\n" removes "b" and adds "b\n",
  // which counts as one line each way.
  dtl::Diff<std::string_view, Lines> diff(split_keeping_endings(before), split_keeping_endings(after));
  diff.compose();
  LineCounts counts;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_ADD) ++counts.added;
    if (info.type == dtl::SES_DELETE) ++counts.removed;
  }
  return counts;
}

std::vector<std::string> extract_line_entities(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string_view line : split_keeping_endings(text)) {
    // Trimming first lets indented declarations match the prefixes; a line gives at most one name.
    if (const auto name = line_entity(trim(line))) names.emplace_back(*name);
  }
  return names;
}

void ast_aware_entity_diff(std::string_view before, std::string_view after, std::string_view path,
                           std::vector<std::string>& added, std::vector<std::string>& removed) {
  const auto language = parser_language(path);
  if (!language) return;
  const auto names = parsed_names(before, after, *language, path);
  if (!names) return;
  const auto& [old_names, new_names] = *names;
  // Both sets are complete by now, so an unknown extension or a failed parse has already returned
  // with the two lists untouched.
  append_missing(new_names, old_names, added);
  append_missing(old_names, new_names, removed);
}

}  // namespace larkspindle::mcp
