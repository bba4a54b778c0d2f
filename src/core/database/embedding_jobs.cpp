#include "core/database/embedding_jobs.hpp"

#include "core/database/time_text.hpp"

namespace larkspindle::db {

namespace {

template <class... Args>
Result<void> write(const ConnectionPool& pool, std::string_view sql, const Args&... args) {
  auto conn = LS_TRY(pool.get());
  auto stmt = LS_TRY(conn->prepare(sql));
  LS_TRY(stmt.bind_all(args...));
  LS_TRY(stmt.run());
  return {};
}

std::string now_text() { return display_time_text(model::DateTime::now()); }

}  // namespace

Result<void> create_embedding_job(const ConnectionPool& pool, std::string_view job_id, std::int64_t total) {
  return write(pool,
               "INSERT INTO embedding_jobs (id, status, total, done, started_at, updated_at) "
               "VALUES (?1, 'running', ?2, 0, ?3, ?3)",
               job_id, total, now_text());
}

Result<void> update_embedding_job(const ConnectionPool& pool, std::string_view job_id, std::int64_t done) {
  return write(pool, "UPDATE embedding_jobs SET done = ?2, updated_at = ?3 WHERE id = ?1", job_id, done, now_text());
}

Result<void> finish_embedding_job(const ConnectionPool& pool, std::string_view job_id, bool success,
                                  std::optional<std::string_view> error) {
  return write(pool, "UPDATE embedding_jobs SET status = ?2, updated_at = ?3, error = ?4 WHERE id = ?1", job_id,
               success ? "done" : "failed", now_text(), success ? std::nullopt : error);
}

Result<std::optional<EmbeddingJobStatus>> latest_embedding_job(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  auto stmt = LS_TRY(conn->prepare_cached(
      "SELECT id, status, total, done, started_at, updated_at, error FROM embedding_jobs ORDER BY rowid DESC "
      "LIMIT 1"));
  if (!LS_TRY(stmt.step())) return std::optional<EmbeddingJobStatus>{};
  const auto row = stmt.row();
  return EmbeddingJobStatus{LS_TRY(row.get<std::string>(0)),
                            LS_TRY(row.get<std::string>(1)),
                            LS_TRY(row.get<std::int64_t>(2)),
                            LS_TRY(row.get<std::int64_t>(3)),
                            LS_TRY(row.get<std::string>(4)),
                            LS_TRY(row.get<std::string>(5)),
                            LS_TRY(row.get<std::optional<std::string>>(6))};
}

}  // namespace larkspindle::db
