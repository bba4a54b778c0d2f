/*
 * Scans a source text once for runs of word characters and repairs the macro names among them by
 * overwriting bytes of a copy that is as long as the original. Every decision reads the original
 * text and only writes go to the copy, so an earlier repair cannot disturb how a later word is
 * judged. The copy is made at the first write, so a text that needs no repair costs no allocation
 * and yields nothing.
 */
#include "core/parser/objc_source.hpp"

#include <algorithm>
#include <cstddef>

#include "core/utils/one_of.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_space(char c) { return is_blank(c) || c == '\n'; }

// Capitals, digits and underscores only, not starting with a digit: CF_ENUM passes, while NSString
// and 10 do not.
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
  // AF_API_AVAILABLE has 16 characters and API_AVAILABLE 13, so the byte at index 2 must be the
  // underscore and the result is 3. A known macro standing alone is not longer than itself and
  // gives 0.
  for (const std::string_view known : kKnownMacros)
    if (word.size() > known.size() + 1 && word.ends_with(known) && word[word.size() - known.size() - 1] == '_')
      return word.size() - known.size();
  return 0;
}

// Holds only a view, so the caller's text must outlive it. It serves a single run, which moves the
// result out.
class Rewrite {
 public:
  explicit Rewrite(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    for (std::size_t at = 0; at < text_.size();) {
      if (!is_word_char(text_[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text_.size() && is_word_char(text_[end])) ++end;
      // The whole run of word characters is taken, so a macro name inside a longer identifier is
      // never matched.
      const std::string_view word = text_.substr(at, end - at);
      if (is_macro_name(word)) mend_macro(at, end);
      at = end;
    }
    return std::move(out_);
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
      // This test must precede the blank test, which would reject the slash. A trailing line
      // comment is allowed and stays in place, whereas a semicolon after the macro makes the line
      // fail.
      if (text_.compare(at, 2, "//") == 0) return true;
      if (!is_blank(text_[at])) return false;
    }
    return true;
  }

  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  // `typedef NS_ENUM(Type, Name)`: `typedef` and everything but Name blanked, the macro's name
  // turned into `enum`.
  void mend_enum_macro(std::size_t start, std::size_t end) {
    // Every check is made before the first write, so a form that does not match is left wholly
    // untouched. For "typedef NS_ENUM(NSInteger, Name)", before is 7, open 15, comma 25,
    // name_start 27 and close 31.
    std::size_t before = start;
    while (before > 0 && is_space(text_[before - 1])) --before;
    constexpr std::string_view kTypedef = "typedef";
    if (before < kTypedef.size() || text_.compare(before - kTypedef.size(), kTypedef.size(), kTypedef) != 0) return;
    const std::size_t typedef_start = before - kTypedef.size();
    // Rejects an identifier that merely ends in typedef.
    if (typedef_start > 0 && is_word_char(text_[typedef_start - 1])) return;
    std::size_t open = skip_space(end);
    if (open >= text_.size() || text_[open] != '(') return;
    // The first of the three characters must be the comma, so a one-argument macro or a type
    // containing parentheses is left alone.
    const std::size_t comma = text_.find_first_of(",()", open + 1);
    if (comma == std::string_view::npos || text_[comma] != ',') return;
    const std::size_t name_start = skip_space(comma + 1);
    std::size_t name_end = name_start;
    while (name_end < text_.size() && is_word_char(text_[name_end])) ++name_end;
    const std::size_t close = skip_space(name_end);
    if (name_end == name_start || close >= text_.size() || text_[close] != ')') return;
    blank(typedef_start, before);
    put(start, "enum");
    // The 4 is the length of "enum", which fits inside even the shortest macro name, the 7 bytes
    // of NS_ENUM. In the example bytes 12 to 26 become spaces, taking the rest of the macro's
    // name, the parenthesis and the type.
    blank(start + 4, name_start);
    blank(close, close + 1);
  }

  std::string& out() {
    if (!out_) out_.emplace(text_);
    return *out_;
  }

  void blank(std::size_t from, std::size_t to) {
    std::string& text = out();
    // Newlines survive because the macro's parts may be spread over several lines, and losing one
    // would shift every later line number.
    for (std::size_t at = from; at < to; ++at)
      if (text[at] != '\n') text[at] = ' ';
  }

  void put(std::size_t at, std::string_view spelling) { out().replace(at, spelling.size(), spelling); }

  std::string_view text_;
  std::optional<std::string> out_;
};

}  // namespace

std::optional<std::string> objc_grammar_text(std::string_view text) { return Rewrite(text).run(); }

}  // namespace larkspindle::parser
