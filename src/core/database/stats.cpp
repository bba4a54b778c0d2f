#include "core/database/stats.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/database/guarded.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::db {

namespace {

// Beyond this a limit is taken as none (the clock could not hold the deadline).
constexpr std::uint64_t kLongestLimitSecs = 946'080'000;
constexpr std::chrono::milliseconds kBorrowGrace{200};

// The connection a count runs on, for the caller to interrupt when its time is up. A count that
// has not borrowed one yet finds the time up and does not start.
class Interruptible {
 public:
  std::optional<std::chrono::steady_clock::time_point> deadline;  // for borrowing the connection

  // Runs `counting` as the connection's work that interrupt() stops.
  template <class F>
  Result<DatabaseStats> run(Connection& conn, F&& counting) {
    {
      const std::lock_guard lock(mutex_);
      if (interrupted_) return std::unexpected(Error(SqliteError{SQLITE_INTERRUPT, "interrupted"}));
      running_ = conn.handle();
    }
    struct Leave {
      Interruptible& self;
      ~Leave() {
        const std::lock_guard lock(self.mutex_);
        self.running_ = nullptr;
      }
    } leave{*this};
    return counting();
  }

  void interrupt() {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    // Still borrowed: the count clears running_ under the lock before giving the connection back.
    if (running_ != nullptr) sqlite3_interrupt(running_);
  }

 private:
  std::mutex mutex_;
  sqlite3* running_ = nullptr;
  bool interrupted_ = false;
};

using Counting = std::function<Result<DatabaseStats>(Interruptible&)>;

// Runs `counting` on a thread of its own and waits for it at most `timeout_secs`. At the limit its
// statement is interrupted and the thread joined, so no count outlives the call.
Result<DatabaseStats> under_limit(std::string_view label, std::uint64_t timeout_secs, const Counting& counting) {
  Interruptible interruptible;
  if (timeout_secs == 0 || timeout_secs > kLongestLimitSecs)
    return run_guarded(label, [&] { return counting(interruptible); });
  // A little after the limit, so that a count still waiting for a connection then is answered
  // by the time-out, not by the pool's own.
  interruptible.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs) + kBorrowGrace;
  std::promise<Result<DatabaseStats>> promise;
  auto done = promise.get_future();
  std::jthread worker([&] { promise.set_value(run_guarded(label, [&] { return counting(interruptible); })); });
  // A result that is ready wins over a deadline reached at the same moment.
  if (done.wait_for(std::chrono::seconds(timeout_secs)) == std::future_status::ready) return done.get();
  interruptible.interrupt();
  return std::unexpected(Error::timeout(timeout_secs, label));  // the worker is joined on the way out
}

// Three single-value counts, each prepared for the call, stopping at the first failure.
Result<DatabaseStats> count_on(Connection& conn, const std::array<std::string_view, 3>& statements,
                               const std::optional<std::string>& pattern) {
  std::array<std::uint64_t, 3> counts{};
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto stmt = LS_TRY(conn.prepare(statements[i]));
    if (pattern) LS_TRY(stmt.bind_all(*pattern));
    if (!LS_TRY(stmt.step())) return std::unexpected(Error(SqliteError{SQLITE_DONE, "Query returned no rows"}));
    counts[i] = static_cast<std::uint64_t>(std::max<std::int64_t>(LS_TRY(stmt.row().get<std::int64_t>(0)), 0));
  }
  return DatabaseStats{counts[0], counts[1], counts[2]};
}

Result<DatabaseStats> count(const ConnectionPool& pool, const std::array<std::string_view, 3>& statements,
                            const std::optional<std::string>& pattern, Interruptible& interruptible) {
  auto conn = LS_TRY(interruptible.deadline ? pool.get_before(*interruptible.deadline) : pool.get());
  return interruptible.run(*conn, [&] { return count_on(*conn, statements, pattern); });
}

}  // namespace

Result<DatabaseStats> get_stats(const ConnectionPool& pool, std::uint64_t timeout_secs) {
  return under_limit("get stats", timeout_secs, [&](Interruptible& interruptible) {
    return count(pool,
                 {"SELECT COUNT(*) FROM files", "SELECT COUNT(*) FROM entities", "SELECT COUNT(*) FROM relationships"},
                 std::nullopt, interruptible);
  });
}

Result<DatabaseStats> get_stats_for_path(const ConnectionPool& pool, std::string_view path,
                                         std::uint64_t timeout_secs) {
  auto pattern = fmt::format("%{}%", utils::escape_like(path));
  return under_limit("get stats for path", timeout_secs, [&](Interruptible& interruptible) {
    return count(pool,
                 {"SELECT COUNT(DISTINCT file_path) FROM entities WHERE file_path LIKE ?1 ESCAPE '\\'",
                  "SELECT COUNT(*) FROM entities WHERE file_path LIKE ?1 ESCAPE '\\'",
                  "SELECT COUNT(*) FROM relationships r JOIN entities e ON r.source_id = e.id WHERE e.file_path LIKE "
                  "?1 ESCAPE '\\'"},
                 pattern, interruptible);
  });
}

}  // namespace larkspindle::db
