#include "core/parser/cpp_header.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "core/parser/c_tokens.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_ascii_blank;

bool opens_group(std::string_view name) { return name == "if" || name == "ifdef" || name == "ifndef"; }

bool declares_c_linkage(std::string_view group) {
  for (std::size_t at = group.find("extern"); at != std::string_view::npos; at = group.find("extern", at + 6)) {
    std::size_t quote = at + 6;
    while (quote < group.size() && is_ascii_blank(group[quote])) ++quote;
    if (group.compare(quote, 3, "\"C\"") == 0) return true;
  }
  return false;
}

// The tokens of the text with every conditional group that tests __cplusplus passed over whole,
// with its other branches: a C header's C++ wrappers say nothing of the header's own language.
class HeaderTokens {
 public:
  explicit HeaderTokens(std::string_view text) : tokens_(text) {}

  CToken next() {
    for (CToken token = tokens_.next();; token = tokens_.next()) {
      if (token.kind != CTokenKind::directive) return token;
      const std::string_view name = c_directive_name(token.text);
      if (name == "import") imports_ = true;
      if (opens_group(name) && token.text.find("__cplusplus") != std::string_view::npos) skip_group(token);
    }
  }

  // A __cplusplus group passed over so far declares `extern "C"`.
  bool c_linkage() const { return c_linkage_; }
  // An `#import` line passed over so far.
  bool imports() const { return imports_; }

 private:
  void skip_group(const CToken& opening) {
    const std::size_t start = opening.at + opening.text.size();
    std::size_t end = tokens_.text().size();
    for (int depth = 1; depth > 0;) {
      const CToken token = tokens_.next();
      if (token.kind == CTokenKind::end) break;
      if (token.kind != CTokenKind::directive) continue;
      const std::string_view name = c_directive_name(token.text);
      if (opens_group(name)) ++depth;
      if (name == "endif" && --depth == 0) end = token.at + token.text.size();
    }
    if (declares_c_linkage(tokens_.text().substr(start, end - start))) c_linkage_ = true;
  }

  CTokens tokens_;
  bool c_linkage_ = false;
  bool imports_ = false;
};

bool is_word_token(const CToken& token) { return token.kind == CTokenKind::word; }

constexpr std::string_view kObjcKeywords[] = {"interface", "protocol", "implementation", "end", "class"};

// Whether the bytes hold an Objective-C keyword or `#import` at all: most headers have neither,
// and need not be read past their first C++ token.
bool may_be_objc(std::string_view text) {
  for (std::size_t at = text.find("import"); at != std::string_view::npos; at = text.find("import", at + 1)) {
    std::size_t hash = at;
    while (hash > 0 && is_ascii_blank(text[hash - 1])) --hash;
    if (hash > 0 && text[hash - 1] == '#') return true;
  }
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1))
    for (const std::string_view keyword : kObjcKeywords)
      if (text.compare(at + 1, keyword.size(), keyword) == 0) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> header_language_of_text(std::string_view text) {
  HeaderTokens tokens(text);
  // Objective-C wins wherever it appears, Objective-C++ included; without it the first C++ token decides.
  const bool objc_possible = may_be_objc(text);
  bool cpp = false;
  int attributes = 0;  // open [[ ]]: C23 writes gnu::unused there
  for (CToken token = tokens.next(); token.kind != CTokenKind::end; token = tokens.next()) {
    if (tokens.imports()) return "objc";
    if (token.is("[[")) ++attributes;
    if (token.is("]]") && attributes > 0) --attributes;
    if (token.is("::") && attributes == 0) cpp = true;
    if (!token.is("@") && !is_word_token(token)) continue;
    HeaderTokens ahead = tokens;
    const CToken following = ahead.next();
    const std::string_view word = token.text;
    if (word == "@" && is_word_token(following) && std::ranges::find(kObjcKeywords, following.text) != std::end(kObjcKeywords))
      return "objc";
    if (word == "class" && is_word_token(following)) cpp = true;
    if (word == "namespace" && (is_word_token(following) || following.is("{"))) cpp = true;
    if (word == "template" && following.is("<")) cpp = true;
    if ((word == "public" || word == "protected" || word == "private") && following.is(":")) cpp = true;
    if (cpp && !objc_possible) return "cpp";
  }
  if (tokens.imports()) return "objc";
  if (cpp) return "cpp";
  if (tokens.c_linkage()) return "c";
  return std::nullopt;
}

}  // namespace larkspindle::parser
