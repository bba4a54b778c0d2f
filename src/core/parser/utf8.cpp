#include "core/parser/utf8.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace larkspindle::parser {

namespace {
// Calls on_char(begin, length) for each valid character and on_invalid(begin, length) for each
// maximal invalid subpart, in order.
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
      on_invalid(start, i - start);
    else
      on_char(start, i - start);
  }
}
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  scan_utf8(
      bytes, [](auto, auto) {}, [&](auto, auto) { valid = false; });
  return valid;
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  scan_utf8(
      bytes, [&](auto start, auto n) { out.append(bytes.substr(start, n)); },
      [&](auto, auto) { out.append("\xEF\xBF\xBD"); });
  return out;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::string escape_path(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::string out;
  scan_utf8(
      bytes,
      [&](auto start, auto n) {
        const auto piece = bytes.substr(start, n);
        out.append(piece == "\\" ? std::string_view("\\\\") : piece);
      },
      [&](auto start, auto n) {
        for (auto k = start; k < start + n; ++k)
          out.append(fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[k])));
      });
  return out;
}

}  // namespace larkspindle::parser
