#include "cli/app/open_database.hpp"

#include <sqlite3.h>

#include "cli/app/paths.hpp"
#include "core/database/sqlite.hpp"

namespace larkspindle::cli {

namespace {

// The page cache of a process that runs one command and ends. Such a process reads most pages
// once, so the adaptive cache (up to 50 MiB) only lands each page in fresh memory, a page fault per
// page and most of a name search's time on a large index; a small one recycles its buffers.
constexpr std::int32_t kOneCommandCacheSize = -2048;  // PRAGMA cache_size form: 2 MiB

bool is_permanent(int code) {
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

// One connection doing what every pooled connection does first: read the header and switch to
// write-ahead logging, which needs the folder to be writable.
Result<void> probe(const std::string& path) {
  auto conn = LS_TRY(db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(conn->handle(), 5000);
  return conn->execute_batch("PRAGMA schema_version; PRAGMA journal_mode = WAL;");
}

}  // namespace

Result<db::Database> open_database(const std::filesystem::path& path, DatabaseUse use) {
  db::DatabaseConfig config;
  config.path = path_text(path);
  if (use == DatabaseUse::one_command) config.cache_size = kOneCommandCacheSize;
  if (auto probed = probe(config.path); !probed) {
    const auto* sqlite = probed.error().as_sqlite();
    if (sqlite && is_permanent(sqlite->code)) return std::unexpected(std::move(probed).error());
  }
  return db::Database::open(std::move(config));
}

}  // namespace larkspindle::cli
