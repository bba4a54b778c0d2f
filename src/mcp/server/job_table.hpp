// The server's background jobs: one record per indexing run a tool started, the stop handles that
// let a job be cancelled, the threads the runs work on and the signal that wakes callers waiting
// for a job to end. Kept in memory only; a new server starts with an empty table.
//
// Locks: the record table, the handle table and the thread list each have a mutex held for short
// sections only, and no two of them are ever held together. A task writes to its job only through
// the operations that take its stop token, and they check the token under the record lock, so
// nothing a cancelled task does reaches its job after the cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace larkspindle::mcp::server {

enum class JobStatus : std::uint8_t { pending, running, completed, failed };

// "pending", "running", "completed", "failed".
std::string_view status_name(JobStatus status);

// Whole seconds since the Unix epoch; 0 while the clock reads earlier.
std::uint64_t epoch_seconds();

// One background indexing job of the server (not the analysis module's job record).
struct AnalysisJob {
  std::string job_id;  // random version-4 UUID, hyphenated lower case; the key in the table
  std::string path;    // the folder as the client wrote it
  JobStatus status = JobStatus::pending;
  double progress = 0.0;  // percent, 0 to 100
  std::string current_file;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  std::string message = "Pending";
  std::optional<nlohmann::json> result;  // the completion summary; shown by no tool
  std::optional<std::string> error;
  std::uint64_t started_at = 0;  // seconds since the epoch
  std::optional<std::uint64_t> completed_at;

  // The twelve keys "completed_at" .. "total_files" ("result" is never shown); progress with two
  // decimals, always a float, null when not finite; elapsed seconds up to `now` while unfinished.
  nlohmann::json to_dict(std::uint64_t now) const;
  nlohmann::json to_dict() const { return to_dict(epoch_seconds()); }
};

// The values an update writes; those left empty keep what the job holds.
struct JobUpdate {
  std::optional<double> progress{};  // clamped to 0..100
  std::optional<std::string> current_file{};
  std::optional<std::uint64_t> files_processed{};
  std::optional<std::uint64_t> total_files{};
  std::optional<std::string> message{};
  std::optional<JobStatus> status{};
};

// Wakes every caller waiting at the moment of a signal. A waiter notes the generation before it
// looks at what it waits for, so a signal in between is not lost.
class JobSignal {
 public:
  std::uint64_t generation() const;
  void notify_all();
  // Until a signal later than generation `seen`, or `deadline`; true when signalled.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

class JobTable {
 public:
  JobTable() = default;
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;
  // Waits for every task thread: a run under way finishes first.
  ~JobTable();

  // A new pending job for `path`; returns its id.
  std::string create_job(std::string path);
  // Writes the given values. With a task's stop token, nothing is written once it is requested.
  void update_job_progress(const std::string& job_id, const JobUpdate& update, std::stop_token task = {});
  // Completed, progress 100, the summary kept, completion time now; then the handle is released
  // and waiters are signalled. The message and counts stay as last written.
  void complete_job(const std::string& job_id, nlohmann::json result, std::stop_token task = {});
  // Failed with `error`, completion time now; then as complete_job.
  void fail_job(const std::string& job_id, std::string error, std::stop_token task = {});
  // When the job has a stored handle: asks its task to stop and marks it failed "Cancelled by
  // user" (waiters are not signalled); true. Without one (unknown, finished, cancelled): false.
  bool cancel_job(const std::string& job_id);

  std::optional<AnalysisJob> get_job(const std::string& job_id) const;
  // Newest first by start time (a stable sort); at most `limit` of them, all for 0.
  std::vector<nlohmann::json> list_jobs(std::uint64_t limit) const;
  // Forgets completed and failed jobs that ended more than `max_age_seconds` ago; returns how many.
  std::uint64_t cleanup_old_jobs(std::uint64_t max_age_seconds);

  // Stores (replacing) the stop handle of a job's task.
  void store_job_handle(const std::string& job_id, std::stop_source handle);
  // Runs `work` for the job on a thread of its own, with the token of a handle stored before the
  // thread starts, so that even a task that ends at once finds its handle. Fails when no thread
  // can be started (the handle is then taken back).
  Result<void> spawn(const std::string& job_id, std::function<void(std::stop_token)> work);

  struct Counts {
    std::uint64_t running = 0;
    std::uint64_t total = 0;
  };
  Counts counts() const;

  const JobSignal& signal() const { return signal_; }

 private:
  std::optional<std::stop_source> take_handle(const std::string& job_id);
  // complete_job and fail_job after their own change to the record.
  void finish_job(const std::string& job_id, std::stop_token task,
                  const std::function<void(AnalysisJob&, std::uint64_t now)>& change);

  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex jobs_mutex_;
  std::unordered_map<std::string, AnalysisJob> jobs_;
  mutable std::mutex handles_mutex_;
  std::unordered_map<std::string, std::stop_source> handles_;
  std::mutex tasks_mutex_;
  std::vector<Task> tasks_;
  JobSignal signal_;
};

}  // namespace larkspindle::mcp::server
