#include "core/database/connection.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/database/damage_verdict.hpp"
#include "core/database/file_identity.hpp"
#include "core/database/journal_vfs.hpp"
#include "core/log.hpp"
#include "core/utils/runtime_paths.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::db {

namespace {

const log::Logger logger{"larkspindle_core::database::connection"};

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long a failed connection attempt waits before the next one while a caller is still waiting.
constexpr std::chrono::milliseconds kRetryPause{100};

// ---- sqlite-vec ----

using VecInit = int (*)(sqlite3*, char**, const sqlite3_api_routines*);

// sqlite-vec as loaded once from vec0.so beside the executable: its entry point, or why there is
// none. Everything but vector search works without it.
struct VecExtension {
  VecInit entry = nullptr;
  std::string missing;
};

const VecExtension& vec_extension() {
  static const VecExtension loaded = [] {
    const auto path = utils::vec0_extension_path();
    const auto unavailable = [&](std::string_view why) {
      // The file is named twice: an error report hides the path, never the name beside the program.
      return VecExtension{nullptr, fmt::format("the sqlite-vec extension could not be loaded from vec0.so beside the "
                                               "program, {} ({})",
                                               path.string(), why)};
    };
    // Never closed: every connection of the process may use the extension.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror() names the file first; it is named once.
      std::string_view why = dlerror();
      if (const auto named = path.string() + ": "; why.starts_with(named)) why.remove_prefix(named.size());
      return unavailable(why);
    }
    auto* entry_point = reinterpret_cast<VecInit>(dlsym(handle, "sqlite3_vec_init"));
    if (entry_point == nullptr) return unavailable("it has no sqlite3_vec_init");
    return VecExtension{entry_point, {}};
  }();
  return loaded;
}

// SQLITE_VEC_INIT: the registration runs once per process; concurrent first callers wait for it.
void register_sqlite_vec_once() {
  static std::once_flag SQLITE_VEC_INIT;
  std::call_once(SQLITE_VEC_INIT, [] {
    (void)vec_extension();
    const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&sqlite_vec_auto_extension));
    if (rc != SQLITE_OK) {
      logger()->error("sqlite3_auto_extension failed with error code {}; sqlite-vec extension will not be available",
                      rc);
    } else {
      logger()->info("sqlite-vec extension auto-extension registered successfully");
    }
  });
}

// Process-wide settings, made once before the first connection (SQLite takes them only before its
// first use): no bulk allocation of page-cache lines per connection. Making one wrote a header into
// each of its 20 lines, a page fault per 4 KiB of memory a one-command process never reads a page
// into; the lines are allocated one by one as pages are read. And statement journals held in
// memory up to kStatementJournalSpillBytes, which the journal VFS makes safe to spill.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalSpillBytes);
    install_journal_vfs();
  });
}

// ---- regexp(pattern, text) ----

void regexp_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    const int type = sqlite3_value_type(argv[i]);
    if (type != SQLITE_TEXT) {
      const auto message = fmt::format("Invalid function parameter type {} at index {}", type_name(type), i);
      sqlite3_result_error(ctx, message.c_str(), -1);
      return;
    }
  }
  const auto text_of = [&](int i) {
    return std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(argv[i])),
                            static_cast<std::size_t>(sqlite3_value_bytes(argv[i])));
  };
  const auto* cached = static_cast<const RE2*>(sqlite3_get_auxdata(ctx, 0));
  if (cached != nullptr) {
    sqlite3_result_int(ctx, RE2::PartialMatch(text_of(1), *cached) ? 1 : 0);
    return;
  }
  auto compiled = std::make_unique<RE2>(text_of(0), RE2::Quiet);
  if (!compiled->ok()) {
    const auto message = fmt::format("invalid regexp: {}", compiled->error());
    sqlite3_result_error(ctx, message.c_str(), -1);
    return;
  }
  sqlite3_result_int(ctx, RE2::PartialMatch(text_of(1), *compiled) ? 1 : 0);
  // SQLite may drop the auxiliary data at once, so the expression is not touched after this.
  sqlite3_set_auxdata(ctx, 0, compiled.release(), [](void* p) { std::unique_ptr<RE2>(static_cast<RE2*>(p)); });
}

// Per-connection initialisation: the six pragmas, then regexp. A read-only connection leaves the
// journal as the file has it: changing it is a write.
Result<void> initialize_connection(Connection& conn, const PoolSettings& settings, bool read_only) {
  if (read_only) {
    LS_TRY(conn.execute_batch(
        fmt::format("PRAGMA busy_timeout=5000; PRAGMA cache_size={}; PRAGMA temp_store=FILE; PRAGMA foreign_keys=ON;",
                    settings.cache_size)));
  } else {
    LS_TRY(conn.execute_batch(fmt::format(
        "PRAGMA busy_timeout=5000;\n                 PRAGMA journal_mode={};\n                 "
        "PRAGMA synchronous={};\n                 PRAGMA cache_size={};\n                 "
        "PRAGMA temp_store=FILE;\n                 PRAGMA foreign_keys=ON;",
        settings.journal_off ? "OFF" : "WAL", settings.journal_off ? "OFF" : "NORMAL", settings.cache_size)));
  }
  const int rc = sqlite3_create_function_v2(conn.handle(), "regexp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            &regexp_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(Error(conn.error(rc)));
  return {};
}

int primary_code(const Error& error) {
  const auto* sqlite = error.as_sqlite();
  return sqlite ? sqlite->code & 0xff : 0;
}

// Failures worth another attempt: another connection holds a lock for a moment. Any other cause
// (no such folder, no permission, not a database, a full or failing disk) stays while one waits.
bool is_transient(const Error& error) {
  const int code = primary_code(error);
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_PROTOCOL;
}

// Whether `error` may come from lacking write access to the file or to its folder (where the
// journal, the write-ahead log and its index live).
bool may_lack_write_access(const Error& error) {
  const int code = primary_code(error);
  return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM;
}

Error readonly_error() { return Error(SqliteError{SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)}); }

// After a write that found the disk full, rolled back: the write-ahead log keeps what the write got
// out, often all the room the disk had, and a reader that must rebuild the log's index (the first
// after this process) then finds none and fails with a disk I/O error. Copying the committed pages
// into the file and emptying the log gives the room back.
void empty_write_ahead_log(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  auto row = stmt ? stmt->step() : Result<bool>(std::unexpected(stmt.error()));
  if (!row) {
    logger()->warn("Could not empty the write-ahead log after a full disk: {}", sqlite_text(row.error()));
  } else if (*row && stmt->row().get<std::int64_t>(0).value_or(0) != 0) {
    logger()->warn("Could not empty the write-ahead log after a full disk: other connections are reading");
  }
}

bool is_read_only(Connection& conn) { return sqlite3_db_readonly(conn.handle(), "main") == 1; }

// The file as an immutable URI: read without the write-ahead-log index, which a folder one may not
// write cannot hold.
std::string immutable_uri(const std::string& path) {
  std::string out = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out + "?immutable=1";
}

// A read-only connection to `path`. A write-ahead-log file whose index cannot be made (the folder
// is not writable) is read as immutable, which is sound only while no log is there: a writer
// would have one.
Result<std::unique_ptr<Connection>> open_read_only(const std::string& path) {
  auto conn = LS_TRY(Connection::open(path, kReadOnlyFlags));
  auto probed = conn->execute_batch("PRAGMA schema_version;");
  if (probed) return conn;
  std::error_code ec;
  if (!may_lack_write_access(probed.error()) || std::filesystem::exists(path + "-wal", ec))
    return std::unexpected(std::move(probed).error());
  conn = LS_TRY(Connection::open(immutable_uri(path), kReadOnlyFlags));
  LS_TRY(conn->execute_batch("PRAGMA schema_version;"));
  return conn;
}

std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
  return out;
}

}  // namespace

extern "C" int sqlite_vec_auto_extension(sqlite3* db, char** error_message, const sqlite3_api_routines* api) {
  if (const auto init = vec_extension().entry) (void)init(db, error_message, api);
  return SQLITE_OK;
}

// ---- the pool ----

namespace detail {

class PoolState {
 public:
  using Clock = std::chrono::steady_clock;

  PoolState(std::string path, PoolSettings settings)
      : path_(std::move(path)), settings_(settings), damage_(std::make_shared<DamageVerdict>(path_)) {}

  const std::string& path() const { return path_; }
  const PoolSettings& settings() const { return settings_; }

  bool read_only() const { return read_only_; }

  DamageVerdict& damage() const { return *damage_; }

  bool file_in_place() {
    if (!names_a_file(path_)) return true;
    const auto now = file_identity_of(path_);
    const std::lock_guard lock(mutex_);
    return !opened_ || now == opened_;
  }

  // Opens the pool's first connection, so a file that cannot be opened fails the pool's creation:
  // at once with its cause, or after the connection time-out while another connection keeps it
  // locked. This connection also fixes whether the pool reads only. The others open when a
  // borrower first needs them: a one-shot command then pays for the one or two it uses, not for
  // max_size schema reads.
  Result<void> open_first() {
    const auto deadline = Clock::now() + settings_.connection_timeout;
    // A file this open makes is sound, whatever a mark beside the path says of one removed before.
    const bool made_here = names_a_file(path_) && !file_identity_of(path_);
    damage_->judge_file_at_path();
    while (true) {
      auto conn = open_one();
      if (!conn && settings_.allow_read_only && may_lack_write_access(conn.error())) {
        read_only_ = true;
        conn = open_one();
        if (!conn) read_only_ = false;
      }
      if (conn) {
        if (made_here) {
          damage_->judge_file_at_path();
          damage_->clear();
        }
        const std::lock_guard lock(mutex_);
        idle_.push_back({std::move(*conn), Clock::now(), Clock::now()});
        ++live_;
        opened_ = file_identity_of(path_);
        return {};
      }
      if (!is_transient(conn.error())) return std::unexpected(std::move(conn).error());
      if (Clock::now() >= deadline) return std::unexpected(timed_out());
      std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    }
  }

  Result<PooledConnection> get(const std::shared_ptr<PoolState>& self,
                               Clock::time_point give_up = Clock::time_point::max()) {
    const auto deadline = std::min(Clock::now() + settings_.connection_timeout, give_up);
    std::unique_lock lock(mutex_);
    while (true) {
      if (closed_) {
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && closed_) break;
        continue;
      }
      while (!idle_.empty()) {
        Idle entry = std::move(idle_.back());
        idle_.pop_back();
        const auto now = Clock::now();
        const bool expired =
            now - entry.created >= settings_.max_lifetime || now - entry.returned >= settings_.idle_timeout;
        // Test on check-out: an empty batch must run.
        if (expired || !entry.conn->execute_batch("")) {
          --live_;
          continue;
        }
        return PooledConnection(self, std::move(entry.conn), entry.created);
      }
      if (live_ < settings_.max_size) {
        ++live_;  // reserved while the connection opens outside the lock
        lock.unlock();
        auto conn = open_one();
        if (conn) return PooledConnection(self, std::move(*conn), Clock::now());
        lock.lock();
        --live_;
        cv_.notify_all();  // a closer may be waiting for this one
        // With no connection out to come back, waiting on a lasting cause only delays its report.
        if (live_ == 0 && !is_transient(conn.error())) return std::unexpected(std::move(conn).error());
        if (Clock::now() >= deadline) break;
        cv_.wait_until(lock, std::min(deadline, Clock::now() + kRetryPause));
        continue;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && live_ >= settings_.max_size)
        break;
    }
    return std::unexpected(timed_out_locked());
  }

  // Waits until no connection is out (one being opened counts as out), then closes the idle ones
  // and lends none until reopen().
  bool close_all(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return !closed_ && live_ == idle_.size(); })) return false;
    idle_.clear();
    live_ = 0;
    closed_ = true;
    return true;
  }

  void reopen() {
    damage_->judge_file_at_path();
    {
      const std::lock_guard lock(mutex_);
      closed_ = false;
      opened_ = file_identity_of(path_);
    }
    cv_.notify_all();
  }

  // Moves the pool onto the file the path names when that is not the one its connections opened
  // (ConnectionPool::follow_path).
  Result<bool> follow_path(Clock::time_point deadline, const std::function<Result<void>(Connection&)>& prepare) {
    if (!names_a_file(path_)) return false;
    const std::lock_guard one_at_a_time(following_);
    const auto now = file_identity_of(path_);
    {
      const std::lock_guard lock(mutex_);
      if (!now || now == opened_) return false;
    }
    if (!close_all(deadline)) {
      return std::unexpected(Error::connection_pool(fmt::format(
          "the database {} was replaced by another process while calls were using the file it was; try again "
          "once they have ended",
          path_)));
    }
    auto conn = open_one();
    Result<void> prepared = conn ? prepare(**conn) : Result<void>(std::unexpected(conn.error()));
    conn = std::unexpected(Error::generic("closed"));  // before the others may open
    reopen();
    if (!prepared) return std::unexpected(std::move(prepared).error());
    logger()->info("Another process put a new file at {}; using it from now on", path_);
    return true;
  }

  void give_back(std::unique_ptr<Connection> conn, Clock::time_point created) {
    if (!conn->is_autocommit()) {
      const auto rolled_back = conn->execute_batch("ROLLBACK");
      if (!rolled_back || !conn->is_autocommit()) {
        // Still inside its transaction: closing it is the rollback, and the next borrower gets a
        // new connection instead of someone else's uncommitted writes and write lock.
        logger()->warn("Closing a returned connection whose rollback failed: {}",
                       rolled_back ? "still in a transaction" : sqlite_text(rolled_back.error()));
        conn.reset();
        {
          const std::lock_guard lock(mutex_);
          --live_;
        }
        cv_.notify_all();
        return;
      }
    }
    if (conn->take_met_full() && !read_only_) {
      empty_write_ahead_log(*conn);
      (void)conn->take_met_full();  // a checkpoint the disk refuses too is tried once
    }
    {
      const std::lock_guard lock(mutex_);
      idle_.push_back({std::move(conn), created, Clock::now()});
    }
    cv_.notify_all();  // a borrower, or a closer waiting for every connection
  }

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
    Clock::time_point returned;
  };

  Result<std::unique_ptr<Connection>> open_one() {
    auto conn = read_only_ ? open_read_only(path_) : Connection::open(path_, kOpenFlags);
    // SQLite opens a file it may not write read-only without a word; a writer must know now.
    if (conn && !read_only_ && is_read_only(**conn)) conn = std::unexpected(readonly_error());
    if (conn) (*conn)->note_damage_in(damage_);
    Result<void> ready =
        conn ? initialize_connection(**conn, settings_, read_only_) : Result<void>(std::unexpected(conn.error()));
    const std::lock_guard lock(mutex_);
    if (!ready) {
      last_error_ = sqlite_text(ready.error());
      return std::unexpected(std::move(ready).error());
    }
    last_error_.reset();
    return std::move(*conn);
  }

  Error timed_out() {
    const std::lock_guard lock(mutex_);
    return timed_out_locked();
  }
  Error timed_out_locked() const {
    std::string text = "timed out waiting for connection";
    if (last_error_) text += ": " + *last_error_;
    return Error::connection_pool(std::move(text));
  }

  const std::string path_;
  const PoolSettings settings_;
  std::mutex mutex_;
  std::mutex following_;  // held by follow_path(), so that one caller moves the pool
  std::condition_variable cv_;
  std::vector<Idle> idle_;
  std::uint32_t live_ = 0;                 // idle plus borrowed plus being opened
  bool closed_ = false;                    // close_all() until reopen(): nothing is lent
  std::optional<std::string> last_error_;  // latest failed attempt since the last success
  // The file the connections have open, as the path named it when they opened (none when it
  // could not be told).
  std::optional<FileIdentity> opened_;
  // Of the file the connections have open: judged anew whenever they open on a file.
  const std::shared_ptr<DamageVerdict> damage_;
  // Set by open_first() before any other thread can see the pool.
  bool read_only_ = false;
};

}  // namespace detail

namespace {

// POOL_CACHE: one handle of each pool, by key; never cleared as a whole. `creating` is held while
// a pool is built, so two threads opening one file cannot build two pools; only lookups take
// `mutex`.
struct PoolCache {
  std::mutex creating;
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<detail::PoolState>> pools;

  std::shared_ptr<detail::PoolState> find(const std::string& key) {
    const std::lock_guard lock(mutex);
    const auto it = pools.find(key);
    return it != pools.end() ? it->second : nullptr;
  }
};

PoolCache& pool_cache() {
  static PoolCache POOL_CACHE;
  return POOL_CACHE;
}

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> conn,
                                   std::chrono::steady_clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), created_);
}

std::optional<std::string> sqlite_vec_unavailable() {
  const auto& extension = vec_extension();
  if (extension.entry != nullptr) return std::nullopt;
  return extension.missing;
}

std::string pool_key(std::string_view path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::string(path);
  const auto& bytes = canonical.native();
  return utils::is_valid_utf8(bytes) ? bytes : lossy_utf8(bytes);
}

Result<ConnectionPool> ConnectionPool::open(std::string_view path, std::uint32_t max_size) {
  PoolSettings settings;
  settings.max_size = max_size;
  return open(path, settings);
}

Result<ConnectionPool> ConnectionPool::open(std::string_view path, PoolSettings settings) {
  const auto key = pool_key(path);
  auto& cache = pool_cache();
  if (auto found = cache.find(key)) return ConnectionPool(std::move(found));
  const std::lock_guard creating(cache.creating);
  if (auto found = cache.find(key)) return ConnectionPool(std::move(found));  // built meanwhile
  configure_sqlite_once();
  register_sqlite_vec_once();
  if (settings.cache_size == 0) settings.cache_size = adaptive_cache_size();
  // A pool needs at least one connection.
  settings.max_size = std::max<std::uint32_t>(settings.max_size, 1);

  auto state = std::make_shared<detail::PoolState>(std::string(path), settings);
  LS_TRY(state->open_first());
  const std::lock_guard lock(cache.mutex);
  cache.pools[key] = state;
  return ConnectionPool(std::move(state));
}

Result<PooledConnection> ConnectionPool::get() const { return state_->get(state_); }

Result<PooledConnection> ConnectionPool::get_before(std::chrono::steady_clock::time_point deadline) const {
  return state_->get(state_, deadline);
}

Result<bool> ConnectionPool::follow_path(std::chrono::milliseconds wait,
                                         const std::function<Result<void>(Connection&)>& prepare) const {
  return state_->follow_path(std::chrono::steady_clock::now() + wait, prepare);
}

ClosedPool::~ClosedPool() {
  if (pool_) pool_->reopen();
}

std::optional<ClosedPool> ConnectionPool::close_connections(std::chrono::milliseconds wait) const {
  if (!state_->close_all(std::chrono::steady_clock::now() + wait)) return std::nullopt;
  return ClosedPool(state_);
}

void ConnectionPool::remove_from_cache(std::string_view path) {
  const auto key = pool_key(path);
  auto& cache = pool_cache();
  const std::lock_guard lock(cache.mutex);
  cache.pools.erase(key);
  cache.pools.erase(std::string(path));
}

const std::string& ConnectionPool::path() const { return state_->path(); }
std::uint32_t ConnectionPool::max_size() const { return state_->settings().max_size; }
bool ConnectionPool::read_only() const { return state_->read_only(); }
std::optional<std::string> ConnectionPool::damage_seen() const { return state_->damage().message(); }
void ConnectionPool::note_damage(std::string_view message) const { state_->damage().note(message); }
void ConnectionPool::clear_damage() const { state_->damage().clear(); }
bool ConnectionPool::file_in_place() const { return state_->file_in_place(); }

std::int32_t adaptive_cache_size_for(std::uint64_t total_mib) {
  if (total_mib <= 4096) return -5120;
  if (total_mib <= 8192) return -10240;
  if (total_mib <= 16384) return -20480;
  return -51200;
}

std::int32_t adaptive_cache_size() {
  const auto pages = sysconf(_SC_PHYS_PAGES);
  const auto page_size = sysconf(_SC_PAGE_SIZE);
  const std::uint64_t total =
      pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
  return adaptive_cache_size_for(total >> 20);
}

}  // namespace larkspindle::db
