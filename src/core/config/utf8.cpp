/*
 * Checks UTF-8 by decoding one code point at a time.
 */
#include "core/config/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace larkspindle::config {

bool is_valid_utf8(std::string_view text) {
  std::int64_t i = 0;
  const auto n = static_cast<std::int64_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT yields a negative value for an ill-formed sequence.
    if (c < 0) return false;
  }
  return true;
}

}  // namespace larkspindle::config
