/*
 * Finds modifier words by testing a declaration's first line against a fixed word table per
 * language family, and names decorators by walking back over the siblings before a node.
 * extract_modifiers lower-cases the line, picks the table through table_for and runs matching once
 * for each of its two word lists; Python has no table and takes a branch of its own.
 * has_modifier_words consults the same two sources, so a language added to kTables is covered by
 * both.
 */
#include "core/parser/extract/modifiers.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "core/model/language_rules.hpp"
#include "core/parser/extract/node.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

enum class Test { tokens, substrings };

// The spans borrow the constant arrays below. Words must be written in lower case, as they are
// compared with a lower-cased line.
struct ModifierTable {
  std::span<const std::string_view> languages;
  std::span<const std::string_view> access;
  std::span<const std::string_view> other;
  Test test;
};

constexpr std::string_view kCpp[] = {"cpp"};
constexpr std::string_view kCppOther[] = {"static",    "const",    "virtual",  "inline", "explicit",
                                          "constexpr", "noexcept", "override", "final"};
constexpr std::string_view kJvm[] = {"java", "kotlin"};
constexpr std::string_view kJvmAccess[] = {"public", "private", "protected", "internal"};
constexpr std::string_view kJvmOther[] = {"static",   "final",     "abstract", "synchronized",
                                          "volatile", "transient", "native",   "strictfp"};
constexpr std::string_view kRust[] = {"rust"};
// Both pub and pub(crate) are reported for `pub(crate) fn f()`: the parenthesis ends the token
// pub, and the longer word is sought as a substring.
constexpr std::string_view kRustAccess[] = {"pub", "pub(crate)", "pub(super)"};
constexpr std::string_view kRustOther[] = {"async", "const", "unsafe", "extern"};
constexpr std::string_view kCSharp[] = {"c_sharp"};
constexpr std::string_view kCSharpAccess[] = {
    "public", "private", "protected", "internal", "protected internal", "private protected"};
constexpr std::string_view kCSharpOther[] = {"static",   "readonly", "const",  "abstract", "virtual",
                                             "override", "sealed",   "unsafe", "async",    "partial"};
constexpr std::string_view kSwift[] = {"swift"};
constexpr std::string_view kSwiftAccess[] = {"public", "private", "internal", "open", "fileprivate"};
constexpr std::string_view kSwiftOther[] = {"static", "class", "final", "override", "mutating", "throws", "async"};
constexpr std::string_view kVbNet[] = {"vb_net"};
constexpr std::string_view kVbNetAccess[] = {"public", "private", "protected", "friend", "protected friend"};
constexpr std::string_view kVbNetOther[] = {"shared",       "overridable", "notoverridable",
                                            "mustoverride", "overloads",   "shadows"};

// A language should stand in one row only, as table_for takes the first that lists it. C++ has no
// access words here, so its access result is none.
constexpr ModifierTable kTables[] = {
    {kCpp, {}, kCppOther, Test::tokens},
    {kJvm, kJvmAccess, kJvmOther, Test::tokens},
    {kRust, kRustAccess, kRustOther, Test::tokens},
    {kCSharp, kCSharpAccess, kCSharpOther, Test::tokens},
    {kSwift, kSwiftAccess, kSwiftOther, Test::substrings},
    {kVbNet, kVbNetAccess, kVbNetOther, Test::substrings},
};

bool is_token_separator(char32_t c) {
  return utils::is_unicode_whitespace(c) || c == '(' || c == ')' || c == '{' || c == ';' || c == ',' || c == '<' ||
         c == '>';
}

// Results follow the table's order, not the line's: `const static int x` gives static, then const.
model::OptTexts matching(std::span<const std::string_view> words, std::string_view line, Test test) {
  model::Texts found;
  for (const std::string_view word : words) {
    const bool hit = test == Test::tokens ? line_has_modifier(line, word) : line.find(word) != std::string_view::npos;
    if (hit) found.emplace_back(word);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

// The substring tests also take in longer node types such as marker_annotation; the attribute
// types need an exact match.
bool is_decorator_type(std::string_view type) {
  return type.find("decorator") != std::string_view::npos || type.find("annotation") != std::string_view::npos ||
         type == "attribute_item" || type == "attribute";
}

std::optional<std::string> decorator_name(TSNode decorator, std::string_view source) {
  auto named = field_child(decorator, "name");
  if (!named) named = field_child(decorator, "identifier");
  if (named) {
    const std::string_view text = utils::trim(node_text(*named, source));
    if (!text.empty()) return std::string(text);
  }
  std::string_view text = utils::trim(node_text(decorator, source));
  while (text.starts_with('@')) text.remove_prefix(1);
  // Rust attributes: #[inline] is inline, #[derive(Debug)] is derive.
  if (text.starts_with("#[")) text.remove_prefix(2);
  // The leading #[ must be gone by now, else the cut at # below would leave nothing.
  // `#[derive(Debug)]` has become `derive(Debug)]` and is cut to derive; `@app.route("/x")` ends
  // as app.route.
  text = text.substr(0, text.find('('));
  // A comment after a Python decorator is part of its node: `@property  # type: ignore[override]`.
  text = utils::trim(text.substr(0, text.find('#')));
  // `#[inline]` has no parenthesis to cut at, so its closing bracket is still there.
  if (text.ends_with(']')) text = utils::trim(text.substr(0, text.size() - 1));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool line_has_modifier(std::string_view line, std::string_view modifier) {
  // Such a word contains separators itself, so no single token could ever equal it.
  if (modifier.find_first_of(" ()") != std::string_view::npos) return line.find(modifier) != std::string_view::npos;
  bool found = false;
  std::size_t token_start = 0;
  const auto token_ends = [&](std::size_t end) {
    found = found || line.substr(token_start, end - token_start) == modifier;
  };
  utils::for_each_char(line, [&](char32_t c, std::size_t start, std::size_t after) {
    if (is_token_separator(c)) {
      token_ends(start);
      token_start = after;
    }
    return !found;
  });
  // The last token has no separator after it, like final in `void f() final`.
  if (!found) token_ends(line.size());
  return found;
}

namespace {

const ModifierTable* table_for(std::string_view language) {
  const auto table = std::ranges::find_if(
      kTables, [&](const ModifierTable& t) { return std::ranges::find(t.languages, language) != t.languages.end(); });
  return table == std::end(kTables) ? nullptr : table;
}

}  // namespace

bool has_modifier_words(std::string_view language) {
  return model::applies_to(model::LanguageRule::python_modifiers, language) || table_for(language) != nullptr;
}

Modifiers extract_modifiers(TSNode node, std::string_view source, std::string_view language) {
  const std::string_view text = node_text(node, source);
  const std::string line = utils::to_lower_unicode(utils::first_line(text).value_or(std::string_view{}));
  if (model::applies_to(model::LanguageRule::python_modifiers, language)) {
    model::Texts other;
    if (line_has_modifier(line, "async")) other.emplace_back("async");
    if (text.find("@property") != std::string_view::npos) other.emplace_back("property");
    if (other.empty()) return {};
    return {std::move(other), std::nullopt};
  }
  const ModifierTable* table = table_for(language);
  if (table == nullptr) return {};
  // Both members have the same type, so swapping these two would still compile but mislabel the
  // words: other comes first.
  return {matching(table->other, line, table->test), matching(table->access, line, table->test)};
}

// Walks from the nearest sibling upwards and stops at the first that is no decorator, a comment
// included. One that yields no name is skipped without ending the walk. Names are gathered bottom
// up, hence the reverse.
model::Texts collect_preceding_decorators(TSNode node, std::string_view source) {
  model::Texts decorators;
  for (TSNode sibling = ts_node_prev_sibling(node); !ts_node_is_null(sibling) && is_decorator_type(node_type(sibling));
       sibling = ts_node_prev_sibling(sibling))
    if (auto name = decorator_name(sibling, source)) decorators.push_back(std::move(*name));
  std::ranges::reverse(decorators);
  return decorators;
}

// Looks at direct children only: in C++, `int a = 1, b = 2, c;` gives 2, as c has no initializer.
std::uint32_t count_init_declarators(TSNode node) {
  std::uint32_t count = 0;
  for_each_child(node, [&](TSNode child) {
    if (node_type(child) == "init_declarator") ++count;
    return true;
  });
  return count;
}

}  // namespace larkspindle::parser
