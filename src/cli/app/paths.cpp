#include "cli/app/paths.hpp"

#include <system_error>

#include "core/utils/utf8.hpp"

namespace larkspindle::cli {

namespace fs = std::filesystem;

// Settles which database file and project folder a command uses, and passes path checks and text
// repair on to the core.
fs::path project_database(const Cli& cli) { return cli.database.value_or(fs::path("larkspindle.db")); }

fs::path default_project_path(const std::optional<fs::path>& path) {
  if (path) return *path;
  // With the error code, a working directory that cannot be read gives "." instead of an
  // exception.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

CliResult<fs::path> validate_path(const fs::path& path, const utils::PathValidationOptions& options) {
  return lift(utils::validate_file_path(path, std::nullopt, options));
}

std::string path_text(const fs::path& path) { return utils::to_valid_utf8(path.native()); }

}  // namespace larkspindle::cli
