/*
 * Decides whether a compile database covers a file for servers whose program name begins with
 * clangd, and makes up for a missing one. One upward search serves both uses: with_fallback_flags
 * adjusts a configuration before the server starts, and missing_compile_database words a notice
 * for an answer about a file. Both take the include folder from the same helper.
 */
#include "lsp/bridge/compile_database.hpp"

#include <fmt/format.h>

#include <system_error>

namespace larkspindle::lsp {
namespace fs = std::filesystem;

namespace {

// The include folder given as a fallback flag, when the root has one: absolute, as clangd reads a
// relative -I from the folder of each file.
std::optional<fs::path> plain_include_folder(const fs::path& root) {
  std::error_code ec;
  const auto folder = fs::absolute(root / "include", ec).lexically_normal();
  if (!ec && fs::is_directory(folder, ec)) return folder;
  return std::nullopt;
}

}  // namespace

// Only the last path part is compared, and by prefix, so /usr/bin/clangd-15 counts as well.
bool reads_compile_database(const LspServerConfig& server) {
  return fs::path(server.command).filename().string().starts_with("clangd");
}

std::optional<fs::path> compile_database_above(const fs::path& start) {
  std::error_code ec;
  const auto absolute = fs::absolute(start, ec).lexically_normal();
  if (ec) return std::nullopt;
  // A nearer folder wins over a farther one. From /a/b the walk tries /a/b, /a and /, and stops
  // there because the root is its own parent.
  for (auto folder = absolute;; folder = folder.parent_path()) {
    for (const auto* name : {"compile_commands.json", "build/compile_commands.json", "compile_flags.txt"}) {
      if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
    if (folder == folder.parent_path()) return std::nullopt;
  }
}

LspServerConfig with_fallback_flags(LspServerConfig server, const fs::path& root) {
  if (!reads_compile_database(server) || compile_database_above(root)) return server;
  const auto include = plain_include_folder(root);
  if (!include) return server;
  auto options = server.initialization_options.value_or(nlohmann::json::object());
  // Options that are not an object cannot take the key, and configured fallbackFlags are left
  // alone.
  if (!options.is_object() || options.contains("fallbackFlags")) return server;
  options["fallbackFlags"] = nlohmann::json::array({"-I" + include->string()});
  server.initialization_options = std::move(options);
  return server;
}

std::optional<std::string> missing_compile_database(const LspServerConfig& server, const fs::path& file,
                                                    const fs::path& root) {
  std::error_code ec;
  const auto folder = fs::absolute(file, ec).lexically_normal().parent_path();
  // The search starts at the file's folder, not the root: a database in /p/sub silences the notice
  // for /p/sub/a.cpp even when /p has none.
  if (!reads_compile_database(server) || ec || compile_database_above(folder)) return std::nullopt;
  const auto include = plain_include_folder(root);
  return fmt::format(
      "No compile_commands.json or compile_flags.txt for {}: {} reads it with default flags{}, so names may resolve "
      "to headers installed on this machine rather than the project's.",
      file.string(), fs::path(server.command).filename().string(),
      include ? fmt::format(" and -I{}", include->string()) : std::string());
}

}  // namespace larkspindle::lsp
