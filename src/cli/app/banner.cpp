/*
 * Fills a fixed frame with the program's version.
 */
#include "cli/app/banner.hpp"

#include <fmt/core.h>

namespace larkspindle::cli {

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

std::string banner_text() {
  // Each row fills these 59 columns, 20+13+26 and 11+31+17; a version longer than 26 characters
  // pushes the right border out.
  const std::string rule = repeat("═", 59);
  return fmt::format("\n╔{0}╗\n║{1:20}LARKSPINDLE v{2:<26}║\n║{1:11}Advanced Code Analysis Platform{1:17}║\n╚{0}╝\n\n",
                     rule, "", LARKSPINDLE_VERSION);
}

}  // namespace larkspindle::cli
