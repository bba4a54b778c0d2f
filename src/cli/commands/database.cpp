#include "cli/commands/database.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "cli/app/open_database.hpp"
#include "cli/app/paths.hpp"
#include "cli/commands/console.hpp"
#include "core/database/connection.hpp"
#include "core/database/damage_verdict.hpp"
#include "core/database/sqlite.hpp"
#include "core/log.hpp"
#include "core/pipeline/run_lock.hpp"
#include "core/utils/process_identity.hpp"

namespace larkspindle::cli::commands::database {

namespace fs = std::filesystem;

namespace {

const log::Logger logger{"larkspindle::commands::database"};

std::string os_error(int err) { return IoError::from_errno(err).message(); }

constexpr std::string_view kCleanupLockFailed =
    "Failed to acquire cleanup lock; another process may be using the database";

// The "db.lock" file beside the database, locked exclusively while this lives. Dropping it unlocks
// and closes the file but leaves it on disk; remove() deletes it first.
class CleanupLock {
 public:
  static CliResult<CleanupLock> acquire(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // No lock file means no lock to contend for: the cause is the folder (missing, not writable).
    if (fd < 0) {
      return std::unexpected(CliError(fmt::format("Failed to open lock file {}", file.string()), {os_error(errno)}));
    }
    CleanupLock lock(file, fd);
    int rc = 0;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      return std::unexpected(
          CliError(std::string(kCleanupLockFailed),
                   {"Failed to acquire advisory lock; another process may be using the database", os_error(errno)}));
    }
    return lock;
  }
  CleanupLock(CleanupLock&& other) noexcept : file_(std::move(other.file_)), fd_(std::exchange(other.fd_, -1)) {}
  CleanupLock& operator=(CleanupLock&&) = delete;
  ~CleanupLock() { release(); }

  void remove() {
    release();
    std::error_code ignored;
    fs::remove(file_, ignored);
  }

 private:
  CleanupLock(fs::path file, int fd) : file_(std::move(file)), fd_(fd) {}
  void release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
  fs::path file_;
  int fd_;
};

// The refusal of a database another process holds open: which process, and how to stop it.
CliError held_open(const fs::path& database) {
  const auto holders = utils::processes_holding(database);
  if (holders.empty()) {
    return CliError(fmt::format("Database {} is in use by another process (a running watch, mcp or embed daemon); "
                                "stop it and run clean again",
                                database.string()));
  }
  std::vector<std::string> named;
  std::vector<std::string> pids;
  for (const auto& holder : holders) {
    named.push_back(fmt::format("{} (pid {})", holder.command, holder.pid));
    pids.push_back(std::to_string(holder.pid));
  }
  const bool one = holders.size() == 1;
  return CliError(fmt::format("Database {} is held open by {}: {}. Stop {} and run clean again (an MCP server stops "
                              "with the client that started it; `kill {}` stops {} at once)",
                              database.string(), one ? "a running process" : "running processes",
                              fmt::join(named, ", "), one ? "it" : "them", fmt::join(pids, " "), one ? "it" : "them"));
}

// An exclusive SQLite lock on the database file itself. Every connection of a running `watch`,
// `mcp` or embedding daemon holds a shared lock on the file while it is open (write-ahead logging),
// so the lock is granted only when no other process has the database open. Without it, clean
// would move a file that another process goes on writing, and its writes would be lost.
class DatabaseLock {
 public:
  // Holds nothing when there is nothing to lock (no file) or SQLite cannot read it (not a
  // database: it is removed all the same); an error when another process holds the database.
  static CliResult<DatabaseLock> acquire(const fs::path& database) {
    std::error_code ec;
    if (!fs::is_regular_file(database, ec)) return DatabaseLock(nullptr);
    auto conn = db::Connection::open(database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return DatabaseLock(nullptr);
    // No busy time-out: a held lock is an answer, not something to wait for.
    sqlite3_busy_timeout((*conn)->handle(), 0);
    auto locked =
        (*conn)->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master;");
    if (!locked) {
      const auto* sqlite = locked.error().as_sqlite();
      const int primary = sqlite ? (sqlite->code & 0xff) : 0;
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return std::unexpected(held_open(database));
      logger()->debug("Removing {} without a database lock: {}", database.string(), locked.error().message());
      return DatabaseLock(nullptr);
    }
    return DatabaseLock(std::move(*conn));
  }

  void release() { conn_.reset(); }

 private:
  explicit DatabaseLock(std::unique_ptr<db::Connection> conn) : conn_(std::move(conn)) {}
  std::unique_ptr<db::Connection> conn_;
};

// A new ".tmpXXXXXX" folder, removed with its contents when this is dropped.
class TrashFolder {
 public:
  static CliResult<TrashFolder> create(const fs::path& parent, const fs::path& shown_parent) {
    std::string pattern = (parent / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(
          CliError(fmt::format("Failed to create temporary directory in {} for atomic cleanup", shown_parent.string()),
                   {os_error(errno)}));
    }
    return TrashFolder(fs::path(pattern));
  }
  TrashFolder(TrashFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TrashFolder& operator=(TrashFolder&&) = delete;
  ~TrashFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TrashFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

}  // namespace

CliResult<void> status(const std::optional<fs::path>& project, const db::Database& database) {
  LS_TRY(validate_path(database.path(), kAnyPath));
  if (project) LS_TRY(validate_path(*project, kExistingDirectory));
  const auto counts = LS_TRY(lift(database.get_stats()));
  fmt::print("{}", title_block(project ? "Database Statistics" : "Database Status"));
  if (project) fmt::print("\n📁 Project: {}\n", project->string());
  fmt::print("📁 Database: {}\n", database.path());
  fmt::print("\n📊 Statistics:\n");
  fmt::print("  • Total files: {}\n  • Total entities: {}\n  • Total relationships: {}\n", counts.files,
             counts.entities, counts.relationships);
  std::fflush(stdout);
  return {};
}

CliResult<void> stats(const fs::path& database) {
  // A reader: a path that names no database is reported, not made into an empty one.
  require_existing_database(database);
  const auto opened = LS_TRY(with_context(open_database(database, DatabaseAccess::read), "Failed to open database"));
  const auto counts = LS_TRY(with_context(opened.get_stats(), "Failed to query stats"));
  fmt::print("{{\"files\":{},\"entities\":{},\"relationships\":{}}}\n", counts.files, counts.entities,
             counts.relationships);
  std::fflush(stdout);
  return {};
}

CliResult<void> clean(const fs::path& database) {
  LS_TRY(validate_path(database, kAnyPath));
  db::ConnectionPool::remove_from_cache(path_text(database));

  fs::path lock_file = database;
  lock_file.replace_extension("db.lock");
  auto cleanup_lock = LS_TRY(CleanupLock::acquire(lock_file));
  auto database_lock = LS_TRY(DatabaseLock::acquire(database));

  fs::path folder = database.parent_path();
  if (folder.empty()) folder = ".";
  fs::path absolute_folder = folder;
  if (folder.is_relative()) {
    std::error_code ec;
    absolute_folder = fs::current_path(ec) / folder;
  }
  auto trash = LS_TRY(TrashFolder::create(absolute_folder, folder));

  std::error_code ec;
  const bool had_database = fs::exists(database, ec);
  bool had_sidecar = false;
  if (had_database) {
    const fs::path target = trash.path() / "trash.db";
    if (::rename(database.c_str(), target.c_str()) != 0) {
      return std::unexpected(
          CliError(fmt::format("Failed to move database to trash at {}", target.string()), {os_error(errno)}));
    }
  }
  for (const std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path sidecar = with_suffix(database, suffix);
    if (!fs::exists(sidecar, ec)) continue;
    const fs::path target = with_suffix(trash.path() / "trash.db", suffix);
    if (::rename(sidecar.c_str(), target.c_str()) != 0) {
      logger()->warn("Failed to remove {}: {}", sidecar.string(), os_error(errno));
    } else {
      had_sidecar = true;
    }
  }

  // The verdict on the file goes with it: the next file at the path starts sound. So does the lock
  // of its indexing runs, which none holds now that no process has the database open.
  fs::remove(db::damage_mark_path(path_text(database)), ec);
  if (auto removed = pipeline::RunLock::remove_file(path_text(database)); !removed || !*removed)
    logger()->warn("The indexing lock beside {} stays: {}", database.string(),
                   removed ? "an indexing run holds it" : removed.error().message());
  database_lock.release();
  cleanup_lock.remove();
  if (had_database) {
    fmt::print("✅ Database cleared successfully\n");
  } else if (had_sidecar) {
    fmt::print("✅ No database at {}; its leftover -wal/-shm files were removed\n", database.string());
  } else {
    fmt::print("Nothing to clean: no database at {}\n", database.string());
  }
  std::fflush(stdout);
  return {};
}

}  // namespace larkspindle::cli::commands::database
