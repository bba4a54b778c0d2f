#include "core/database/replacement.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/schema.hpp"
#include "core/log.hpp"

namespace larkspindle::db {

namespace {

namespace fs = std::filesystem;

const log::Logger logger{"larkspindle_core::database::replacement"};

// How long the target's pool may take to get its borrowed connections back before a replacement.
constexpr std::chrono::milliseconds kPlacingWait{5'000};
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

Error io_error(std::string_view what, const std::string& path, int error_number) {
  return Error(IoError{std::error_code(error_number, std::generic_category()),
                       fmt::format("{} {}: {}", what, path, std::generic_category().message(error_number))});
}

Error refused(std::string text) {
  return Error(IoError{std::make_error_code(std::errc::device_or_resource_busy), std::move(text)});
}

Result<void> sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error("cannot open", path, errno));
  const int synced = ::fsync(fd);
  const int error_number = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(io_error("cannot sync", path, error_number));
  return {};
}

// The target with nothing else open on it: its pool's connections closed and lending none, and one
// connection holding the file's exclusive lock in rollback mode (leaving WAL mode needs every other
// connection gone, in any process, and removes the WAL and shared-memory files). Destroyed in
// reverse order: the lock goes, then the pool lends again.
struct HeldAlone {
  ClosedPool closed;
  std::unique_ptr<Connection> conn;
};

// The target held alone, when it holds no row and no schema object outside `schema`.
Result<bool> replaceable(Connection& conn, const std::vector<std::string>& schema) {
  if (!LS_TRY(holds_no_rows(conn))) return false;
  const auto own = LS_TRY(schema_objects(conn));
  return std::includes(schema.begin(), schema.end(), own.begin(), own.end());
}

Result<std::optional<HeldAlone>> hold_if_replaceable(const Database& target, const std::vector<std::string>& schema,
                                                     std::chrono::milliseconds wait) {
  // First through the pool, which a target that holds something then keeps as it is.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!LS_TRY(replaceable(*LS_TRY(target.pool().get_before(deadline)), schema))) return std::optional<HeldAlone>();
  auto closed = target.pool().close_connections(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  if (!closed) return std::optional<HeldAlone>();
  HeldAlone held{std::move(*closed), LS_TRY(Connection::open(target.path(), kOpenFlags))};
  LS_TRY(held.conn->execute_batch("PRAGMA busy_timeout=0"));
  const auto mode = held.conn->query_value<std::string>("PRAGMA journal_mode=DELETE");
  if (!mode || *mode != "delete") return std::optional<HeldAlone>();
  if (!held.conn->execute_batch("BEGIN EXCLUSIVE")) return std::optional<HeldAlone>();
  if (!LS_TRY(replaceable(*held.conn, schema))) return std::optional<HeldAlone>();  // written meanwhile
  return std::optional<HeldAlone>(std::move(held));
}

// True for a path SQLite takes as something else than a file's name, and for a link, which a
// rename would replace rather than the file it points to.
bool names_no_plain_file(std::string_view path) {
  std::error_code ec;
  return !names_a_file(path) || fs::is_symlink(fs::path(path), ec);
}

std::string building_path(const Database& target) { return target.path() + std::string(kBuildingSuffix); }

// The new file (created when `create`), opened and locked against other builds; -1 when another
// build holds it, or when it does not exist and is not to be created.
int lock_building_file(const std::string& path, bool create) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return -1;
  // A build that ended between the open and the lock may have renamed the file over its target:
  // the lock then holds the target, which is no new file to empty.
  struct stat opened {};
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Empties the locked file: what a dead build left is not a database to open.
void clear_building_file(const std::string& path, int fd) {
  for (const std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(fs::path(path + std::string(suffix)), ec);
  }
  if (::ftruncate(fd, 0) != 0) logger()->warn("{}", io_error("cannot empty", path, errno).message());
}

}  // namespace

Result<bool> holds_no_rows(Connection& conn) {
  const auto tables = LS_TRY(conn.query_map(
      "SELECT t.name FROM pragma_table_list AS t WHERE t.schema = 'main' AND t.type IN ('table', 'virtual') AND "
      "t.name NOT LIKE "
      "'sqlite\\_%' ESCAPE '\\' AND NOT EXISTS (SELECT 1 FROM pragma_table_list AS v WHERE v.schema = 'main' AND "
      "v.type = 'virtual' AND substr(t.name, 1, length(v.name) + 1) = v.name || '_')",
      [](Row row) { return row.get<std::string>(0); }));
  for (const std::string& table : tables) {
    const bool bookkeeping = table == "metadata";
    const auto sql =
        fmt::format("SELECT EXISTS (SELECT 1 FROM \"{}\"{})", table, bookkeeping ? " WHERE key <> ?1" : "");
    const auto any = bookkeeping ? LS_TRY(conn.query_value<std::int64_t>(sql, schema::kBulkLoadKey))
                                 : LS_TRY(conn.query_value<std::int64_t>(sql));
    if (any != 0) return false;
  }
  return true;
}

Result<std::vector<std::string>> schema_objects(Connection& conn) {
  auto objects =
      LS_TRY(conn.query_map("SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY 1",
                            [](Row row) { return row.get<std::string>(0); }));
  std::sort(objects.begin(), objects.end());
  return objects;
}

std::optional<Replacement> Replacement::begin(const Database& target) {
  if (names_no_plain_file(target.path())) return std::nullopt;
  std::string path = building_path(target);
  const int lock_fd = lock_building_file(path, true);
  if (lock_fd < 0) return std::nullopt;
  ConnectionPool::remove_from_cache(path);
  clear_building_file(path, lock_fd);
  DatabaseConfig config = target.config();
  config.path = path;
  config.journal_off = true;
  auto building = Database::open(config);
  Result<std::vector<std::string>> schema = building ? [&]() -> Result<std::vector<std::string>> {
    auto conn = LS_TRY(building->pool().get());
    return schema_objects(*conn);
  }()
      : std::unexpected(building.error());
  // Nothing may be borrowed from the target's pool: a connection in use now could still be in use
  // at the rename.
  auto held = schema ? hold_if_replaceable(target, *schema, std::chrono::milliseconds{0})
                     : Result<std::optional<HeldAlone>>(std::unexpected(schema.error()));
  // Back in WAL mode, where a connection opened on the target during the build keeps its lock, and
  // so keeps the new file from being put in place under it.
  if (held && *held)
    if (auto back = (*held)->conn->execute_batch("COMMIT; PRAGMA journal_mode=WAL"); !back)
      held = std::unexpected(back.error());
  if (!held || !*held) {
    if (!held) logger()->debug("Not building beside {}: {}", target.path(), held.error().message());
    if (building) building = std::unexpected(Error::generic("not used"));  // closes it before the removal
    ConnectionPool::remove_from_cache(path);
    std::error_code ec;
    fs::remove(path, ec);
    ::close(lock_fd);
    return std::nullopt;
  }
  held->reset();
  return Replacement(target, std::move(*building), std::move(path), lock_fd, std::move(*schema));
}

void Replacement::remove_leftover(const Database& target) {
  if (names_no_plain_file(target.path())) return;
  // A build holds its lock from before the file has content until the file is renamed or removed,
  // so a file that can be locked has no builder; one that is gone was put in place meanwhile.
  const std::string path = building_path(target);
  const int fd = lock_building_file(path, false);
  if (fd < 0) return;
  logger()->info("Removing {}, left by a build that did not finish", path);
  clear_building_file(path, fd);
  std::error_code ec;
  fs::remove(path, ec);
  ::close(fd);
}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_)),
      building_(std::exchange(other.building_, std::nullopt)),
      path_(std::move(other.path_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      schema_(std::move(other.schema_)),
      placed_(std::exchange(other.placed_, true)) {}

Replacement::~Replacement() {
  if (!placed_) remove_new_file();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Replacement::remove_new_file() {
  if (building_) {
    const auto closed = building_->pool().close_connections(std::chrono::milliseconds{0});
    if (!closed) logger()->warn("A connection on {} is still in use; removing the file under it", path_);
  }
  building_.reset();
  ConnectionPool::remove_from_cache(path_);
  clear_building_file(path_, lock_fd_);
  std::error_code ec;
  fs::remove(path_, ec);
}

void Replacement::start_writeback() const {
  if (lock_fd_ >= 0) (void)::sync_file_range(lock_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<void> Replacement::put_in_place() {
  if (placed_ || !building_) return std::unexpected(refused(fmt::format("{} was put in place already", path_)));
  {
    // Left closed: nothing may open the new file again under its old name.
    const auto closed = building_->pool().close_connections(std::chrono::milliseconds{0});
    if (!closed) return std::unexpected(refused(fmt::format("a connection on {} is still in use", path_)));
    ConnectionPool::remove_from_cache(path_);
    building_.reset();
    auto conn = LS_TRY(Connection::open(path_, kOpenFlags));
    // Closing the only connection checkpoints the (empty) WAL and removes it.
    const auto mode = LS_TRY(conn->query_value<std::string>("PRAGMA journal_mode=WAL"));
    if (mode != "wal") return std::unexpected(refused(fmt::format("{} did not go into WAL mode", path_)));
  }
  LS_TRY(sync_path(path_, O_RDONLY));
  auto held = LS_TRY(hold_if_replaceable(target_, schema_, kPlacingWait));
  if (!held) return std::unexpected(refused(fmt::format("{} is in use or no longer empty", target_.path())));
  if (std::rename(path_.c_str(), target_.path().c_str()) != 0)
    return std::unexpected(io_error("cannot rename onto", target_.path(), errno));
  placed_ = true;
  const fs::path folder = fs::absolute(fs::path(target_.path())).parent_path();
  if (auto synced = sync_path(folder.string(), O_RDONLY | O_DIRECTORY); !synced)
    logger()->warn("{}", synced.error().message());
  return {};
}

}  // namespace larkspindle::db
