// Project markers: whether a folder, or a folder tree down to a depth, holds one of a server's
// markers. Nothing here fails: what cannot be read holds no marker, except a folder that a glob
// expansion cannot list, which counts as a hit.
#include <system_error>

#include "lsp/config/config.hpp"
#include "lsp/config/glob.hpp"

namespace larkspindle::lsp {

bool ServerHeuristics::is_applicable(const std::filesystem::path& dir) const {
  for (const auto& marker : markers) {
    if (glob::is_pattern(marker)) {
      if (glob::yields_any(dir.string() + "/" + marker).value_or(false)) return true;
    } else {
      std::error_code ec;
      if (std::filesystem::exists(dir / marker, ec)) return true;
    }
  }
  return false;
}

bool ServerHeuristics::find_any_marker_recursive(const std::filesystem::path& dir, std::uint64_t depth) const {
  if (depth == 0) return false;
  if (is_applicable(dir)) return true;
  if (depth == 1) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec || status.type() != std::filesystem::file_type::directory) continue;
    if (find_any_marker_recursive(it->path(), depth - 1)) return true;
  }
  return false;
}

}  // namespace larkspindle::lsp
