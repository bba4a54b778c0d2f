#include "core/utils/utf8.hpp"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace larkspindle::utils {

std::string to_valid_utf8(std::string_view bytes) {
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) U8_FWD_1(text.data(), i, text.size());
  return chars;
}

}  // namespace larkspindle::utils
