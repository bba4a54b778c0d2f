// Text helpers of the extractors: Unicode white space, character boundaries, first lines and file
// stems. Texts are UTF-8; an invalid byte counts as one character that is neither white space nor
// a letter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::parser {

// Unicode White_Space, e.g. U+0020, U+00A0, U+2028, U+3000.
bool is_unicode_whitespace(char32_t c);

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// True when `text` holds only white space (or nothing).
bool is_blank(std::string_view text);

// The length of the longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::size_t prefix_within(std::string_view text, std::size_t max_bytes);

// The text up to the first line feed, a carriage return before it removed; the empty text has no
// line.
std::optional<std::string_view> first_line(std::string_view text);

// Full Unicode lower-casing.
std::string lower(std::string_view text);

// `text` cut at every Unicode white space character, empty pieces dropped.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The last component of `path` without the part from its last "." on ("docs/guide.md" -> "guide",
// ".env" -> ".env", "a.tar.gz" -> "a.tar"); none when the path ends in ".." or has no component.
std::optional<std::string> file_stem(std::string_view path);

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

}  // namespace larkspindle::parser
