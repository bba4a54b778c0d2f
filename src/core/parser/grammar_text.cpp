#include "core/parser/grammar_text.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include "core/model/language_rules.hpp"
#include "core/parser/c_family_text.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_space(char c) { return is_blank(c) || c == '\n'; }

bool is_macro_name(std::string_view word) {
  if (word.empty() || !((word.front() >= 'A' && word.front() <= 'Z') || word.front() == '_')) return false;
  return std::ranges::all_of(word, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The grammar's own availability and attribute macros that stand after a declarator or selector.
constexpr std::string_view kKnownMacros[] = {
    "API_AVAILABLE",       "API_UNAVAILABLE",      "API_DEPRECATED",           "NS_AVAILABLE",
    "NS_AVAILABLE_IOS",    "NS_DEPRECATED_IOS",    "NS_UNAVAILABLE",           "NS_SWIFT_NAME",
    "NS_SWIFT_UNAVAILABLE", "DEPRECATED_ATTRIBUTE", "DEPRECATED_MSG_ATTRIBUTE", "UNAVAILABLE_ATTRIBUTE"};

constexpr std::string_view kEnumMacros[] = {"NS_ENUM", "NS_OPTIONS", "NS_CLOSED_ENUM", "NS_ERROR_ENUM",
                                            "CF_ENUM", "CF_OPTIONS", "CF_CLOSED_ENUM"};

// The length of the project prefix (`AF_`) before a known macro that `word` ends with, or 0.
std::size_t prefix_before_known_macro(std::string_view word) {
  for (const std::string_view known : kKnownMacros)
    if (word.size() > known.size() + 1 && word.ends_with(known) && word[word.size() - known.size() - 1] == '_')
      return word.size() - known.size();
  return 0;
}

// A copy of the text made on the first change.
class Rewrite {
 public:
  explicit Rewrite(std::string_view text) : text_(text) {}

  std::optional<std::string> result() && { return std::move(out_); }

 protected:
  std::string& out() {
    if (!out_) out_.emplace(text_);
    return *out_;
  }

  // Spaces over [from, to), line feeds kept.
  void blank(std::size_t from, std::size_t to) {
    std::string& text = out();
    for (std::size_t at = from; at < to; ++at)
      if (text[at] != '\n') text[at] = ' ';
  }

  void put(std::size_t at, std::string_view spelling) { out().replace(at, spelling.size(), spelling); }

  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  std::string_view text_;

 private:
  std::optional<std::string> out_;
};

class ObjcRewrite : public Rewrite {
 public:
  using Rewrite::Rewrite;

  std::optional<std::string> run() && {
    for (std::size_t at = 0; at < text_.size();) {
      if (!is_word_char(text_[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text_.size() && is_word_char(text_[end])) ++end;
      const std::string_view word = text_.substr(at, end - at);
      if (is_macro_name(word)) mend_macro(at, end);
      at = end;
    }
    return std::move(*this).result();
  }

 private:
  void mend_macro(std::size_t start, std::size_t end) {
    const std::string_view word = text_.substr(start, end - start);
    if ((word.ends_with("_BEGIN") || word.ends_with("_END")) && alone_on_its_line(start, end)) {
      blank(start, end);
    } else if (const std::size_t prefix = prefix_before_known_macro(word)) {
      blank(start, start + prefix);
    } else if (is_one_of(word, kEnumMacros)) {
      mend_enum_macro(start, end);
    }
  }

  bool alone_on_its_line(std::size_t start, std::size_t end) const {
    for (std::size_t at = start; at > 0 && text_[at - 1] != '\n'; --at)
      if (!is_blank(text_[at - 1])) return false;
    for (std::size_t at = end; at < text_.size() && text_[at] != '\n'; ++at) {
      if (text_.compare(at, 2, "//") == 0) return true;
      if (!is_blank(text_[at])) return false;
    }
    return true;
  }

  // `typedef NS_ENUM(Type, Name)`: `typedef` and everything but Name blanked, the macro's name
  // turned into `enum`.
  void mend_enum_macro(std::size_t start, std::size_t end) {
    std::size_t before = start;
    while (before > 0 && is_space(text_[before - 1])) --before;
    constexpr std::string_view kTypedef = "typedef";
    if (before < kTypedef.size() || text_.compare(before - kTypedef.size(), kTypedef.size(), kTypedef) != 0) return;
    const std::size_t typedef_start = before - kTypedef.size();
    if (typedef_start > 0 && is_word_char(text_[typedef_start - 1])) return;
    std::size_t open = skip_space(end);
    if (open >= text_.size() || text_[open] != '(') return;
    const std::size_t comma = text_.find_first_of(",()", open + 1);
    if (comma == std::string_view::npos || text_[comma] != ',') return;
    const std::size_t name_start = skip_space(comma + 1);
    std::size_t name_end = name_start;
    while (name_end < text_.size() && is_word_char(text_[name_end])) ++name_end;
    const std::size_t close = skip_space(name_end);
    if (name_end == name_start || close >= text_.size() || text_[close] != ')') return;
    blank(typedef_start, before);
    put(start, "enum");
    blank(start + 4, name_start);
    blank(close, close + 1);
  }
};

// Lines of conditional compilation, blanked: every branch is read, as a reader of the source reads
// it, and none breaks the declaration around it.
class ConditionalLines : public Rewrite {
 public:
  ConditionalLines(std::string_view text, std::span<const std::string_view> directives)
      : Rewrite(text), directives_(directives) {}

  std::optional<std::string> run() && {
    for (std::size_t start = 0; start < text_.size();) {
      std::size_t end = text_.find('\n', start);
      if (end == std::string_view::npos) end = text_.size();
      if (is_conditional(text_.substr(start, end - start))) blank(start, end);
      start = end + 1;
    }
    return std::move(*this).result();
  }

 private:
  bool is_conditional(std::string_view line) const {
    std::size_t at = 0;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size() || line[at] != '#') return false;
    ++at;
    while (at < line.size() && is_blank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && is_word_char(line[end])) ++end;
    return is_one_of(line.substr(at, end - at), directives_);
  }

  std::span<const std::string_view> directives_;
};

constexpr std::string_view kSwiftConditionals[] = {"if", "elseif", "else", "endif"};
constexpr std::string_view kCSharpConditionals[] = {"if", "elif", "else", "endif"};

// A primary constructor on the line after its class's header (`class Options` then
// `private constructor(`), which the grammar reads only on the header's line: the header's line
// break moves to just before `constructor`, or just after its parenthesis when nothing stands
// before it, and the bytes between shift one line up.
class KotlinConstructorLines : public Rewrite {
 public:
  using Rewrite::Rewrite;

  std::optional<std::string> run() && {
    constexpr std::string_view kKeyword = "constructor";
    for (std::size_t at = text_.find(kKeyword); at != std::string_view::npos; at = text_.find(kKeyword, at + 1)) {
      const std::size_t after = at + kKeyword.size();
      if ((at > 0 && is_word_char(text_[at - 1])) || (after < text_.size() && is_word_char(text_[after]))) continue;
      if (const std::size_t open = skip_blanks(after); open < text_.size() && text_[open] == '(') mend(at, open);
    }
    return std::move(*this).result();
  }

 private:
  std::size_t skip_blanks(std::size_t at) const {
    while (at < text_.size() && is_blank(text_[at])) ++at;
    return at;
  }

  void mend(std::size_t keyword, std::size_t open) {
    const std::size_t line_start = text_.rfind('\n', keyword);
    if (line_start == std::string_view::npos || line_start == 0) return;
    const std::string_view before = text_.substr(line_start + 1, keyword - line_start - 1);
    // Only modifiers and annotations may stand before it: a secondary constructor follows a member.
    if (before.find_first_of("=(){};:,.") != std::string_view::npos && before.find('@') == std::string_view::npos)
      return;
    if (!follows_class_header(line_start)) return;
    std::size_t moved_to = std::string_view::npos;
    if (utils::trim(before).empty()) {
      // `constructor(` alone: the first blank after the parenthesis on its line, else the next
      // line's indentation.
      for (std::size_t at = open + 1; at < text_.size(); ++at) {
        if (is_blank(text_[at])) {
          moved_to = at;
        } else if (text_[at] == '\n') {
          if (at + 1 < text_.size() && is_blank(text_[at + 1])) moved_to = at + 1;
        } else {
          continue;
        }
        break;
      }
    } else if (is_blank(text_[keyword - 1])) {
      moved_to = keyword - 1;
    }
    if (moved_to == std::string_view::npos) return;
    out()[line_start] = ' ';
    if (line_start > 0 && text_[line_start - 1] == '\r') out()[line_start - 1] = ' ';
    out()[moved_to] = '\n';
  }

  // The line before `line_start` (its line feed) ends a class header: it holds the word `class`
  // and ends in a name or type parameters.
  bool follows_class_header(std::size_t line_start) const {
    std::size_t end = line_start;
    while (end > 0 && is_space(text_[end - 1])) --end;
    if (end == 0 || !(is_word_char(text_[end - 1]) || text_[end - 1] == '>')) return false;
    const std::size_t start = text_.rfind('\n', end - 1);
    const std::string_view line = text_.substr(start == std::string_view::npos ? 0 : start + 1,
                                               end - (start == std::string_view::npos ? 0 : start + 1));
    for (std::size_t at = line.find("class"); at != std::string_view::npos; at = line.find("class", at + 1))
      if ((at == 0 || !is_word_char(line[at - 1])) && at + 5 < line.size() && is_blank(line[at + 5])) return true;
    return false;
  }
};

// Each rewrite with the rule that says which languages it is for; a language takes the first.
struct TextRewrite {
  model::LanguageRule rule;
  std::optional<std::string> (*run)(std::string_view text);
};

constexpr TextRewrite kRewrites[] = {
    {model::LanguageRule::objc_text, [](std::string_view text) { return ObjcRewrite(text).run(); }},
    {model::LanguageRule::swift_conditional_lines,
     [](std::string_view text) { return ConditionalLines(text, kSwiftConditionals).run(); }},
    {model::LanguageRule::csharp_conditional_lines,
     [](std::string_view text) { return ConditionalLines(text, kCSharpConditionals).run(); }},
    {model::LanguageRule::kotlin_constructor_lines,
     [](std::string_view text) { return KotlinConstructorLines(text).run(); }},
    {model::LanguageRule::c_family_text, c_family_parse_text},
};

}  // namespace

std::optional<std::string> grammar_text(std::string_view language, std::string_view text) {
  // Objective-C's vocabulary answers to this second name too (language_node_config.hpp).
  if (language == "objective_c") language = "objc";
  for (const TextRewrite& rewrite : kRewrites)
    if (model::applies_to(rewrite.rule, language)) return rewrite.run(text);
  return std::nullopt;
}

}  // namespace larkspindle::parser
