#include "core/model/identifier_tokens.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/utils/text.hpp"

namespace larkspindle::model {

namespace {

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string split_identifier_tokens(std::string_view identifier) {
  std::string joined;  // tokens in their original case, one blank between them
  bool token_open = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(identifier.data());
  const auto length = static_cast<std::int32_t>(identifier.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_alphanumeric(c)) {
      token_open = false;  // a separator closes the piece and its token
      continue;
    }
    const bool upper = u_hasBinaryProperty(c, UCHAR_UPPERCASE);
    if (!token_open || upper) {
      if (!joined.empty()) joined += ' ';
      token_open = true;
    }
    joined.append(identifier.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  // Lower-casing never produces a blank, so the whole text can be mapped at once.
  return utils::to_lower_unicode(joined);
}

}  // namespace larkspindle::model
