#include "core/utils/utf8.hpp"

#include <algorithm>

namespace larkspindle::utils {

namespace {
bool is_ascii(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return true;
  bool valid = true;
  scan_utf8(
      bytes, [](auto, auto) {}, [&](auto, auto) { valid = false; });
  return valid;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  scan_utf8(
      bytes, [&](auto start, auto n) { out.append(bytes.substr(start, n)); },
      [&](auto, auto) { out.append("\xEF\xBF\xBD"); });
  return out;
}

std::size_t char_length_at(std::string_view bytes, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto i = static_cast<std::int64_t>(pos);
  UChar32 c = 0;
  U8_NEXT(s, i, static_cast<std::int64_t>(bytes.size()), c);
  return c < 0 ? 0 : static_cast<std::size_t>(i) - pos;
}

std::size_t count_chars(std::string_view text) {
  std::size_t chars = 0;
  scan_utf8(
      text, [&](auto, auto) { ++chars; }, [&](auto, auto) { ++chars; });
  return chars;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      out += byte;
    } else {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace larkspindle::utils
