/*
 * Keeps the embedding_jobs rows. The three writers differ only in their SQL and bound values and
 * share one helper, while the reader turns the newest row into a status. A job is created first,
 * then updated and finished under the same id. Whether a "running" job still runs is worked out at
 * each read and not written back, so the row itself keeps "running".
 */
#include "core/database/embedding_jobs.hpp"

#include <unistd.h>

#include "core/database/time_text.hpp"
#include "core/utils/process_identity.hpp"

namespace larkspindle::db {

namespace {

// Binds `args` in order to ?1, ?2 and so on, and returns the first step's error. Each call takes
// its own connection from the pool, so successive writes to a job do not share a transaction.
template <class... Args>
Result<void> write(const ConnectionPool& pool, std::string_view sql, const Args&... args) {
  auto conn = LS_TRY(pool.get());
  auto stmt = LS_TRY(conn->prepare(sql));
  LS_TRY(stmt.bind_all(args...));
  LS_TRY(stmt.run());
  return {};
}

std::string now_text() { return display_time_text(model::DateTime::now()); }

// What a stored status means now: "running" only while the job's process runs.
std::string current_status(std::string stored, std::optional<std::int64_t> pid,
                           const std::optional<std::string>& process_start) {
  if (stored != "running" || !pid || !process_start) return stored;
  // The process id alone would not do: the system may have given it to a new process, which the
  // start mark tells apart.
  if (!utils::process_still_running(static_cast<pid_t>(*pid), *process_start)) return "interrupted";
  return stored;
}

}  // namespace

Result<void> create_embedding_job(const ConnectionPool& pool, std::string_view job_id, std::int64_t total) {
  const pid_t self = ::getpid();
  // ?3 fills both time columns, so a new row's started_at and updated_at are equal.
  return write(pool,
               "INSERT INTO embedding_jobs (id, status, total, done, started_at, updated_at, pid, process_start) "
               "VALUES (?1, 'running', ?2, 0, ?3, ?3, ?4, ?5)",
               job_id, total, now_text(), static_cast<std::int64_t>(self), utils::process_start_mark(self));
}

Result<void> update_embedding_job(const ConnectionPool& pool, std::string_view job_id, std::int64_t done) {
  return write(pool, "UPDATE embedding_jobs SET done = ?2, updated_at = ?3 WHERE id = ?1", job_id, done, now_text());
}

Result<void> finish_embedding_job(const ConnectionPool& pool, std::string_view job_id, bool success,
                                  std::optional<std::string_view> error) {
  // On success a passed `error` is dropped and the column is overwritten with none.
  return write(pool, "UPDATE embedding_jobs SET status = ?2, updated_at = ?3, error = ?4 WHERE id = ?1", job_id,
               success ? "done" : "failed", now_text(), success ? std::nullopt : error);
}

Result<std::optional<EmbeddingJobStatus>> latest_embedding_job(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  auto stmt = LS_TRY(
      conn->prepare_cached("SELECT id, status, total, done, started_at, updated_at, error, pid, process_start FROM "
                           "embedding_jobs ORDER BY rowid DESC LIMIT 1"));
  // An empty table is a success holding no job, not an error.
  if (!LS_TRY(stmt.step())) return std::optional<EmbeddingJobStatus>{};
  const auto row = stmt.row();
  // The indexes are positions in the SELECT list above (1 status, 7 pid, 8 process_start), so
  // reordering its columns means renumbering here.
  auto status = current_status(LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::optional<std::int64_t>>(7)),
                               LS_TRY(row.get<std::optional<std::string>>(8)));
  return EmbeddingJobStatus{LS_TRY(row.get<std::string>(0)),
                            std::move(status),
                            LS_TRY(row.get<std::int64_t>(2)),
                            LS_TRY(row.get<std::int64_t>(3)),
                            LS_TRY(row.get<std::string>(4)),
                            LS_TRY(row.get<std::string>(5)),
                            LS_TRY(row.get<std::optional<std::string>>(6))};
}

}  // namespace larkspindle::db
