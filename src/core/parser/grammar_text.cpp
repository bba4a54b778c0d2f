#include "core/parser/grammar_text.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/model/language_rules.hpp"
#include "core/parser/blanked_text.hpp"
#include "core/parser/c_family_text.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

using utils::is_ascii_blank;
using utils::is_ascii_word_char;
using utils::is_macro_word;

bool is_space(char c) { return is_ascii_blank(c) || c == '\n'; }

// The bytes read for the bracket that closes one: a few lines.
constexpr std::size_t kBracketBytes = 4096;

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

  void blank(std::size_t from, std::size_t to) { blank_range(out(), {from, to}); }

  void put(std::size_t at, std::string_view spelling) { out().replace(at, spelling.size(), spelling); }

  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  // Past the `close` that balances the `open` at `at`, strings read whole; `otherwise` when it
  // does not close within kBracketBytes.
  std::size_t balanced_end(std::size_t at, char open, char close, std::size_t otherwise) const {
    int depth = 0;
    for (std::size_t i = at; i < text_.size() && i < at + kBracketBytes; ++i) {
      const char c = text_[i];
      if (c == '"') {
        for (++i; i < text_.size() && text_[i] != '"' && text_[i] != '\n'; i += text_[i] == '\\' ? 2 : 1) {
        }
      } else if (c == open) {
        ++depth;
      } else if (c == close && --depth == 0) {
        return i + 1;
      }
    }
    return otherwise;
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
      if (!is_ascii_word_char(text_[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text_.size() && is_ascii_word_char(text_[end])) ++end;
      const std::string_view word = text_.substr(at, end - at);
      at = is_macro_word(word) ? mend_macro(at, end) : end;
    }
    return std::move(*this).result();
  }

 private:
  // Mends the macro at [start, end); where the reading goes on.
  std::size_t mend_macro(std::size_t start, std::size_t end) {
    const std::string_view word = text_.substr(start, end - start);
    const std::size_t call_end = past_arguments(end);
    if ((word.ends_with("_BEGIN") || word.ends_with("_END")) && alone_on_its_line(start, end)) {
      blank(start, end);
    } else if ((alone_on_its_line(start, call_end) && opens_type_on_next_line(call_end)) ||
               ends_method_declaration(start, call_end)) {
      blank(start, call_end);
      return call_end;
    } else if (const std::size_t prefix = prefix_before_known_macro(word)) {
      blank(start, start + prefix);
    } else if (is_one_of(word, kEnumMacros)) {
      mend_enum_macro(start, end);
    }
    return end;
  }

  // Past the balanced argument list that opens at `at` after blanks; `at` itself when none opens
  // there or it does not close.
  std::size_t past_arguments(std::size_t at) const {
    std::size_t open = at;
    while (open < text_.size() && is_ascii_blank(text_[open])) ++open;
    if (open >= text_.size() || text_[open] != '(') return at;
    return balanced_end(open, '(', ')', at);
  }

  // `NS_SWIFT_UI_ACTOR` alone on the line before `@interface Viewer : NSObject`: the lines up to
  // the next that holds code open a class, protocol or implementation.
  bool opens_type_on_next_line(std::size_t end) const {
    const std::size_t at = skip_space(end);
    constexpr std::string_view kOpeners[] = {"@interface", "@protocol", "@implementation"};
    return std::ranges::any_of(kOpeners, [&](std::string_view opener) {
      return text_.compare(at, opener.size(), opener) == 0 &&
             (at + opener.size() == text_.size() || !is_ascii_word_char(text_[at + opener.size()]));
    });
  }

  // `- (void)queryKey:(NSString *)key\n completion:(id)block API_DEPRECATED_WITH_REPLACEMENT(...);`:
  // a macro after a method's selectors, before the declaration's end, its body or another macro.
  // The grammar reads its own few (API_AVAILABLE, NS_SWIFT_NAME); any other breaks the type around.
  bool ends_method_declaration(std::size_t start, std::size_t end) const {
    const std::size_t next = skip_space(end);
    if (next < text_.size() && text_[next] != ';' && text_[next] != '{' && !is_macro_start(next)) return false;
    // Back to the method's `-` or `+` at the start of its line, within the declaration.
    constexpr std::size_t kLookBack = 2048;
    for (std::size_t at = start; at > 0 && start - at < kLookBack; --at) {
      const char c = text_[at - 1];
      if (c == ';' || c == '{' || c == '}' || c == '@' || c == '#') return false;
      if (c != '-' && c != '+') continue;
      std::size_t line = at - 1;
      while (line > 0 && is_ascii_blank(text_[line - 1])) --line;
      if (line == 0 || text_[line - 1] == '\n') return at < start && text_[skip_space(at)] == '(';
    }
    return false;
  }

  bool is_macro_start(std::size_t at) const {
    std::size_t end = at;
    while (end < text_.size() && is_ascii_word_char(text_[end])) ++end;
    return end > at && is_macro_word(text_.substr(at, end - at));
  }

  bool alone_on_its_line(std::size_t start, std::size_t end) const {
    for (std::size_t at = start; at > 0 && text_[at - 1] != '\n'; --at)
      if (!is_ascii_blank(text_[at - 1])) return false;
    for (std::size_t at = end; at < text_.size() && text_[at] != '\n'; ++at) {
      if (text_.compare(at, 2, "//") == 0) return true;
      if (!is_ascii_blank(text_[at])) return false;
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
    if (typedef_start > 0 && is_ascii_word_char(text_[typedef_start - 1])) return;
    std::size_t open = skip_space(end);
    if (open >= text_.size() || text_[open] != '(') return;
    const std::size_t comma = text_.find_first_of(",()", open + 1);
    if (comma == std::string_view::npos || text_[comma] != ',') return;
    const std::size_t name_start = skip_space(comma + 1);
    std::size_t name_end = name_start;
    while (name_end < text_.size() && is_ascii_word_char(text_[name_end])) ++name_end;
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
    while (at < line.size() && is_ascii_blank(line[at])) ++at;
    if (at == line.size() || line[at] != '#') return false;
    ++at;
    while (at < line.size() && is_ascii_blank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && is_ascii_word_char(line[end])) ++end;
    return is_one_of(line.substr(at, end - at), directives_);
  }

  std::span<const std::string_view> directives_;
};

constexpr std::string_view kSwiftConditionals[] = {"if", "elseif", "else", "endif"};
constexpr std::string_view kCSharpConditionals[] = {"if", "elif", "else", "endif"};

// Words the grammar reads as keywords wherever one could stand, though Kotlin lets them name a
// variable or a function (`private var final = false`, `val by = base / "by"`); the grammar's own
// soft keywords (get, set, value, data, ...) it reads as names already.
constexpr std::string_view kNameableKeywords[] = {
    "by",        "where",    "field",    "file",      "param",       "property", "receiver", "setparam",
    "delegate",  "dynamic",  "abstract", "companion", "crossinline", "external", "final",    "infix",
    "inline",    "internal", "lateinit", "noinline",  "open",        "out",      "override", "private",
    "protected", "public",   "sealed",   "suspend",   "tailrec",     "vararg"};

// The modifiers the grammar also reads as names, after which it takes an annotated top-level
// declaration (`@OptIn(X::class) actual class CRC32 {`) for an expression.
constexpr std::string_view kModifiersReadAsNames[] = {"actual", "annotation", "const",    "data", "enum",
                                                      "expect", "inner",      "operator", "value"};

// What may follow the annotations of a declaration: its keyword, its modifiers, or an accessor.
constexpr std::string_view kDeclarationWords[] = {
    "class",     "interface", "object",   "fun",      "val",        "var",       "typealias", "constructor",
    "get",       "set",       "abstract", "actual",   "annotation", "companion", "const",     "crossinline",
    "data",      "enum",      "expect",   "external", "final",      "infix",     "inline",    "inner",
    "internal",  "lateinit",  "noinline", "open",     "operator",   "out",       "override",  "private",
    "protected", "public",    "sealed",   "suspend",  "tailrec",    "value",     "vararg"};

// Kotlin's text, read in one pass:
//  - a primary constructor on the line after its class's header (`class Options` then
//    `private constructor(`), which the grammar reads only on the header's line: the header's line
//    break moves to just before `constructor`, or just after its parenthesis when nothing stands
//    before it, and the bytes between shift one line up;
//  - annotations the grammar misreads are blanked: at the top level (a line's first column) two
//    or more before a declaration, or one before a modifier it also reads as a name, where it
//    takes `@A @B class X {...}` or `@OptIn(X::class) actual class CRC32 {...}` for an annotated
//    expression (the class lost, its members read as a lambda's); and those before an accessor
//    (`@JvmName("size")\n get() = ...`), which it reads as the end of the class. The declaration
//    then begins at its first modifier or keyword;
//  - a keyword the grammar does not know as a name, where it names something (before `.`, `=`,
//    `)`, `,` or `]`, after `.`, `val`, `var` or `fun`), is given the grammar as a name of its
//    length: its first letter becomes `_`.
class KotlinRewrite : public Rewrite {
 public:
  using Rewrite::Rewrite;

  std::optional<std::string> run() && {
    for (std::size_t at = 0; at < text_.size();) {
      if (text_[at] == '@') {
        at = annotations(at);
      } else if (is_ascii_word_char(text_[at])) {
        std::size_t end = at;
        while (end < text_.size() && is_ascii_word_char(text_[end])) ++end;
        word(at, end);
        at = end;
      } else {
        ++at;
      }
    }
    return std::move(*this).result();
  }

 private:
  void word(std::size_t start, std::size_t end) {
    const std::string_view word = text_.substr(start, end - start);
    if (word == "constructor") {
      if (const std::size_t open = skip_blanks(end); open < text_.size() && text_[open] == '(') mend(start, open);
    } else if (is_one_of(word, kNameableKeywords) && names_something(start, end)) {
      out()[start] = '_';
    }
    previous_word_ = word;
    previous_word_end_ = end;
  }

  bool names_something(std::size_t start, std::size_t end) const {
    if (start > 0 && text_[start - 1] == '.') return true;
    if (is_one_of(previous_word_, {"val", "var", "fun"}) && skip_blanks(previous_word_end_) == start) return true;
    const std::size_t next = skip_blanks(end);
    if (next >= text_.size()) return false;
    const char c = text_[next];
    const char after = next + 1 < text_.size() ? text_[next + 1] : '\0';
    if (c == '.') return after != '.';
    if (c == '=') return after != '=' && after != '>';
    return c == ')' || c == ',' || c == ']';
  }

  // The annotations from the `@` at `at` on, blanked where the grammar misreads them. Where the
  // reading goes on.
  std::size_t annotations(std::size_t at) {
    std::vector<std::pair<std::size_t, std::size_t>> run;
    std::size_t next = at;
    while (next < text_.size() && text_[next] == '@') {
      const std::size_t end = annotation_end(next);
      if (end == next) break;
      run.emplace_back(next, end);
      next = skip_space(end);
    }
    if (run.empty()) return at + 1;
    std::size_t word_end = next;
    while (word_end < text_.size() && is_ascii_word_char(text_[word_end])) ++word_end;
    const std::string_view word = text_.substr(next, word_end - next);
    const bool top_level = at == 0 || text_[at - 1] == '\n';
    const bool misread =
        word == "get" || word == "set" ||
        (top_level && is_one_of(word, kDeclarationWords) && (run.size() > 1 || is_one_of(word, kModifiersReadAsNames)));
    if (misread)
      for (const auto& [start, end] : run) blank(start, end);
    return run.back().second;
  }

  // The end of the annotation whose `@` is at `at`: `@Name`, `@a.b.Name<T>(args)`,
  // `@field:Name`, `@[A B]`; `at` when none stands there.
  std::size_t annotation_end(std::size_t at) const {
    std::size_t i = at + 1;
    if (i < text_.size() && text_[i] == '[') return balanced_end(i, '[', ']', at);
    const auto name_end = [&](std::size_t from) {
      while (from < text_.size() && is_ascii_word_char(text_[from])) ++from;
      return from;
    };
    std::size_t end = name_end(i);
    if (end == i) return at;
    if (end + 1 < text_.size() && text_[end] == ':' && is_ascii_word_char(text_[end + 1])) end = name_end(end + 1);
    while (end + 1 < text_.size() && text_[end] == '.' && is_ascii_word_char(text_[end + 1])) end = name_end(end + 1);
    if (end < text_.size() && text_[end] == '<') end = balanced_end(end, '<', '>', end);
    if (end < text_.size() && text_[end] == '(') end = balanced_end(end, '(', ')', end);
    return end;
  }

  std::size_t skip_blanks(std::size_t at) const {
    while (at < text_.size() && is_ascii_blank(text_[at])) ++at;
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
        if (is_ascii_blank(text_[at])) {
          moved_to = at;
        } else if (text_[at] == '\n') {
          if (at + 1 < text_.size() && is_ascii_blank(text_[at + 1])) moved_to = at + 1;
        } else {
          continue;
        }
        break;
      }
    } else if (is_ascii_blank(text_[keyword - 1])) {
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
    if (end == 0 || !(is_ascii_word_char(text_[end - 1]) || text_[end - 1] == '>')) return false;
    const std::size_t start = text_.rfind('\n', end - 1);
    const std::string_view line = text_.substr(start == std::string_view::npos ? 0 : start + 1,
                                               end - (start == std::string_view::npos ? 0 : start + 1));
    for (std::size_t at = line.find("class"); at != std::string_view::npos; at = line.find("class", at + 1))
      if ((at == 0 || !is_ascii_word_char(line[at - 1])) && at + 5 < line.size() && is_ascii_blank(line[at + 5]))
        return true;
    return false;
  }

  std::string_view previous_word_;
  std::size_t previous_word_end_ = 0;
};

// JSX attributes named by a keyword (`<span class="a">`, `<label for="x">`), which the grammar
// reads as the keyword and then loses the function around: given the grammar as a name of their
// length, the first letter `_`. Outside JSX a keyword never stands before `=`.
class JsxKeywordAttributes : public Rewrite {
 public:
  using Rewrite::Rewrite;

  std::optional<std::string> run() && {
    constexpr std::string_view kKeywords[] = {"class", "for"};
    for (const std::string_view keyword : kKeywords)
      for (std::size_t at = text_.find(keyword); at != std::string_view::npos; at = text_.find(keyword, at + 1))
        if (is_attribute(at, at + keyword.size())) out()[at] = '_';
    return std::move(*this).result();
  }

 private:
  bool is_attribute(std::size_t start, std::size_t end) const {
    if (start == 0 || !is_space(text_[start - 1])) return false;
    std::size_t at = end;
    while (at < text_.size() && is_ascii_blank(text_[at])) ++at;
    return at + 1 < text_.size() && text_[at] == '=' && text_[at + 1] != '=' && text_[at + 1] != '>';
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
    {model::LanguageRule::kotlin_text, [](std::string_view text) { return KotlinRewrite(text).run(); }},
    {model::LanguageRule::jsx_keyword_attributes,
     [](std::string_view text) { return JsxKeywordAttributes(text).run(); }},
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
