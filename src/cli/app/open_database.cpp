#include "cli/app/open_database.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "cli/app/paths.hpp"

namespace larkspindle::cli {

namespace {

// The page cache of a process that runs one command and ends. Such a process reads most pages
// once, so the adaptive cache (up to 50 MiB) only lands each page in fresh memory, a page fault per
// page and most of a name search's time on a large index; a small one recycles its buffers.
constexpr std::int32_t kOneCommandCacheSize = -2048;  // PRAGMA cache_size form: 2 MiB

}  // namespace

Result<db::Database> open_database(const std::filesystem::path& path, DatabaseAccess access, DatabaseUse use) {
  db::DatabaseConfig config;
  config.path = path_text(path);
  if (use == DatabaseUse::one_command) config.cache_size = kOneCommandCacheSize;
  config.allow_read_only = access == DatabaseAccess::read;
  return db::Database::open(std::move(config));
}

std::string missing_database_message(const std::filesystem::path& database) {
  return fmt::format("No database found at '{}'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n",
                     database.string());
}

void require_existing_database(const std::filesystem::path& database) {
  struct stat info {};
  if (::stat(database.c_str(), &info) == 0) return;
  // Ends without unwinding, as the top-level error report does.
  std::fflush(stdout);
  std::fputs(missing_database_message(database).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace larkspindle::cli
