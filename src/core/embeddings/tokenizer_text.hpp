// Text primitives shared by the tokenizer's components: code-point walks, the Unicode classes the
// components test, an Oniguruma pattern, and the splitting behaviours of a pre-tokenizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::embeddings::text {

// A component's own failure text; the tokenizer adds "failed to load tokenizer.json: " in front.
template <class T>
using Built = std::expected<T, std::string>;

// Calls on_char(code_point, offset, length) for each character of valid UTF-8 text.
template <class OnChar>
void for_each_char(std::string_view text, OnChar on_char);

// Unicode White_Space (the Rust library's char::is_whitespace).
bool is_whitespace(char32_t c);
// ASCII punctuation or a character of general category P*.
bool is_punctuation(char32_t c);
// General category N* (Nd, Nl, No).
bool is_numeric(char32_t c);
// A letter, mark, digit or connector punctuation: a character of a word.
bool is_word_char(char32_t c);

void append_utf8(std::string& out, char32_t c);

// `text` without leading (left) and trailing (right) White_Space.
std::string_view trim(std::string_view text, bool left, bool right);

// A compiled Oniguruma pattern (UTF-8; inline (?i) folds ASCII letters only). Searching is safe
// from any number of threads.
class Pattern {
 public:
  static Built<Pattern> compile(std::string_view source);
  static Pattern literal(std::string_view text);

  // The byte ranges of the non-empty, non-overlapping matches, left to right.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  struct Regex;
  std::shared_ptr<const Regex> regex_;  // null for a literal
  std::string literal_;
};

// How the pieces a pattern finds become pre-tokens.
enum class SplitBehavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };
Built<SplitBehavior> parse_split_behavior(std::string_view name);

// One segment of a text: a match (a delimiter) or the text between two matches.
struct Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool is_match = false;
};

// The segments of `text` around the given sorted, non-overlapping matches, covering it whole.
std::vector<Segment> segments_around(std::size_t text_size,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& matches);

// One segment per character that `is_delimiter` selects, with the runs between them.
template <class Predicate>
std::vector<Segment> segments_by_char(std::string_view text, Predicate is_delimiter);

// Appends the pieces of `text` that the behaviour keeps, in order; empty pieces are dropped.
void split_pieces(std::string_view text, std::vector<Segment> segments, SplitBehavior behavior, bool invert,
                  std::vector<std::string>& out);

}  // namespace larkspindle::embeddings::text

#include <unicode/utf8.h>

namespace larkspindle::embeddings::text {

template <class OnChar>
void for_each_char(std::string_view text, OnChar on_char) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    on_char(static_cast<char32_t>(c < 0 ? 0xFFFD : c), static_cast<std::size_t>(start),
            static_cast<std::size_t>(i - start));
  }
}

template <class Predicate>
std::vector<Segment> segments_by_char(std::string_view text, Predicate is_delimiter) {
  std::vector<Segment> out;
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (is_delimiter(c)) {
      out.push_back({offset, offset + length, true});
    } else if (!out.empty() && !out.back().is_match) {
      out.back().end = offset + length;
    } else {
      out.push_back({offset, offset + length, false});
    }
  });
  return out;
}

}  // namespace larkspindle::embeddings::text
