/*
 * Cuts C-family source into tokens without preprocessing it, each a view into the caller's text,
 * which must outlive it. next() passes over blanks, splices and comments, then picks a reader by
 * the first character left. The readers move the shared cursor at_ past what they take, and a
 * token's text is what lies between its start and at_. line_start_ lasts from call to call, since
 * a `#` opens a directive only at the start of a line. Unclosed literals and comments are no
 * error: they end at a line feed or at the text's end.
 */
#include "core/parser/c_tokens.hpp"

#include <array>

#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_ascii_blank;
using utils::is_ascii_word_char;
using utils::is_ascii_word_start;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The words that may open a raw string literal (`R"x(...)x"`) or an encoded one (`u8"..."`).
constexpr std::array<std::string_view, 5> kRawPrefixes = {"R", "u8R", "uR", "UR", "LR"};
constexpr std::array<std::string_view, 4> kEncodingPrefixes = {"u8", "u", "U", "L"};

}  // namespace

CToken CTokens::next() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c == '\n') {
      line_start_ = true;
      ++at_;
    } else if (is_ascii_blank(c)) {
      ++at_;
    } else if (c == '\\' && at_ + 1 < text_.size() && (text_[at_ + 1] == '\n' || text_[at_ + 1] == '\r')) {
      // A spliced line goes on the same logical line.
      at_ = text_.find('\n', at_);
      at_ = at_ == std::string_view::npos ? text_.size() : at_ + 1;
    } else if (text_.compare(at_, 2, "//") == 0) {
      at_ = line_end(at_);
    } else if (text_.compare(at_, 2, "/*") == 0) {
      const std::size_t end = text_.find("*/", at_ + 2);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end + 2;
      if (text_.substr(at_, stop - at_).find('\n') != std::string_view::npos) line_start_ = true;
      at_ = stop;
    } else if (c == '#' && line_start_) {
      const std::size_t start = at_;
      // Stops on the line feed, not past it, so that the next call meets it and sets line_start_
      // again.
      at_ = line_end(at_);
      line_start_ = false;
      return {CTokenKind::directive, text_.substr(start, at_ - start), start, true};
    } else {
      const bool starts_line = line_start_;
      line_start_ = false;
      if (c == '"' || c == '\'') return literal(starts_line, at_);
      if (is_digit(c) || (c == '.' && at_ + 1 < text_.size() && is_digit(text_[at_ + 1]))) return number(starts_line);
      if (is_ascii_word_start(c)) return word(starts_line);
      const std::size_t start = at_;
      // `a[b[0]]` ends in one `]]` token, so a reader counting brackets must expect a `]]` that
      // closes no `[[`. Other operators come one character at a time: `->` is `-`, then `>`.
      const bool pair = text_.compare(at_, 2, "::") == 0 || text_.compare(at_, 2, "[[") == 0 ||
                        text_.compare(at_, 2, "]]") == 0;
      at_ += pair ? 2 : 1;
      return {CTokenKind::punct, text_.substr(start, at_ - start), start, starts_line};
    }
  }
  return {CTokenKind::end, {}, text_.size(), line_start_};
}

// at_ stands on the opening quote, while start may lie before it, on a prefix: for `u8"a"` start
// is 0, at_ goes from 2 to 5, and the token is all five bytes.
CToken CTokens::literal(bool starts_line, std::size_t start) {
  const char quote = text_[at_];
  if (quote == '"' && raw_literal(at_)) return {CTokenKind::literal, text_.substr(start, at_ - start), start, starts_line};
  ++at_;
  while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') at_ += text_[at_] == '\\' ? 2 : 1;
  // A backslash as the last byte makes the loop step one past the end.
  if (at_ > text_.size()) at_ = text_.size();
  if (at_ < text_.size() && text_[at_] == quote) ++at_;
  return {CTokenKind::literal, text_.substr(start, at_ - start), start, starts_line};
}

// `R"delim(...)delim"`, whose body may hold quotes and line feeds; false, with nothing read, when
// the quote at `quote` does not open one.
bool CTokens::raw_literal(std::size_t quote) {
  std::size_t word = quote;
  while (word > 0 && is_ascii_word_char(text_[word - 1])) --word;
  if (!utils::is_one_of(text_.substr(word, quote - word), kRawPrefixes)) return false;
  const std::size_t open = text_.find('(', quote + 1);
  // A delimiter has at most 16 characters. On false at_ is still on the quote, and literal() reads
  // an ordinary string.
  if (open == std::string_view::npos || open - quote - 1 > 16) return false;
  const std::string_view delimiter = text_.substr(quote + 1, open - quote - 1);
  if (delimiter.find_first_of(" \t\n\\)\"") != std::string_view::npos) return false;
  std::size_t close = open + 1;
  while ((close = text_.find(')', close)) != std::string_view::npos) {
    // In `R"x(a)b)x"` the `)` at 5 is passed over, as `b` follows it; the one at 7 has `x"` after
    // it, so at_ becomes 7 + 1 + 2 = 10, just past the quote.
    if (text_.compare(close + 1, delimiter.size(), delimiter) == 0 && close + 1 + delimiter.size() < text_.size() &&
        text_[close + 1 + delimiter.size()] == '"') {
      at_ = close + delimiter.size() + 2;
      return true;
    }
    ++close;
  }
  at_ = text_.size();
  return true;
}

// Digits, letters, digit separators and the signs of exponents: `0x1'F`, `1e-5`, `.5f`.
CToken CTokens::number(bool starts_line) {
  const std::size_t start = at_;
  while (++at_ < text_.size()) {
    const char c = text_[at_];
    const char before = text_[at_ - 1];
    // A sign stays in the number only right after an exponent letter: `1e-5` is one token, `1-5`
    // is three.
    const bool sign = (c == '+' || c == '-') && (before == 'e' || before == 'E' || before == 'p' || before == 'P');
    if (!is_ascii_word_char(c) && c != '.' && c != '\'' && !sign) break;
  }
  return {CTokenKind::number, text_.substr(start, at_ - start), start, starts_line};
}

CToken CTokens::word(bool starts_line) {
  const std::size_t start = at_;
  while (at_ < text_.size() && is_ascii_word_char(text_[at_])) ++at_;
  const std::string_view word = text_.substr(start, at_ - start);
  if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'') &&
      (utils::is_one_of(word, kRawPrefixes) || utils::is_one_of(word, kEncodingPrefixes)))
    return literal(starts_line, start);
  return {CTokenKind::word, word, start, starts_line};
}

// The end of the line at `from`, past backslash continuations.
std::size_t CTokens::line_end(std::size_t from) const {
  while (true) {
    const std::size_t feed = text_.find('\n', from);
    if (feed == std::string_view::npos) return text_.size();
    // Carriage returns are stepped over, so that a backslash before `\r\n` continues the line too.
    std::size_t last = feed;
    while (last > from && text_[last - 1] == '\r') --last;
    if (last == from || text_[last - 1] != '\\') return feed;
    from = feed + 1;
  }
}

std::string_view c_directive_name(std::string_view directive) {
  // Starts past the `#`, so the directive must hold at least that byte.
  std::size_t at = 1;
  while (at < directive.size() && is_ascii_blank(directive[at])) ++at;
  const std::size_t start = at;
  while (at < directive.size() && is_ascii_word_char(directive[at])) ++at;
  return directive.substr(start, at - start);
}

}  // namespace larkspindle::parser
