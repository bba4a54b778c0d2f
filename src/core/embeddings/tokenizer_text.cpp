/*
 * Supplies character classes, white-space trimming and text splitting. Splitting takes three
 * steps: a Pattern, either a regular expression or a plain string, finds byte ranges;
 * segments_around adds the gaps between them; split_pieces drops, keeps or joins the segments and
 * copies them out. Offsets are bytes throughout, so the same unchanged text must be used in all
 * three.
 */
#include "core/embeddings/tokenizer_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>

#include "core/utils/onig_on_demand.hpp"

namespace larkspindle::embeddings::text {

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// All ASCII symbols count, including "$", "+" and "~", which Unicode files under symbols; beyond
// ASCII only the punctuation categories do.
bool is_punctuation(char32_t c) {
  if (c < 0x80)
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

// Takes in all number categories, so "½" is numeric, while is_word_char accepts only decimal
// digits.
bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

bool is_word_char(char32_t c) {
  return c == '_' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

// A value that is no valid code point, such as a surrogate, appends nothing.
void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Notes where the first non-space character starts and the last one ends, then cuts only the sides
// asked for: "  a b " trimmed on the right gives "  a b". Text that is all white space becomes
// empty if either side is asked for. The result is a view into `text`.
std::string_view trim(std::string_view text, bool left, bool right) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (is_whitespace(c)) return;
    if (!seen) begin = offset;
    seen = true;
    end = offset + length;
  });
  if (!seen) return text.substr(left ? text.size() : 0, left || right ? 0 : text.size());
  return text.substr(left ? begin : 0, (right ? end : text.size()) - (left ? begin : 0));
}

namespace {
// Oniguruma compiles and frees regexes through shared tables: one thread at a time. Searching
// the compiled regex is safe from many threads at once.
std::mutex& compile_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

struct Pattern::Regex {
  OnigRegex handle = nullptr;
  ~Regex() {
    const std::lock_guard lock(compile_mutex());
    onig_free(handle);
  }
};

// The library is set up once, before the first compile. An invalid pattern comes back as an error
// that quotes its source.
Built<Pattern> Pattern::compile(std::string_view source) {
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    OnigEncoding encodings[] = {utils::onig_utf8_encoding()};
    onig_initialize(encodings, 1);
  });
  // Declared before the lock so that it is destroyed after it: on failure ~Regex takes the same
  // mutex, which would deadlock if this function still held it.
  auto regex = std::make_shared<Regex>();
  const std::lock_guard lock(compile_mutex());
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(source.data());
  // ASCII-only case folding keeps the contractions of (?i:'s|'t|...) to the letters they spell.
  const int status = onig_new(&regex->handle, begin, begin + source.size(), ONIG_OPTION_IGNORECASE_IS_ASCII,
                              utils::onig_utf8_encoding(), utils::onig_syntax(), &info);
  if (status != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, status, &info);
    return std::unexpected("invalid pattern " + std::string(source) + ": " + reinterpret_cast<char*>(message));
  }
  Pattern pattern;
  pattern.regex_ = std::move(regex);
  return pattern;
}

Pattern Pattern::literal(std::string_view text) {
  Pattern pattern;
  pattern.literal_ = std::string(text);
  return pattern;
}

// Returns non-empty byte ranges in order and without overlap: the literal "aa" is found in "aaa"
// once, at 0 to 2. An empty literal finds nothing.
std::vector<std::pair<std::size_t, std::size_t>> Pattern::find_all(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  if (!regex_) {
    if (literal_.empty()) return matches;
    for (auto at = text.find(literal_); at != std::string_view::npos; at = text.find(literal_, at + literal_.size()))
      matches.emplace_back(at, at + literal_.size());
    return matches;
  }
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  OnigRegion* region = onig_region_new();
  std::size_t from = 0;
  while (from <= text.size()) {
    // The search starts at `from` but is given the whole text, so lookbehind can see what comes
    // before.
    const int at = onig_search(regex_->handle, begin, end, begin + from, end, region, ONIG_OPTION_NONE);
    if (at < 0) break;
    const auto match_end = static_cast<std::size_t>(region->end[0]);
    if (match_end > static_cast<std::size_t>(at)) {
      matches.emplace_back(static_cast<std::size_t>(at), match_end);
      from = match_end;
    } else {
      // An empty match: step over one character.
      std::size_t step = 1;
      while (at + step < text.size() && (static_cast<unsigned char>(text[at + step]) & 0xC0) == 0x80) ++step;
      // An empty match at the end of the text sets this to size + 1, which ends the loop.
      from = static_cast<std::size_t>(at) + step;
    }
  }
  onig_region_free(region, 1);
  return matches;
}

Built<SplitBehavior> parse_split_behavior(std::string_view name) {
  if (name == "Removed") return SplitBehavior::removed;
  if (name == "Isolated") return SplitBehavior::isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::merged_with_previous;
  if (name == "MergedWithNext") return SplitBehavior::merged_with_next;
  if (name == "Contiguous") return SplitBehavior::contiguous;
  return std::unexpected("unknown split behavior " + std::string(name));
}

// Needs matches in order and without overlap, as find_all returns them. For size 5 and one match 1
// to 2 the result is gap 0 to 1, match 1 to 2, gap 2 to 5.
std::vector<Segment> segments_around(std::size_t text_size,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& matches) {
  std::vector<Segment> out;
  std::size_t at = 0;
  for (const auto& [begin, end] : matches) {
    if (begin > at) out.push_back({at, begin, false});
    out.push_back({begin, end, true});
    at = end;
  }
  if (at < text_size) out.push_back({at, text_size, false});
  return out;
}

// For "a--b" with each "-" a match, removed gives "a", "b"; isolated "a", "-", "-", "b";
// merged_with_previous "a-", "-", "b"; merged_with_next "a", "-", "-b"; contiguous "a", "--", "b".
// With invert, matches and gaps swap roles first, so removed keeps the matched text.
void split_pieces(std::string_view text, std::vector<Segment> segments, SplitBehavior behavior, bool invert,
                  std::vector<std::string>& out) {
  if (invert)
    for (auto& segment : segments) segment.is_match = !segment.is_match;
  std::vector<Segment> kept;
  bool previous_match = false;
  switch (behavior) {
    case SplitBehavior::removed:
      for (const auto& segment : segments)
        if (!segment.is_match) kept.push_back(segment);
      break;
    case SplitBehavior::isolated:
      kept = std::move(segments);
      break;
    case SplitBehavior::merged_with_previous:
      for (const auto& segment : segments) {
        // Only the first match of a run joins the piece before it; those that follow stand alone.
        if (segment.is_match && !previous_match && !kept.empty())
          kept.back().end = segment.end;
        else
          kept.push_back(segment);
        previous_match = segment.is_match;
      }
      break;
    case SplitBehavior::merged_with_next:
      // The same rule walked from the back, which is why the kept pieces are reversed afterwards.
      for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->is_match && !previous_match && !kept.empty())
          kept.back().begin = it->begin;
        else
          kept.push_back(*it);
        previous_match = it->is_match;
      }
      std::reverse(kept.begin(), kept.end());
      break;
    case SplitBehavior::contiguous:
      for (const auto& segment : segments) {
        // previous_match starts as false, so the test for an empty list keeps a leading gap from
        // being joined to a piece that does not exist.
        if (segment.is_match == previous_match && !kept.empty())
          kept.back().end = segment.end;
        else
          kept.push_back(segment);
        previous_match = segment.is_match;
      }
      break;
  }
  for (const auto& segment : kept)
    if (segment.end > segment.begin) out.emplace_back(text.substr(segment.begin, segment.end - segment.begin));
}

}  // namespace larkspindle::embeddings::text
