#include "core/parser/cpp_header.hpp"

#include <cstddef>

#include "core/parser/c_tokens.hpp"

namespace larkspindle::parser {

namespace {

bool opens_group(std::string_view name) { return name == "if" || name == "ifdef" || name == "ifndef"; }

bool declares_c_linkage(std::string_view group) {
  for (std::size_t at = group.find("extern"); at != std::string_view::npos; at = group.find("extern", at + 6)) {
    std::size_t quote = at + 6;
    while (quote < group.size() && std::string_view(" \t\r\f\v").find(group[quote]) != std::string_view::npos) ++quote;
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
      if (opens_group(c_directive_name(token.text)) && token.text.find("__cplusplus") != std::string_view::npos)
        skip_group(token);
    }
  }

  // A __cplusplus group passed over so far declares `extern "C"`.
  bool c_linkage() const { return c_linkage_; }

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
};

bool is_word_token(const CToken& token) { return token.kind == CTokenKind::word; }

}  // namespace

std::optional<std::string_view> header_language_of_text(std::string_view text) {
  HeaderTokens tokens(text);
  int attributes = 0;  // open [[ ]]: C23 writes gnu::unused there
  for (CToken token = tokens.next(); token.kind != CTokenKind::end; token = tokens.next()) {
    if (token.is("[[")) ++attributes;
    if (token.is("]]") && attributes > 0) --attributes;
    if (token.is("::") && attributes == 0) return "cpp";
    if (!is_word_token(token)) continue;
    HeaderTokens ahead = tokens;
    const CToken following = ahead.next();
    const std::string_view word = token.text;
    if (word == "class" && is_word_token(following)) return "cpp";
    if (word == "namespace" && (is_word_token(following) || following.is("{"))) return "cpp";
    if (word == "template" && following.is("<")) return "cpp";
    if ((word == "public" || word == "protected" || word == "private") && following.is(":")) return "cpp";
  }
  if (tokens.c_linkage()) return "c";
  return std::nullopt;
}

}  // namespace larkspindle::parser
