// Template body of scan_utf8 (included by utf8.hpp).
#include <unicode/utf8.h>

#include <cstdint>

namespace larkspindle::utils {

template <class OnChar, class OnInvalid>
void scan_utf8(std::string_view bytes, OnChar on_char, OnInvalid on_invalid) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      on_invalid(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    else
      on_char(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

}  // namespace larkspindle::utils
