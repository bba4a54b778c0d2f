// General text helpers: Unicode white space, character boundaries, first lines, lower-casing,
// file stems and the short previews of a body of code. Texts are UTF-8; an invalid byte counts as
// one character that is neither white space nor a letter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::utils {

// Unicode White_Space, e.g. U+0020, U+00A0, U+2028, U+3000.
bool is_unicode_whitespace(char32_t c);

// The Levenshtein distance between `a` and `b`, counted in bytes.
std::size_t edit_distance(std::string_view a, std::string_view b);

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// True when `text` holds only white space (or nothing).
bool is_blank(std::string_view text);

// The ASCII classes of the readers that scan source text byte by byte, without a grammar.

// A letter, a digit or `_`: a byte of a word as C, Java or JavaScript spell one.
constexpr bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A byte that may begin a word: a letter or `_`.
constexpr bool is_ascii_word_start(char c) { return is_ascii_word_char(c) && !(c >= '0' && c <= '9'); }

// White space within a line: space, tab, carriage return, form feed, vertical tab (no line feed).
constexpr bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A word spelled as a macro is: two or more of capitals, digits and `_`, a capital among them,
// not led by a digit (`FMT_API`, `NS_ENUM`, `__NTH`, `X11`; not `T`, `_` or `__`).
constexpr bool is_macro_word(std::string_view word) {
  if (word.size() < 2 || !is_ascii_word_start(word.front())) return false;
  bool capital = false;
  for (const char c : word) {
    if (c >= 'A' && c <= 'Z')
      capital = true;
    else if (!(c >= '0' && c <= '9') && c != '_')
      return false;
  }
  return capital;
}

// The length of the longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::size_t prefix_within(std::string_view text, std::size_t max_bytes);

// The text up to the first line feed, a carriage return before it removed; the empty text has no
// line.
std::optional<std::string_view> first_line(std::string_view text);

// Full Unicode lower-casing (ICU, root locale) of UTF-8 text; invalid bytes become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// `text` cut at every Unicode white space character, empty pieces dropped.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The last component of `path` without the part from its last "." on ("docs/guide.md" -> "guide",
// ".env" -> ".env", "a.tar.gz" -> "a.tar"); none when the path ends in ".." or has no component.
std::optional<std::string> file_stem(std::string_view path);

// How preview() shortens a body. The two users differ on purpose: the search results cut at a
// number of characters and keep a carriage return that ends the body, the command line cuts at a
// number of bytes and drops it.
struct PreviewLimit {
  enum class Cut {
    characters,  // the first `max_bytes` characters (so possibly more bytes)
    bytes,       // at most `max_bytes` bytes, ending on a character boundary
  };
  std::size_t lines = 3;      // the first this many lines ("\n" ends a line, one "\r" before it dropped)
  std::size_t max_bytes = 0;  // a longer join of those lines is cut and "..." appended
  Cut cut = Cut::bytes;
  bool drop_final_cr = false;  // also drop a "\r" that ends the last line without a "\n" after it
};

// The first lines of `body` joined by "\n", shortened as `limit` says; empty when they are.
std::string preview(std::string_view body, const PreviewLimit& limit);

// Calls `f(c, start, end)` for each character of `text` with its byte range; stops early when `f`
// returns false.
template <typename F>
void for_each_char(std::string_view text, F&& f);

// One decoded character starting at `pos`, which moves past it; invalid bytes give U+FFFD and move
// by one.
char32_t next_char(std::string_view text, std::size_t& pos);

template <typename F>
void for_each_char(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    if (!f(c, start, pos)) return;
  }
}

}  // namespace larkspindle::utils
