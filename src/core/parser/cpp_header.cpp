#include "core/parser/cpp_header.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace larkspindle::parser {

namespace {

bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The tokens of C text that matter here: words and punctuation, with comments, literals and
// preprocessor lines passed over. Copyable, so that a token can be looked ahead at.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // The next token, or the empty text at the end.
  std::string_view next() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        line_start_ = true;
        ++at_;
      } else if (is_blank(c)) {
        ++at_;
      } else if (c == '#' && line_start_) {
        directive();
      } else if (text_.compare(at_, 2, "//") == 0) {
        at_ = line_end(at_);
      } else if (text_.compare(at_, 2, "/*") == 0) {
        const std::size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else if (c == '"' || c == '\'') {
        literal(c);
      } else {
        line_start_ = false;
        return token();
      }
    }
    return {};
  }

  // A __cplusplus group passed over so far declares `extern "C"`.
  bool c_linkage() const { return c_linkage_; }
  // An `#import` line passed over so far.
  bool imports() const { return imports_; }

 private:
  std::string_view token() {
    const std::size_t start = at_;
    if (is_word_start(text_[at_])) {
      while (at_ < text_.size() && is_word(text_[at_])) ++at_;
    } else if (text_.compare(at_, 2, "::") == 0 || text_.compare(at_, 2, "[[") == 0 ||
               text_.compare(at_, 2, "]]") == 0) {
      at_ += 2;
    } else {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  void literal(char quote) {
    ++at_;
    while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') at_ += text_[at_] == '\\' ? 2 : 1;
    if (at_ < text_.size() && text_[at_] == quote) ++at_;
    line_start_ = false;
  }

  // The end of the line at `from`, past backslash continuations.
  std::size_t line_end(std::size_t from) const {
    while (true) {
      const std::size_t feed = text_.find('\n', from);
      if (feed == std::string_view::npos) return text_.size();
      std::size_t last = feed;
      while (last > from && text_[last - 1] == '\r') --last;
      if (last == from || text_[last - 1] != '\\') return feed;
      from = feed + 1;
    }
  }

  // The directive's name at `from` (a '#'), and the line it is on.
  std::string_view directive_name(std::size_t from) const {
    std::size_t at = from + 1;
    while (at < text_.size() && is_blank(text_[at])) ++at;
    const std::size_t start = at;
    while (at < text_.size() && is_word(text_[at])) ++at;
    return text_.substr(start, at - start);
  }

  static bool opens_group(std::string_view name) { return name == "if" || name == "ifdef" || name == "ifndef"; }

  // Passes over a directive line; a conditional group testing __cplusplus is passed over whole,
  // with its other branches.
  void directive() {
    const std::size_t end = line_end(at_);
    const std::string_view line = text_.substr(at_, end - at_);
    const std::string_view name = directive_name(at_);
    const bool skip_group = opens_group(name) && line.find("__cplusplus") != std::string_view::npos;
    if (name == "import") imports_ = true;
    at_ = end;
    if (!skip_group) return;
    const std::size_t group_start = at_;
    for (int depth = 1; depth > 0 && at_ < text_.size();) {
      std::size_t start = at_ + 1;
      while (start < text_.size() && is_blank(text_[start])) ++start;
      if (start < text_.size() && text_[start] == '#') {
        const std::string_view name = directive_name(start);
        if (opens_group(name)) ++depth;
        if (name == "endif") --depth;
      }
      at_ = line_end(start < text_.size() ? start : text_.size());
    }
    if (declares_c_linkage(text_.substr(group_start, at_ - group_start))) c_linkage_ = true;
  }

  static bool declares_c_linkage(std::string_view group) {
    for (std::size_t at = group.find("extern"); at != std::string_view::npos; at = group.find("extern", at + 6)) {
      std::size_t quote = at + 6;
      while (quote < group.size() && is_blank(group[quote])) ++quote;
      if (group.compare(quote, 3, "\"C\"") == 0) return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool line_start_ = true;
  bool c_linkage_ = false;
  bool imports_ = false;
};

bool is_word_token(std::string_view token) { return !token.empty() && is_word_start(token.front()); }

constexpr std::string_view kObjcKeywords[] = {"interface", "protocol", "implementation", "end", "class"};

// Whether the bytes hold an Objective-C keyword or `#import` at all: most headers have neither,
// and need not be read past their first C++ token.
bool may_be_objc(std::string_view text) {
  for (std::size_t at = text.find("import"); at != std::string_view::npos; at = text.find("import", at + 1)) {
    std::size_t hash = at;
    while (hash > 0 && is_blank(text[hash - 1])) --hash;
    if (hash > 0 && text[hash - 1] == '#') return true;
  }
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1))
    for (const std::string_view keyword : kObjcKeywords)
      if (text.compare(at + 1, keyword.size(), keyword) == 0) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> header_language_of_text(std::string_view text) {
  Tokens tokens(text);
  // Objective-C wins wherever it appears, Objective-C++ included; without it the first C++ token decides.
  const bool objc_possible = may_be_objc(text);
  bool cpp = false;
  int attributes = 0;  // open [[ ]]: C23 writes gnu::unused there
  for (std::string_view token = tokens.next(); !token.empty(); token = tokens.next()) {
    if (tokens.imports()) return "objc";
    if (token == "[[") ++attributes;
    if (token == "]]" && attributes > 0) --attributes;
    if (token == "::" && attributes == 0) cpp = true;
    if (token != "@" && !is_word_token(token)) continue;
    Tokens ahead = tokens;
    const std::string_view following = ahead.next();
    if (token == "@" && std::ranges::find(kObjcKeywords, following) != std::end(kObjcKeywords)) return "objc";
    if (token == "class" && is_word_token(following)) cpp = true;
    if (token == "namespace" && (is_word_token(following) || following == "{")) cpp = true;
    if (token == "template" && following == "<") cpp = true;
    if ((token == "public" || token == "protected" || token == "private") && following == ":") cpp = true;
    if (cpp && !objc_possible) return "cpp";
  }
  if (tokens.imports()) return "objc";
  if (cpp) return "cpp";
  if (tokens.c_linkage()) return "c";
  return std::nullopt;
}

}  // namespace larkspindle::parser
