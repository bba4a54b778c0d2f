// The connection pool: at most one pool per database file and process, shared through POOL_CACHE,
// a process-wide map keyed by the file's canonical path. Every connection of every pool is prepared
// the same way: sqlite-vec registered when it could be loaded (once per process, through SQLite's
// automatic extensions), six pragmas set, and the scalar SQL function regexp(pattern, text)
// registered (RE2).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/sqlite.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// The pool's settings. Only tests change the time-outs and lifetimes.
struct PoolSettings {
  std::uint32_t max_size = 16;                           // most connections open at once (each opened when needed)
  std::chrono::milliseconds connection_timeout{30'000};  // wait at creation and at each check-out
  std::chrono::milliseconds max_lifetime{30 * 60'000};   // a connection older than this is replaced
  std::chrono::milliseconds idle_timeout{10 * 60'000};   // one unused this long is replaced
  std::int32_t cache_size = 0;                           // PRAGMA cache_size of every connection
  // No journal and no syncs, for a file built beside its target that only a complete build puts in
  // its place: a rollback then leaves the file undefined, and so does a crash.
  bool journal_off = false;
  // A file this process may read but not write (or whose folder it may not write) opens for
  // reading, every connection read-only; otherwise such a file fails the open. Fixed by the first open.
  bool allow_read_only = false;
};

namespace detail {
class PoolState;
}

// A connection borrowed from a pool; it goes back when this is dropped. A connection still inside
// a transaction when it comes back is rolled back first; one that found the disk full then empties
// the write-ahead log. Statements and transactions made on it must end before it goes back.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point created);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection& connection() const { return *conn_; }

 private:
  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_;
};

// While held, the pool has no connection open and lends none: borrowers wait for it to go (within
// their time-out), then get connections opened anew on the file the path names by then.
class ClosedPool {
 public:
  explicit ClosedPool(std::shared_ptr<detail::PoolState> pool) : pool_(std::move(pool)) {}
  ClosedPool(ClosedPool&&) noexcept = default;
  ClosedPool& operator=(ClosedPool&&) noexcept = delete;
  ~ClosedPool();

 private:
  std::shared_ptr<detail::PoolState> pool_;
};

// A cloneable handle of one pool of connections to one database file. Clones share the pool; the
// pool closes its connections when the last handle (and the last borrowed connection) goes away.
class ConnectionPool {
 public:
  // The pool of the file at `path`, created (and cached) when POOL_CACHE has none under the path's
  // key; a cached pool keeps the size it was created with. A `max_size` of 0 is taken as 1.
  // Creating it fails at once with SQLite's error when the file cannot be opened for a lasting cause
  // (no such folder, no permission, not a database, a failing disk); only a lock held by another
  // connection is waited out, up to the connection time-out.
  static Result<ConnectionPool> open(std::string_view path, std::uint32_t max_size);
  // As open(path, max_size) with explicit settings (the cache size is computed when left 0).
  static Result<ConnectionPool> open(std::string_view path, PoolSettings settings);

  // Borrows one connection, waiting up to the connection time-out for a free one; fails with
  // Error::connection_pool("timed out waiting for connection[: last connection failure]").
  Result<PooledConnection> get() const;
  // As get(), giving up at `deadline` when that comes before the connection time-out.
  Result<PooledConnection> get_before(std::chrono::steady_clock::time_point deadline) const;

  // Waits up to `wait` for every borrowed connection to come back, then closes them all (for the
  // file to be replaced); none when some are still out, or when another holder closed the pool.
  std::optional<ClosedPool> close_connections(std::chrono::milliseconds wait) const;

  // When the path names another file than the one the connections opened (another process
  // rebuilt it), closes them, waiting up to `wait` for borrowed ones to come back, and moves the
  // pool onto that file. `prepare` runs first, on a connection of its own to it (its schema), so
  // that no borrower meets the file before it is ready. True when the pool moved; false when the
  // path still names its file, or names none (nothing is made there; writes to the file the pool
  // has open are refused, begin_write_transaction). Fails when connections stayed out (the pool
  // stays where it was) or with `prepare`'s error (the pool has moved all the same).
  Result<bool> follow_path(std::chrono::milliseconds wait,
                           const std::function<Result<void>(Connection&)>& prepare) const;

  // Drops POOL_CACHE's entries for `path` (under its key and under the text as passed) so the next
  // open builds a fresh pool. Holders keep their pool. Never fails.
  static void remove_from_cache(std::string_view path);

  // The file as it was passed when the pool was built.
  const std::string& path() const;
  std::uint32_t max_size() const;
  // Whether the pool's connections are read-only (PoolSettings::allow_read_only).
  bool read_only() const;
  // SQLite's message of the first damage (a malformed file, one that is no database) that a
  // statement on the file met, in this process or in another (DamageVerdict, damage_verdict.hpp); none so
  // far. Every write transaction begun on the pool's connections afterwards fails with it.
  std::optional<std::string> damage_seen() const;
  // Records damage a check of the file found (SQLite's message for it), as a failing statement does.
  void note_damage(std::string_view message) const;
  // The file was found sound: no process refuses it any longer for damage seen before.
  void clear_damage() const;
  // Whether the path still names the file the connections opened (the same device and inode):
  // false once it was removed, or replaced by another file other than through close_connections.
  // Always true for a path SQLite takes as no file's name.
  bool file_in_place() const;
  bool same_pool(const ConnectionPool& other) const { return state_ == other.state_; }

 private:
  explicit ConnectionPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PoolState> state_;
};

// The per-connection page-cache size (PRAGMA cache_size form, negative = KiB) from total RAM:
// up to 4096 MiB -5120, up to 8192 MiB -10240, up to 16384 MiB -20480, else -51200.
std::int32_t adaptive_cache_size();
std::int32_t adaptive_cache_size_for(std::uint64_t total_mib);

// POOL_CACHE's key of a path: its canonical form when it resolves (invalid UTF-8 replaced by
// U+FFFD), else the text exactly as passed.
std::string pool_key(std::string_view path);

// Why vector search is unavailable in this process: sqlite-vec could not be loaded from vec0.so
// beside the executable ("the sqlite-vec extension could not be loaded from vec0.so beside the
// program, {path} ({why})"); none when it loaded.
std::optional<std::string> sqlite_vec_unavailable();

// The entry point given to sqlite3_auto_extension: runs sqlite-vec's own initialisation on a new
// connection and always reports success.
extern "C" int sqlite_vec_auto_extension(sqlite3* db, char** error_message, const sqlite3_api_routines* api);

}  // namespace larkspindle::db
