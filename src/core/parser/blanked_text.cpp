/*
 * Overwrites bytes in place without changing the length, so ranges may repeat or overlap.
 */
#include "core/parser/blanked_text.hpp"

#include <algorithm>

namespace larkspindle::parser {

void blank_range(std::string& text, ByteRange range) {
  // Range 3 to 9 in a 5-byte text covers bytes 3 and 4.
  for (std::size_t at = range.start; at < std::min(range.end, text.size()); ++at)
    if (text[at] != '\n' && text[at] != '\r') text[at] = ' ';
}

std::string blank_ranges(std::string_view text, std::span<const ByteRange> ranges) {
  std::string out(text);
  for (const ByteRange& range : ranges) blank_range(out, range);
  return out;
}

}  // namespace larkspindle::parser
