/*
 * Runs indexing work on background threads and keeps a record of each job that callers can read
 * meanwhile. A job begins with create_job, then spawn stores a stop handle and starts the thread,
 * whose work reports through update_job_progress and ends with complete_job or fail_job. Both
 * endings go through finish_job, which drops the handle, changes the record and then signals
 * waiters. cancel_job takes the same handle and writes the failure itself, while the stop token
 * keeps later task writes out.
 */
#include "mcp/server/job_table.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/log.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::mcp::server {

using nlohmann::json;

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::server::state"};

// Unsigned subtraction would wrap to a huge number when the system clock steps back; with a start
// of 100 and a now of 98 this gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A cancelled job counts too, since it is recorded as failed.
bool is_finished(JobStatus status) { return status == JobStatus::completed || status == JobStatus::failed; }

json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

std::string_view status_name(JobStatus status) {
  switch (status) {
    case JobStatus::pending:
      return "pending";
    case JobStatus::running:
      return "running";
    case JobStatus::completed:
      return "completed";
    case JobStatus::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new status is not handled.
  return "pending";
}

std::uint64_t epoch_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A negative count cast to unsigned would become an enormous time.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

json AnalysisJob::to_dict(std::uint64_t now) const {
  // Scaling before rounding keeps two decimals: 33.3333 becomes 3333.33, then 3333, then 33.33.
  const double shown = std::round(progress * 100.0) / 100.0;
  // The figure freezes once the job has ended: started at 100 and completed at 160, it stays 60
  // whatever `now` is.
  const std::uint64_t elapsed =
      completed_at ? saturating_sub(*completed_at, started_at) : saturating_sub(now, started_at);
  return json{
      {"job_id", job_id},
      {"path", path},
      {"status", status_name(status)},
      {"progress", std::isfinite(shown) ? json(shown) : json(nullptr)},
      {"current_file", current_file},
      {"files_processed", files_processed},
      {"total_files", total_files},
      {"message", message},
      {"error", optional_json(error)},
      {"started_at", started_at},
      {"completed_at", optional_json(completed_at)},
      {"elapsed_seconds", elapsed},
  };
}

std::uint64_t JobSignal::generation() const {
  const std::lock_guard lock(mutex_);
  return generation_;
}

void JobSignal::notify_all() {
  {
    // Raising the number under the mutex means a waiter is either yet to compare it or already
    // asleep, so the wake-up below cannot fall between the two.
    const std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

bool JobSignal::wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The comparison sends spurious wake-ups back to sleep and returns at once when the signal came
  // first, as with `seen` 3 and a generation of 4. One signal serves the whole table, so true does
  // not tell which job ended; the caller has to look at its job again.
  return changed_.wait_until(lock, deadline, [&] { return generation_ != seen; });
}

JobTable::~JobTable() {
  // The threads are moved out so that the joins happen without the list's mutex held. No stop is
  // requested here.
  std::vector<Task> tasks;
  {
    const std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins; the tasks still write into this table, so it must outlive them
}

std::string JobTable::create_job(std::string path) {
  AnalysisJob job;
  job.job_id = model::uuid_to_text(model::new_uuid_v4());
  job.path = std::move(path);
  job.started_at = epoch_seconds();
  // Copied first, because the record is moved into the map before the id is returned.
  std::string id = job.job_id;
  logger()->info("Created analysis job {} for path: {}", id, job.path);
  {
    const std::lock_guard lock(jobs_mutex_);
    jobs_.emplace(id, std::move(job));
  }
  return id;
}

void JobTable::update_job_progress(const std::string& job_id, const JobUpdate& update, std::stop_token task) {
  const std::lock_guard lock(jobs_mutex_);
  // The default token has no stop state and so reports no stop, which lets callers without a task
  // write unconditionally.
  if (task.stop_requested()) return;
  const auto it = jobs_.find(job_id);
  // An unknown id is ignored; indexing the map instead would create an empty record.
  if (it == jobs_.end()) return;
  AnalysisJob& job = it->second;
  if (update.progress) job.progress = std::clamp(*update.progress, 0.0, 100.0);
  if (update.current_file) job.current_file = *update.current_file;
  if (update.files_processed) job.files_processed = *update.files_processed;
  if (update.total_files) job.total_files = *update.total_files;
  if (update.message) job.message = *update.message;
  if (update.status) job.status = *update.status;
}

// The handle goes first: a cancel that finds it gone answers false, and one that took it first
// has requested the stop that the record section below checks.
void JobTable::finish_job(const std::string& job_id, std::stop_token task,
                          const std::function<void(AnalysisJob&, std::uint64_t)>& change) {
  take_handle(job_id);
  const std::uint64_t now = epoch_seconds();
  {
    const std::lock_guard lock(jobs_mutex_);
    // Leaves without signalling as well, so a cancelled task wakes nobody when it ends.
    if (task.stop_requested()) return;
    if (const auto it = jobs_.find(job_id); it != jobs_.end()) change(it->second, now);
  }
  // Sent after the record is changed and its lock released, so a woken waiter can read the
  // finished job straight away.
  signal_.notify_all();
}

void JobTable::complete_job(const std::string& job_id, json result, std::stop_token task) {
  finish_job(job_id, std::move(task), [&](AnalysisJob& job, std::uint64_t now) {
    job.status = JobStatus::completed;
    job.progress = 100.0;
    job.result = std::move(result);
    job.completed_at = now;
    logger()->info("Job {} completed successfully", job_id);
  });
}

void JobTable::fail_job(const std::string& job_id, std::string error, std::stop_token task) {
  finish_job(job_id, std::move(task), [&](AnalysisJob& job, std::uint64_t now) {
    job.status = JobStatus::failed;
    // Logged before the text is moved into the record.
    logger()->error("Job {} failed: {}", job_id, error);
    job.error = std::move(error);
    job.completed_at = now;
  });
}

bool JobTable::cancel_job(const std::string& job_id) {
  // Removing the handle is the test: of two cancels at once, one gets it and the other answers
  // false.
  auto handle = take_handle(job_id);
  if (!handle) return false;
  // Requested before the record is written, so a task that gets the record lock afterwards sees
  // the stop and cannot overwrite the failure.
  handle->request_stop();
  const std::uint64_t now = epoch_seconds();
  {
    const std::lock_guard lock(jobs_mutex_);
    if (const auto it = jobs_.find(job_id); it != jobs_.end()) {
      it->second.status = JobStatus::failed;
      it->second.error = "Cancelled by user";
      it->second.completed_at = now;
    }
  }
  logger()->info("Job {} cancelled", job_id);
  return true;
}

std::optional<AnalysisJob> JobTable::get_job(const std::string& job_id) const {
  const std::lock_guard lock(jobs_mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  // A copy made under the lock; later progress does not show in it.
  return it->second;
}

std::vector<json> JobTable::list_jobs(std::uint64_t limit) const {
  const std::uint64_t now = epoch_seconds();
  std::vector<json> listed;
  {
    const std::lock_guard lock(jobs_mutex_);
    listed.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) listed.push_back(job.to_dict(now));
  }
  const auto started = [](const json& job) {
    const auto it = job.find("started_at");
    return it != job.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  // Runs on the copies, outside the lock. Starts of 50, 70 and 60 with a limit of 2 leave 70 and
  // 60; jobs started in the same second keep the map's unspecified order.
  std::stable_sort(listed.begin(), listed.end(), [&](const json& a, const json& b) { return started(a) > started(b); });
  if (limit > 0 && listed.size() > limit) listed.resize(limit);
  return listed;
}

std::uint64_t JobTable::cleanup_old_jobs(std::uint64_t max_age_seconds) {
  const std::uint64_t now = epoch_seconds();
  std::vector<std::string> old;
  {
    const std::lock_guard lock(jobs_mutex_);
    for (const auto& [id, job] : jobs_) {
      // The bound is strict: with a maximum of 3600, a job that ended 3600 seconds ago stays and
      // one at 3601 goes. Pending and running jobs stay however old they are.
      if (is_finished(job.status) && job.completed_at && saturating_sub(now, *job.completed_at) > max_age_seconds)
        old.push_back(id);
    }
  }
  if (!old.empty()) {
    const std::lock_guard lock(jobs_mutex_);
    // Erased from a collected list, since erasing inside the loop above would invalidate its
    // iterator.
    for (const auto& id : old) jobs_.erase(id);
    logger()->info("Cleaned up {} old jobs", old.size());
  }
  return old.size();
}

void JobTable::store_job_handle(const std::string& job_id, std::stop_source handle) {
  const std::lock_guard lock(handles_mutex_);
  handles_.insert_or_assign(job_id, std::move(handle));
}

std::optional<std::stop_source> JobTable::take_handle(const std::string& job_id) {
  const std::lock_guard lock(handles_mutex_);
  // Lookup and removal are one step under the lock, so a handle goes to a single caller.
  auto node = handles_.extract(job_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

Result<void> JobTable::spawn(const std::string& job_id, std::function<void(std::stop_token)> work) {
  std::stop_source stop;
  // The stored copy shares its stop state with `stop`, so a request made through the table reaches
  // the token given to the work.
  store_job_handle(job_id, stop);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    const std::lock_guard lock(tasks_mutex_);
    // Threads that have ended are joined here, so the list holds only the ones still running.
    std::erase_if(tasks_, [](const Task& task) { return task.done->load(); });
    // The lambda takes no token from the jthread, so the stop a jthread requests on destruction
    // does not reach `work`; it sees just the table's handle. `work` must not let an exception
    // escape, as that would terminate the process. `done` is set last, so joining a thread marked
    // done waits hardly at all.
    tasks_.push_back(Task{std::jthread([work = std::move(work), token = stop.get_token(), done] {
                            work(token);
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error& e) {
    // With the handle gone, cancel_job answers false for this job. Its record is left as it was,
    // so marking it failed is up to the caller.
    take_handle(job_id);
    return std::unexpected(Error::task_join("background job", e.what()));
  }
  return {};
}

JobTable::Counts JobTable::counts() const {
  const std::lock_guard lock(jobs_mutex_);
  Counts counts{.running = 0, .total = jobs_.size()};
  // Pending jobs add to the total but not to the running count.
  for (const auto& [id, job] : jobs_) counts.running += job.status == JobStatus::running ? 1 : 0;
  return counts;
}

}  // namespace larkspindle::mcp::server
