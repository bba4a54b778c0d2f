// The analysis front door and its job manager. Every analyze call becomes a job: registered
// (evicting the oldest finished job above max_jobs), run in the caller's thread by the runner of
// its type (or the seven of All one after another), its findings filtered by the minimum severity
// and a copy of them kept. Everything here is synchronous and safe to call from several threads.
//
// Lock order: the jobs map's lock and the results map's lock are held together only by eviction,
// which takes `jobs` first and releases `results` first. No lock is held while a runner runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/analysis/findings.hpp"
#include "core/analysis/target.hpp"
#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

// Sizes the analyzers work within; copied by value into each analyzer that reads one.
struct AnalysisLimits {
  std::uint64_t clone_chunk_size = 2000;          // most code fragments compared with one another at once
  std::uint64_t max_call_graph_entities = 10000;  // most functions plus classes given a call graph
  std::uint64_t max_centrality_nodes = 5000;      // largest graph given centrality recommendations
  std::uint64_t max_jobs = 1000;                  // most jobs kept before finished ones are evicted
};

enum class AnalysisJobStatus : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };

inline bool is_finished(AnalysisJobStatus status) {
  return status == AnalysisJobStatus::Completed || status == AnalysisJobStatus::Failed ||
         status == AnalysisJobStatus::Cancelled;
}

namespace api {

struct AnalysisJob {
  model::Uuid id{};                              // random (v4); the key in both maps
  std::shared_ptr<const AnalysisTarget> target;  // the canonical target and its source reader
  AnalysisType analysis_type{};
  Severity min_severity{};
  AnalysisJobStatus status = AnalysisJobStatus::Pending;
  double progress = 0.0;             // within 0..1
  std::string message = "Pending";   // the latest progress message
  std::optional<std::string> error;  // display text of the error that failed the job
  model::DateTime created_at;
  std::optional<model::DateTime> started_at;
  std::optional<model::DateTime> completed_at;
};

}  // namespace api

class JobManager {
 public:
  JobManager(db::Database database, AnalysisLimits limits);
  static std::shared_ptr<JobManager> with_config(db::Database database, AnalysisLimits limits) {
    return std::make_shared<JobManager>(std::move(database), limits);
  }

  // Registers a Pending job and returns its id.
  model::Uuid create_job(std::string_view target, AnalysisType type, Severity min_severity);
  // Runs a Pending job to its end and returns its (filtered) results or the error that failed it.
  Result<AnalysisResults> execute_job(const model::Uuid& job_id);

  std::optional<api::AnalysisJob> get_job(const model::Uuid& job_id) const;
  // The stored copy of a completed job's results.
  std::optional<AnalysisResults> get_results(const model::Uuid& job_id) const;
  std::size_t job_count() const;
  // Sets progress (clamped to 0..1) and message; an unknown job is left alone.
  void update_job_progress(const model::Uuid& job_id, double progress, std::string_view message);
  // True when the job is Cancelled or not held.
  bool is_job_cancelled(const model::Uuid& job_id) const;

  // The runners, one per analysis type: each extends `results` in place.
  Result<void> run_analysis(AnalysisType type, AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_dead_code_analysis(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_code_smells_analysis(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_call_graph_analysis(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_complexity_analysis(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_clone_detection(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_cross_reference_analysis(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_cross_file_analysis(AnalysisResults& results, const model::Uuid& job_id);
  Result<void> run_all_analyses(AnalysisResults& results, const model::Uuid& job_id);

  // The runner contract: progress 0.1 with `start`, the body, then progress 1.0 with `done`; a
  // failing body leaves the progress at 0.1.
  Result<void> run_reported(const model::Uuid& job_id, std::string_view start, std::string_view done,
                            const std::function<Result<void>()>& body);

 private:
  void evict_finished_jobs();
  Result<AnalysisResults> complete_job(const model::Uuid& job_id, AnalysisResults results,
                                       std::chrono::steady_clock::time_point started);
  Error fail_job(const model::Uuid& job_id, Error error);

  using Jobs = std::unordered_map<model::Uuid, api::AnalysisJob, model::UuidHash>;
  using ResultsMap = std::unordered_map<model::Uuid, AnalysisResults, model::UuidHash>;

  db::Database database_;
  AnalysisLimits limits_;
  mutable std::shared_mutex jobs_mutex_;
  Jobs jobs_;
  mutable std::shared_mutex results_mutex_;
  ResultsMap results_;
};

// The handle the command line and the MCP server call.
class AnalysisApi {
 public:
  // A job manager on `database` with the default limits.
  explicit AnalysisApi(db::Database database);
  explicit AnalysisApi(std::shared_ptr<JobManager> job_manager) : job_manager_(std::move(job_manager)) {}

  // Creates a job and runs it in this thread; the findings at or above `min_severity`.
  Result<AnalysisResults> analyze(std::string_view target, AnalysisType type, Severity min_severity) const;

  JobManager& job_manager() const { return *job_manager_; }

 private:
  std::shared_ptr<JobManager> job_manager_;
};

// A duration as the completion log line writes it: "1.5s", "12.345ms", "7µs", "120ns".
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace larkspindle::analysis
