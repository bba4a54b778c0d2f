// Progress records of embedding runs, one row per run in embedding_jobs. The run and the status
// report are often two processes on one file; this table is where they meet. A row names the
// process that runs the job (its id and start mark), so that a run killed before it could record
// its end reads as interrupted rather than running for ever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

struct EmbeddingJobStatus {
  std::string id;
  std::string status;  // "running", "done", "failed" or "interrupted" (running, its process gone)
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::string started_at;  // display time texts
  std::string updated_at;
  std::optional<std::string> error;  // why a "failed" run failed, when it said
  bool operator==(const EmbeddingJobStatus&) const = default;
};

// A new "running" row with done 0, run by the calling process; an id already stored fails on the
// primary key. Each write's time is taken when it is called.
Result<void> create_embedding_job(const ConnectionPool& pool, std::string_view job_id, std::int64_t total);
// Replaces the done count (a running total, not an increment). An unknown id changes nothing.
Result<void> update_embedding_job(const ConnectionPool& pool, std::string_view job_id, std::int64_t done);
// Sets the status to "done" or "failed" and keeps `error` as the failure's text (none for "done");
// the done count stays.
Result<void> finish_embedding_job(const ConnectionPool& pool, std::string_view job_id, bool success,
                                  std::optional<std::string_view> error = std::nullopt);
// The most recently created job (by row order, since the time texts do not sort), or none. A
// running job whose process no longer runs reads as "interrupted"; one whose row names no process
// (written by an older version) stays running.
Result<std::optional<EmbeddingJobStatus>> latest_embedding_job(const ConnectionPool& pool);

}  // namespace larkspindle::db
