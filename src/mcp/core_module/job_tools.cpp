// The background job tools: an indexing run started on a thread of its own and followed,
// listed, cancelled and forgotten through the server's job table.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "core/database/damage.hpp"
#include "core/utils/utf8.hpp"
#include "mcp/core_module/result_rows.hpp"
#include "mcp/core_module/scan_run.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

constexpr std::uint64_t kDefaultWaitSeconds = 30;
constexpr std::uint64_t kDefaultListLimit = 10;
constexpr std::uint64_t kDefaultMaxAgeSeconds = 3600;
// Longer waits are cut to this, which keeps the deadline representable.
constexpr std::uint64_t kLongestWaitSeconds = 100ULL * 365 * 24 * 3600;

// What one background indexing run needs. It holds the table by plain reference: the table waits
// for its task threads before it goes, so it outlives every task.
struct IndexingTask {
  server::JobTable& jobs;
  std::shared_ptr<const db::Database> database;
  std::string job_id;
  std::filesystem::path folder;  // canonical
  std::vector<std::string> extensions;
  std::vector<std::string> exclude_patterns;

  // P files of N: 10 + 80 P / N percent (50 while nothing is counted).
  void report(std::uint64_t processed, std::uint64_t total, std::stop_token stop) const {
    jobs.update_job_progress(
        job_id,
        {.progress = total > 0 ? 10.0 + 80.0 * static_cast<double>(processed) / static_cast<double>(total) : 50.0,
         .current_file = utils::to_valid_utf8(folder.string()),
         .files_processed = processed,
         .total_files = total,
         .message = fmt::format("Processed {} of {} files", processed, total)},
        stop);
  }

  void run(std::stop_token stop) const {
    jobs.update_job_progress(
        job_id, {.progress = 0.0, .message = "Initializing analysis...", .status = server::JobStatus::running}, stop);
    report(0, 0, stop);
    // The run itself cannot be interrupted: a cancelled job's run goes on to its end, and the
    // stop token keeps anything further from reaching the job.
    const auto result = run_pipeline(database, folder, extensions, exclude_patterns);
    if (!result) {
      jobs.fail_job(job_id,
                    db::with_damage_advice(
                        fmt::format("Scan failed: {}", Error::analysis(result.error().message()).message())),
                    stop);
      return;
    }
    report(result->files_parsed, result->files_discovered, stop);
    jobs.update_job_progress(job_id,
                             {.progress = 90.0,
                              .files_processed = result->files_parsed,
                              .total_files = result->files_discovered,
                              .message = "Finalizing..."},
                             stop);
    const auto stats = database->get_stats();
    const json summary{
        {"status", "completed"},
        {"files_processed", result->files_parsed},
        {"entities_extracted", result->entities_extracted},
        {"message", fmt::format("Successfully analyzed {} files, extracted {} entities", result->files_parsed,
                                result->entities_extracted)},
        {"stats",
         {{"total_entities", stats ? stats->entities : result->entities_extracted},
          {"total_relationships", stats ? stats->relationships : 0}}},
    };
    jobs.complete_job(job_id, summary, stop);
  }

  void operator()(std::stop_token stop) const {
    try {
      run(stop);
    } catch (const std::exception& e) {
      jobs.fail_job(job_id, fmt::format("Task failed: background job: {}", e.what()), stop);
    }
  }
};

std::expected<std::string, ToolError> job_id_arg(const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  return required_string_arg(**args, "job_id");
}

ToolError job_not_found(const std::string& job_id) {
  return ToolError::invalid_params(fmt::format("Job not found: {}", job_id));
}

// Until the job is gone or no longer running, or `timeout_seconds` have passed. A signal after
// the look at the job is not lost: the generation is noted first.
void wait_while_running(const server::JobTable& jobs, const std::string& job_id, std::uint64_t timeout_seconds) {
  const auto started = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::seconds(std::min(timeout_seconds, kLongestWaitSeconds));
  const auto deadline = started + timeout;
  for (;;) {
    const auto seen = jobs.signal().generation();
    const auto job = jobs.get_job(job_id);
    if (!job || job->status != server::JobStatus::running) return;
    if (std::chrono::steady_clock::now() - started > timeout) return;
    jobs.signal().wait_until(seen, deadline);
  }
}

}  // namespace

CoreToolOutcome start_analysis(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  const auto path_text = required_string_arg(**args, "path");
  if (!path_text) return std::unexpected(path_text.error());
  auto folder = existing_folder(*path_text);
  if (!folder) return std::unexpected(folder.error());
  auto extensions = string_array_arg(arguments, "extensions");
  if (extensions.empty()) extensions = string_array_arg(arguments, "file_extensions");
  auto exclude_patterns = string_array_arg(arguments, "exclude_patterns");

  const std::string job_id = state.jobs->create_job(*path_text);
  tools_logger()->info("Started analysis job {} for path: {} (extensions: {}, exclude: {})", job_id, *path_text,
                       debug_list(extensions), debug_list(exclude_patterns));
  const IndexingTask task{
      *state.jobs, state.db, job_id, std::move(*folder), std::move(extensions), std::move(exclude_patterns)};
  if (const auto spawned = state.jobs->spawn(job_id, task); !spawned) {
    state.jobs->fail_job(job_id, spawned.error().message());
    return std::unexpected(logged_failure("Starting the analysis job failed", spawned.error()));
  }
  return json{
      {"job_id", job_id}, {"status", "started"}, {"message", fmt::format("Analysis started for: {}", *path_text)}};
}

CoreToolOutcome get_analysis_progress(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto job_id = job_id_arg(arguments);
  if (!job_id) return std::unexpected(job_id.error());
  const auto job = state.jobs->get_job(*job_id);
  if (!job) return std::unexpected(job_not_found(*job_id));
  // A pending job is not waited for: its task may not have begun.
  if (bool_arg(arguments, "wait", false) && job->status == server::JobStatus::running)
    wait_while_running(*state.jobs, *job_id, count_arg(arguments, "timeout", kDefaultWaitSeconds));
  const auto now = state.jobs->get_job(*job_id);
  if (!now) return std::unexpected(job_not_found(*job_id));
  return now->to_dict();
}

CoreToolOutcome list_analysis_jobs(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto jobs = job_wire_filter(state.jobs->list_jobs(count_arg(arguments, "limit", kDefaultListLimit)));
  return json{{"jobs", jobs}, {"total_jobs", jobs.size()}};
}

CoreToolOutcome cleanup_old_jobs(const LarkspindleServerState& state, const Arguments& arguments) {
  const std::uint64_t removed =
      state.jobs->cleanup_old_jobs(count_arg(arguments, "max_age_seconds", kDefaultMaxAgeSeconds));
  return json{{"removed_jobs", removed}, {"message", fmt::format("Removed {} old jobs", removed)}};
}

CoreToolOutcome cancel_analysis(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto job_id = job_id_arg(arguments);
  if (!job_id) return std::unexpected(job_id.error());
  const bool cancelled = state.jobs->cancel_job(*job_id);
  return json{{"cancelled", cancelled},
              {"job_id", *job_id},
              {"message", cancelled ? fmt::format("Job {} cancelled successfully", *job_id)
                                    : fmt::format("Job {} not found or already completed", *job_id)}};
}

}  // namespace larkspindle::mcp
