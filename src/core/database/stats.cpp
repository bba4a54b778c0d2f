#include "core/database/stats.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/database/guarded.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::db {

namespace {

// Beyond this a limit is taken as none (the clock could not hold the deadline).
constexpr std::uint64_t kLongestLimitSecs = 946'080'000;

using Counting = std::function<Result<DatabaseStats>()>;

// Runs `counting` on a thread of its own and waits for it at most `timeout_secs`. The thread is
// never cancelled: on a time-out it finishes alone, holding its own pool handle, and its result
// is dropped.
Result<DatabaseStats> under_limit(std::string_view label, std::uint64_t timeout_secs, Counting counting) {
  if (timeout_secs == 0 || timeout_secs > kLongestLimitSecs) return run_guarded(label, counting);
  auto promise = std::make_shared<std::promise<Result<DatabaseStats>>>();
  auto done = promise->get_future();
  std::thread([promise, label, counting = std::move(counting)] {
    promise->set_value(run_guarded(label, counting));
  }).detach();
  // A result that is ready wins over a deadline reached at the same moment.
  if (done.wait_for(std::chrono::seconds(timeout_secs)) == std::future_status::ready) return done.get();
  return std::unexpected(Error::timeout(timeout_secs, label));
}

// Three single-value counts, each prepared for the call, stopping at the first failure.
Result<DatabaseStats> count(const ConnectionPool& pool, const std::array<std::string_view, 3>& statements,
                            const std::optional<std::string>& pattern) {
  auto conn = LS_TRY(pool.get());
  std::array<std::uint64_t, 3> counts{};
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto stmt = LS_TRY(conn->prepare(statements[i]));
    if (pattern) LS_TRY(stmt.bind_all(*pattern));
    if (!LS_TRY(stmt.step())) return std::unexpected(Error(SqliteError{SQLITE_DONE, "Query returned no rows"}));
    counts[i] = static_cast<std::uint64_t>(std::max<std::int64_t>(LS_TRY(stmt.row().get<std::int64_t>(0)), 0));
  }
  return DatabaseStats{counts[0], counts[1], counts[2]};
}

}  // namespace

Result<DatabaseStats> get_stats(const ConnectionPool& pool, std::uint64_t timeout_secs) {
  return under_limit("get stats", timeout_secs, [pool] {
    return count(pool,
                 {"SELECT COUNT(*) FROM files", "SELECT COUNT(*) FROM entities", "SELECT COUNT(*) FROM relationships"},
                 std::nullopt);
  });
}

Result<DatabaseStats> get_stats_for_path(const ConnectionPool& pool, std::string_view path,
                                         std::uint64_t timeout_secs) {
  auto pattern = fmt::format("%{}%", utils::escape_like(path));
  return under_limit("get stats for path", timeout_secs, [pool, pattern = std::move(pattern)] {
    return count(pool,
                 {"SELECT COUNT(DISTINCT file_path) FROM entities WHERE file_path LIKE ?1 ESCAPE '\\'",
                  "SELECT COUNT(*) FROM entities WHERE file_path LIKE ?1 ESCAPE '\\'",
                  "SELECT COUNT(*) FROM relationships r JOIN entities e ON r.source_id = e.id WHERE e.file_path LIKE "
                  "?1 ESCAPE '\\'"},
                 pattern);
  });
}

}  // namespace larkspindle::db
