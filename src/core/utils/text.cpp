#include "core/utils/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace larkspindle::utils {

char32_t next_char(std::string_view text, std::size_t& pos) {
  UChar32 c = 0;
  std::int32_t i = static_cast<std::int32_t>(pos);
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) {
    // U8_NEXT skips a whole ill-formed sequence; one byte at a time keeps boundaries simple.
    pos += 1;
    return 0xFFFD;
  }
  pos = static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

namespace {

// The byte length of the first `count` characters of UTF-8 `text` (all of it when shorter).
std::size_t prefix_of_characters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) != 0x80 && characters++ == count) return at;
  }
  return text.size();
}

// `text`, which starts on a character boundary, without trailing white space. Scanned from the
// end, so that a long text costs only its tail.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The only place a character ending at `end` can start: the nearest byte that is not a
    // continuation byte, at most 3 back.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t after = start;
    const char32_t c = next_char(text.substr(0, end), after);
    // Otherwise the last byte is an invalid one, which is not white space.
    if (after != end || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  for_each_char(text, [&](char32_t c, std::size_t start, std::size_t) {
    if (is_unicode_whitespace(c)) return true;
    begin = start;
    return false;
  });
  return trim_end(text.substr(begin));
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::size_t prefix_within(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that straddles the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::optional<std::string_view> first_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string to_lower_unicode(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii &= c < 0x80;
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_char(text, [&](char32_t c, std::size_t start, std::size_t) {
    if (is_unicode_whitespace(c)) {
      if (in_word) words.push_back(text.substr(word_start, start - word_start));
      in_word = false;
    } else if (!in_word) {
      word_start = start;
      in_word = true;
    }
    return true;
  });
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::optional<std::string> file_stem(std::string_view path) {
  // The last component, as a path iterator sees it: trailing separators and "." are skipped.
  std::string_view rest = path;
  std::string_view name;
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
    if (!name.empty() && name != ".") break;
    name = {};
  }
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string preview(std::string_view body, const PreviewLimit& limit) {
  std::string text;
  std::size_t lines = 0;
  for (std::string_view rest = body; !rest.empty() && lines < limit.lines; ++lines) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r') && (end != std::string_view::npos || limit.drop_final_cr)) line.remove_suffix(1);
    if (lines > 0) text += '\n';
    text += line;
  }
  if (text.size() > limit.max_bytes) {
    text.resize(limit.cut == PreviewLimit::Cut::characters ? prefix_of_characters(text, limit.max_bytes)
                                                           : prefix_within(text, limit.max_bytes));
    text += "...";
  }
  return text;
}

}  // namespace larkspindle::utils
