/*
 * Gives a path two text forms, a lossy one for records and an unambiguous one for logs.
 */
#include "core/parser/utf8.hpp"

#include "core/utils/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace larkspindle::parser {

std::string path_text(const std::filesystem::path& path) { return utils::to_valid_utf8(path.native()); }

std::string escape_path(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::string out;
  utils::scan_utf8(
      bytes,
      [&](auto start, auto n) {
        // Without the doubling, a name spelled with the four characters \xff would read like one
        // holding the byte 0xff.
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
