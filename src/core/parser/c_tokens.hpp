// The tokens of C and C++ source as they stand before preprocessing: words, numbers, literals and
// punctuation, with blanks and comments passed over and each preprocessor directive (its
// continuation lines included) as one token. What reads a C-family file without a grammar
// (the header language test, the text its grammar is given) reads it through these.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspindle::parser {

enum class CTokenKind { end, word, number, literal, punct, directive };

struct CToken {
  CTokenKind kind = CTokenKind::end;
  std::string_view text;     // a directive's whole text; "::", "[[" and "]]" are one punctuation token
  std::size_t at = 0;        // byte offset of its first character
  bool starts_line = false;  // only blanks and comments before it on its line

  bool is(std::string_view punct_or_word) const {
    return (kind == CTokenKind::punct || kind == CTokenKind::word) && text == punct_or_word;
  }
};

// One pass over the text; copyable, so that a reader can look ahead from where it is.
class CTokens {
 public:
  explicit CTokens(std::string_view text) : text_(text) {}

  // The next token; the end token (empty text at the text's size) once the text is read.
  CToken next();

  std::string_view text() const { return text_; }

 private:
  CToken literal(bool starts_line, std::size_t start);
  CToken number(bool starts_line);
  CToken word(bool starts_line);
  bool raw_literal(std::size_t quote);
  std::size_t line_end(std::size_t from) const;

  std::string_view text_;
  std::size_t at_ = 0;
  bool line_start_ = true;
};

// The name of the directive a directive token holds: "ifdef" for "#  ifdef X"; empty for a lone "#".
std::string_view c_directive_name(std::string_view directive);

}  // namespace larkspindle::parser
