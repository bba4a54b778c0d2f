/*
 * Runs analyses as tracked jobs, with the job records in one map and the findings in another, each
 * under its own lock. A call to analyze() stores a Pending record through create_job(), then
 * execute_job() claims it as Running, hands a local results object to run_analysis() and ends in
 * complete_job() or fail_job(). A run refers to its job by id and looks it up again at each step,
 * so no reference into the map outlives a lock. A job can be executed once, because nothing sets
 * its status back to Pending.
 */
#include "core/analysis/job_manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/log.hpp"

namespace larkspindle::analysis {

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::analysis::api"};

std::string id_text(const model::Uuid& id) { return model::uuid_to_text(id); }

Error job_error(std::string_view form, const model::Uuid& id) {
  // The format string arrives as a parameter, so fmt checks it at run time only; each `form` must
  // have exactly one placeholder, for the id.
  return Error::generic(fmt::format(fmt::runtime(form), id_text(id)));
}

// Integer part, then the fraction's digits without trailing zeros; `unit` is the fraction's size.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t unit, std::string_view suffix) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    // Adding `unit` keeps the fraction's leading zeros: 50'000'000 of 1'000'000'000 becomes
    // "1050000000", loses its first digit to give "050000000", and is trimmed to "05".
    std::string digits = std::to_string(unit + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + std::string(suffix);
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration counts as zero and so prints as "0ns"; cast unclamped, it would become a
  // huge unsigned number.
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  // The largest unit with a nonzero whole part wins: 1'500'000'000 ns gives secs 1 and nanos
  // 500'000'000, so "1.5s". The lines below are reached only with less than a second.
  if (secs > 0) return decimal(secs, nanos, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 1'000'000, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 1'000, "µs");
  return decimal(nanos, 0, 1, "ns");
}

JobManager::JobManager(db::Database database, AnalysisLimits limits)
    : database_(std::move(database)), limits_(limits) {}

model::Uuid JobManager::create_job(std::string_view target, AnalysisType type, Severity min_severity) {
  api::AnalysisJob job;
  job.id = model::new_uuid_v4();
  job.target = std::make_shared<const AnalysisTarget>(target);
  job.analysis_type = type;
  job.min_severity = min_severity;
  job.created_at = model::DateTime::now();
  // Copied out first, because the job is moved into the map below and the id is still needed for
  // the log and the caller.
  const model::Uuid id = job.id;
  {
    // The scope releases the lock before evict_finished_jobs(), which locks the same non-recursive
    // mutex again.
    std::unique_lock lock(jobs_mutex_);
    jobs_.emplace(id, std::move(job));
  }
  evict_finished_jobs();
  logger()->info("Created analysis job {} of type {}", id_text(id), display_name(type));
  return id;
}

void JobManager::evict_finished_jobs() {
  // job_count() takes the jobs lock itself, so it runs before the exclusive lock is taken. Each
  // pass removes one job or returns: with max_jobs at 1000, the 1001st job causes one eviction.
  while (job_count() > limits_.max_jobs) {
    std::unique_lock jobs_lock(jobs_mutex_);
    std::unique_lock results_lock(results_mutex_);
    auto oldest = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      // Pending and Running jobs are passed over, since a run still looks its job up by id.
      if (!is_finished(it->second.status)) continue;
      if (oldest == jobs_.end() || it->second.created_at < oldest->second.created_at) oldest = it;
    }
    // With no finished job to remove, the map is left above max_jobs instead of dropping live
    // work.
    if (oldest == jobs_.end()) {
      results_lock.unlock();
      return;
    }
    // The results go first because the key is read through `oldest`, which the erase from jobs_
    // invalidates. For a job that failed there is nothing to erase here.
    results_.erase(oldest->first);
    jobs_.erase(oldest);
    results_lock.unlock();
  }
}

std::size_t JobManager::job_count() const {
  std::shared_lock lock(jobs_mutex_);
  return jobs_.size();
}

// Returns a copy, so the caller reads a snapshot without holding the lock; later changes to the
// job don't show in it.
std::optional<api::AnalysisJob> JobManager::get_job(const model::Uuid& job_id) const {
  std::shared_lock lock(jobs_mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

std::optional<AnalysisResults> JobManager::get_results(const model::Uuid& job_id) const {
  std::shared_lock lock(results_mutex_);
  const auto it = results_.find(job_id);
  if (it == results_.end()) return std::nullopt;
  return it->second;
}

void JobManager::update_job_progress(const model::Uuid& job_id, double progress, std::string_view message) {
  std::unique_lock lock(jobs_mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return;
  // A NaN fraction counts as no progress.
  it->second.progress = progress >= 0.0 ? std::min(progress, 1.0) : 0.0;
  it->second.message = std::string(message);
}

bool JobManager::is_job_cancelled(const model::Uuid& job_id) const {
  const auto job = get_job(job_id);
  return !job || job->status == AnalysisJobStatus::Cancelled;
}

Result<AnalysisResults> JobManager::execute_job(const model::Uuid& job_id) {
  {
    // The status check and the change to Running share one exclusive lock, so of two threads given
    // the same id only one runs the job.
    std::unique_lock lock(jobs_mutex_);
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return std::unexpected(job_error("Job {} not found", job_id));
    if (it->second.status != AnalysisJobStatus::Pending) {
      // Returned without fail_job(), which would overwrite the state of a job that another call is
      // running or has finished.
      return std::unexpected(job_error("Job {} is not in pending state", job_id));
    }
    it->second.status = AnalysisJobStatus::Running;
    it->second.started_at = model::DateTime::now();
    it->second.message = "Running";
  }
  const auto running = get_job(job_id);
  if (!running) return std::unexpected(fail_job(job_id, job_error("Job {} not found", job_id)));
  if (running->status != AnalysisJobStatus::Running) {
    return std::unexpected(fail_job(job_id, job_error("Job {} is not in running state", job_id)));
  }
  const auto started = std::chrono::steady_clock::now();
  AnalysisResults results = AnalysisResults::for_job(job_id);
  logger()->info("Executing analysis job {} of type {}", id_text(job_id), display_name(running->analysis_type));
  if (is_job_cancelled(job_id)) {
    return std::unexpected(fail_job(job_id, job_error("Job {} was cancelled before execution", job_id)));
  }
  // On failure the local `results` are dropped with whatever the runner had added, and only the
  // error is kept on the job.
  if (auto ran = run_analysis(running->analysis_type, results, job_id); !ran) {
    return std::unexpected(fail_job(job_id, std::move(ran).error()));
  }
  return complete_job(job_id, std::move(results), started);
}

Result<AnalysisResults> JobManager::complete_job(const model::Uuid& job_id, AnalysisResults results,
                                                 std::chrono::steady_clock::time_point started) {
  results.duration = std::max(std::chrono::steady_clock::now() - started, std::chrono::steady_clock::duration::zero());
  const auto job = get_job(job_id);
  // A job no longer in the map falls back to Info, which skips the filter below and keeps all
  // findings.
  const Severity minimum = job ? job->min_severity : Severity::Info;
  if (minimum > Severity::Info) results = std::move(results).into_filtered(minimum);
  {
    std::unique_lock lock(results_mutex_);
    // Stored before the job is marked Completed, so a thread that sees that status doesn't look
    // for results not yet written. The map gets a copy, as `results` is still returned.
    results_.insert_or_assign(job_id, results);
  }
  logger()->info("Analysis job {} completed with {} findings (min_severity={}) in Some({})", id_text(job_id),
                 results.summary.total_findings, debug_name(minimum), duration_text(*results.duration));
  {
    std::unique_lock lock(jobs_mutex_);
    if (const auto it = jobs_.find(job_id); it != jobs_.end()) {
      it->second.status = AnalysisJobStatus::Completed;
      it->second.completed_at = model::DateTime::now();
      it->second.progress = 1.0;
      it->second.message = "Completed";
    }
  }
  return results;
}

// Hands the error back so that callers can record and return it in one expression; an id not in
// the map leaves only the return.
Error JobManager::fail_job(const model::Uuid& job_id, Error error) {
  std::unique_lock lock(jobs_mutex_);
  if (const auto it = jobs_.find(job_id); it != jobs_.end()) {
    it->second.status = AnalysisJobStatus::Failed;
    it->second.completed_at = model::DateTime::now();
    it->second.error = error.message();
    it->second.message = "Failed";
  }
  return error;
}

Result<void> JobManager::run_reported(const model::Uuid& job_id, std::string_view start, std::string_view done,
                                      const std::function<Result<void>()>& body) {
  update_job_progress(job_id, 0.1, start);
  LS_TRY(body());
  update_job_progress(job_id, 1.0, done);
  return {};
}

Result<void> JobManager::run_analysis(AnalysisType type, AnalysisResults& results, const model::Uuid& job_id) {
  // There is no default case: a value outside the enumerators falls through to the error below.
  switch (type) {
    case AnalysisType::DeadCode:
      return run_dead_code_analysis(results, job_id);
    case AnalysisType::CodeSmells:
      return run_code_smells_analysis(results, job_id);
    case AnalysisType::CallGraph:
      return run_call_graph_analysis(results, job_id);
    case AnalysisType::Complexity:
      return run_complexity_analysis(results, job_id);
    case AnalysisType::CloneDetection:
      return run_clone_detection(results, job_id);
    case AnalysisType::CrossReference:
      return run_cross_reference_analysis(results, job_id);
    case AnalysisType::CrossFile:
      return run_cross_file_analysis(results, job_id);
    case AnalysisType::All:
      return run_all_analyses(results, job_id);
  }
  return std::unexpected(Error::generic(fmt::format("Unknown analysis type {}", static_cast<int>(type))));
}

// An analysis that fails is recorded in the results and the others still run: the caller reports
// the failure beside their findings, so a run of all neither claims what it did not do nor loses
// what it did. Only when every analysis fails does the run fail, with the first error.
Result<void> JobManager::run_all_analyses(AnalysisResults& results, const model::Uuid& job_id) {
  if (is_job_cancelled(job_id)) return std::unexpected(job_error("Job {} cancelled before analyses", job_id));
  update_job_progress(job_id, 0.0, "Running all analyses sequentially");
  for (std::size_t i = 0; i < kEveryAnalysis.size(); ++i) {
    const AnalysisType type = kEveryAnalysis[i];
    // Checked between analyses only, so this loop doesn't interrupt one that has started.
    if (is_job_cancelled(job_id)) return std::unexpected(job_error("Job {} cancelled during analyses", job_id));
    // Progress is the share of analyses already passed: at i = 3 it is 3/7, about 0.43, with
    // "(4/7)" in the message. The 7 in the text is a literal and must match the size of
    // kEveryAnalysis.
    update_job_progress(job_id, static_cast<double>(i) / static_cast<double>(kEveryAnalysis.size()),
                        fmt::format("Running {} analysis ({}/7)", display_name(type), i + 1));
    auto ran = run_analysis(type, results, job_id);
    if (ran) continue;
    logger()->warn("Analysis '{}' failed: {}", display_name(type), ran.error().message());
    // Findings the runner added before it failed stay in `results`. The message is logged first
    // because the error is moved from here.
    results.failed.push_back({type, std::move(ran).error()});
  }
  if (results.failed.size() == kEveryAnalysis.size()) return std::unexpected(std::move(results.failed.front().error));
  update_job_progress(job_id, 1.0,
                      results.failed.empty() ? std::string("All analyses complete")
                                             : fmt::format("All analyses run, {} failed", results.failed.size()));
  return {};
}

AnalysisApi::AnalysisApi(db::Database database)
    : job_manager_(JobManager::with_config(std::move(database), AnalysisLimits{})) {}

// The job and its stored results outlast the call and can be read through job_manager() until they
// are evicted.
Result<AnalysisResults> AnalysisApi::analyze(std::string_view target, AnalysisType type, Severity min_severity) const {
  const model::Uuid id = job_manager_->create_job(target, type, min_severity);
  return job_manager_->execute_job(id);
}

}  // namespace larkspindle::analysis
