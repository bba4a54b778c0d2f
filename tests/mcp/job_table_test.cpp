// The server's background job table: records, their JSON form, finishing, cancelling, listing,
// forgetting, the signal and the task threads, alone and under concurrent use. This file also
// builds alone under ThreadSanitizer (`make tsan`), so it uses nothing beyond the table.
#include "mcp/server/job_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <latch>
#include <set>

namespace larkspindle::mcp::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Until the wall clock has moved into a later second than `second`.
void wait_past(std::uint64_t second) {
  while (epoch_seconds() <= second) std::this_thread::sleep_for(10ms);
}

// The time is handed to to_dict(), so the elapsed value can be checked without sleeping:
// started_at + 5 must show 5.
TEST(JobTable, AFreshJobIsPendingAndItsElapsedTimeGrows) {
  JobTable table;
  const std::string id = table.create_job("src/");
  EXPECT_EQ(id.size(), 36u);
  const auto job = table.get_job(id).value();
  const json shown = job.to_dict(job.started_at + 5);
  // Comparing whole sets makes the check exact: a missing key fails it, and so does an extra one.
  std::set<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.insert(key);
  EXPECT_EQ(keys,
            (std::set<std::string>{"completed_at", "current_file", "elapsed_seconds", "error", "files_processed",
                                   "job_id", "message", "path", "progress", "started_at", "status", "total_files"}));
  EXPECT_EQ(shown["job_id"], id);
  EXPECT_EQ(shown["path"], "src/");
  EXPECT_EQ(shown["status"], "pending");
  EXPECT_EQ(shown["message"], "Pending");
  EXPECT_TRUE(shown["progress"].is_number_float());
  // JSON numbers compare by value, so 0 would equal 0.0 here. Only the dumped text shows that a
  // whole progress keeps its decimal.
  EXPECT_EQ(shown["progress"].dump(), "0.0");
  EXPECT_TRUE(shown["completed_at"].is_null());
  EXPECT_TRUE(shown["error"].is_null());
  EXPECT_EQ(shown["elapsed_seconds"], 5);
  EXPECT_EQ(job.to_dict(job.started_at - 3)["elapsed_seconds"], 0);  // a clock that went back
  EXPECT_FALSE(table.get_job("no-such-job"));
}

// The cases cover both clamps (140 becomes 100, -5 becomes 0) and the rounding. 0.125 is exact in
// binary, so it is a true tie between 0.12 and 0.13, and the expected 0.13 rules out rounding
// halves to even. NaN has no JSON number and is dumped as null.
TEST(JobTable, ProgressIsClampedAndShownWithTwoDecimals) {
  const struct {
    double given;
    std::string shown;
  } cases[] = {{140, "100.0"},    {-5, "0.0"},  {66.6666, "66.67"}, {0.125, "0.13"},
               {33.333, "33.33"}, {50, "50.0"}, {NAN, "null"}};
  JobTable table;
  const std::string id = table.create_job(".");
  for (const auto& c : cases) {
    table.update_job_progress(id, {.progress = c.given});
    EXPECT_EQ(table.get_job(id)->to_dict()["progress"].dump(), c.shown) << c.given;
  }
}

TEST(JobTable, UpdatesWriteOnlyTheValuesGiven) {
  JobTable table;
  const std::string id = table.create_job(".");
  table.update_job_progress(
      id, {.progress = 50, .current_file = "/src", .message = "Processed 0 of 0 files", .status = JobStatus::running});
  // This update names only the two counts. The progress, file, message and status of the first one
  // must survive it, which the checks below read back.
  table.update_job_progress(id, {.files_processed = 3, .total_files = 4});
  const json shown = table.get_job(id)->to_dict();
  EXPECT_EQ(shown["progress"], 50.0);
  EXPECT_EQ(shown["current_file"], "/src");
  EXPECT_EQ(shown["message"], "Processed 0 of 0 files");
  EXPECT_EQ(shown["status"], "running");
  EXPECT_EQ(shown["files_processed"], 3);
  EXPECT_EQ(shown["total_files"], 4);
  table.update_job_progress("unknown", {.progress = 10});  // nothing to change, no failure
}

// A job's own message and the summary handed to complete_job() are kept apart. The summary's
// "message" must not replace "Finalizing...", and the summary stays in the record's result field
// without appearing in the JSON form.
TEST(JobTable, CompletingKeepsTheLastMessageAndHidesTheSummary) {
  JobTable table;
  const std::string id = table.create_job(".");
  table.update_job_progress(id, {.progress = 90, .message = "Finalizing...", .status = JobStatus::running});
  table.complete_job(id, json{{"message", "Successfully analyzed 2 files, extracted 5 entities"}});
  const auto job = table.get_job(id).value();
  const json shown = job.to_dict();
  EXPECT_EQ(shown["status"], "completed");
  EXPECT_EQ(shown["progress"].dump(), "100.0");
  EXPECT_EQ(shown["message"], "Finalizing...");
  EXPECT_TRUE(shown["completed_at"].is_number_unsigned());
  EXPECT_FALSE(shown.contains("result"));
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(job.result, (json{{"message", "Successfully analyzed 2 files, extracted 5 entities"}}));

  const std::string failed = table.create_job(".");
  table.update_job_progress(failed, {.progress = 50, .status = JobStatus::running});
  table.fail_job(failed, "Scan failed: boom");
  const json failure = table.get_job(failed)->to_dict();
  EXPECT_EQ(failure["status"], "failed");
  EXPECT_EQ(failure["error"], "Scan failed: boom");
  // Failing leaves the progress where the task had brought it, unlike completing, which raised 90
  // to 100 above.
  EXPECT_EQ(failure["progress"], 50.0);
}

TEST(JobTable, CancelNeedsAStoredHandleAndWorksOnce) {
  JobTable table;
  const std::string id = table.create_job(".");
  EXPECT_FALSE(table.cancel_job(id));  // no task was ever stored for it
  EXPECT_EQ(table.get_job(id)->status, JobStatus::pending);

  // Copies of a std::stop_source share one stop state, so a request made through the table's
  // handle can be seen through this local one.
  std::stop_source handle;
  table.store_job_handle(id, handle);
  table.update_job_progress(id, {.progress = 50, .status = JobStatus::running});
  EXPECT_TRUE(table.cancel_job(id));
  EXPECT_TRUE(handle.stop_requested());
  const json shown = table.get_job(id)->to_dict();
  EXPECT_EQ(shown["status"], "failed");
  EXPECT_EQ(shown["error"], "Cancelled by user");
  EXPECT_EQ(shown["progress"], 50.0);
  EXPECT_FALSE(shown["completed_at"].is_null());
  // The first cancel has already ended the job, so a repeat answers false, just as an unknown id
  // does.
  EXPECT_FALSE(table.cancel_job(id));
  EXPECT_FALSE(table.cancel_job("unknown"));

  // A finished job's handle is gone with its completion.
  const std::string done = table.create_job(".");
  table.store_job_handle(done, std::stop_source());
  table.complete_job(done, json::object());
  EXPECT_FALSE(table.cancel_job(done));
  EXPECT_EQ(table.get_job(done)->status, JobStatus::completed);
}

// A task passes its stop token with each write, and the table drops the write once a stop was
// requested on it. All three writers are tried after the cancel: update, complete and fail.
TEST(JobTable, ACancelledTasksLaterWritesAreDropped) {
  JobTable table;
  const std::string id = table.create_job(".");
  std::stop_source handle;
  table.store_job_handle(id, handle);
  // This write carries the same token but comes before the cancel, so it must take effect. The 50
  // it stores is what the last check expects to find.
  table.update_job_progress(id, {.progress = 50, .status = JobStatus::running}, handle.get_token());
  ASSERT_TRUE(table.cancel_job(id));
  table.update_job_progress(id, {.progress = 90, .message = "Finalizing...", .status = JobStatus::running},
                            handle.get_token());
  table.complete_job(id, json::object(), handle.get_token());
  table.fail_job(id, "late", handle.get_token());
  const json shown = table.get_job(id)->to_dict();
  EXPECT_EQ(shown["status"], "failed");
  EXPECT_EQ(shown["error"], "Cancelled by user");
  EXPECT_EQ(shown["progress"], 50.0);
}

TEST(JobTable, ListsNewestFirstAndForgetsOnlyOldFinishedJobs) {
  JobTable table;
  const std::string older = table.create_job("old");
  const std::string running = table.create_job("running");
  table.update_job_progress(running, {.status = JobStatus::running});
  table.complete_job(older, json::object());
  // Times are whole seconds. Without this wait, both jobs could fall into the same second, and
  // neither the newest-first order nor the clean-up by age would be certain.
  wait_past(table.get_job(older)->completed_at.value());
  const std::string newer = table.create_job("new");
  table.fail_job(newer, "x");

  // A limit of 0 means no limit: all three jobs come back.
  const auto all = table.list_jobs(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["job_id"], newer);
  const auto one = table.list_jobs(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["job_id"], newer);
  EXPECT_EQ(table.list_jobs(10).size(), 3u);

  // Age 0: the job finished a second ago goes, the one finished in this second and the running one stay.
  EXPECT_EQ(table.cleanup_old_jobs(3600), 0u);
  EXPECT_EQ(table.cleanup_old_jobs(0), 1u);
  EXPECT_FALSE(table.get_job(older));
  EXPECT_TRUE(table.get_job(running));
  EXPECT_TRUE(table.get_job(newer));
  // Left are the running job and the failed one, and only the first counts as running.
  EXPECT_EQ(table.counts().total, 2u);
  EXPECT_EQ(table.counts().running, 1u);
}

TEST(JobSignal, WakesTheWaitersOfTheMomentAndLosesNoSignalSeenBefore) {
  JobSignal signal;
  // A lambda, so that each call gives a fresh deadline 20 ms ahead instead of sharing one that may
  // have passed.
  const auto soon = [] { return std::chrono::steady_clock::now() + 20ms; };
  // Nobody signals here, so the wait runs into its deadline and answers false.
  EXPECT_FALSE(signal.wait_until(signal.generation(), soon()));
  // A signal between noting the generation and waiting still ends the wait.
  const auto seen = signal.generation();
  signal.notify_all();
  EXPECT_TRUE(signal.wait_until(seen, soon()));

  std::latch waiting(3);
  std::vector<std::future<bool>> waiters;
  // The generation is noted before the threads start. A thread counts the latch down before it
  // begins to wait, so the signal may come between the two steps, and the older generation makes
  // that wait end at once.
  const auto before = signal.generation();
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      waiting.count_down();
      // The 30 s only bound a failing run. A true answer has to come from the signal, not from the
      // deadline.
      return signal.wait_until(before, std::chrono::steady_clock::now() + 30s);
    }));
  }
  waiting.wait();
  signal.notify_all();
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
}

TEST(JobTable, ATaskFindsItsHandleEvenWhenItEndsAtOnce) {
  JobTable table;
  const std::string quick = table.create_job(".");
  std::promise<bool> had_handle;
  // The task may run before spawn() has returned. Its cancel of its own job answers true only if
  // the handle was stored before the task could start.
  ASSERT_TRUE(table.spawn(quick, [&](std::stop_token) { had_handle.set_value(table.cancel_job(quick)); }));
  EXPECT_TRUE(had_handle.get_future().get());
  EXPECT_EQ(table.get_job(quick)->error, "Cancelled by user");

  // A task that runs until cancelled, then tries to finish: the cancel stands.
  const std::string slow = table.create_job(".");
  std::promise<void> stopped;
  ASSERT_TRUE(table.spawn(slow, [&](std::stop_token stop) {
    // The test waits for this status before it cancels, so the cancel surely meets a task that has
    // begun.
    table.update_job_progress(slow, {.progress = 50, .status = JobStatus::running}, stop);
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    table.complete_job(slow, json::object(), stop);
    stopped.set_value();
  }));
  while (table.get_job(slow)->status != JobStatus::running) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(table.cancel_job(slow));
  // Set after the task's complete_job() call, so the error is read only once the late write has
  // been tried.
  stopped.get_future().wait();
  EXPECT_EQ(table.get_job(slow)->error, "Cancelled by user");
}

// Starts, cancels, lists, progress waits and clean-ups from several threads at once. Every job
// ends in exactly one way: cancelled when its cancel answered true, else completed by its task.
TEST(JobTable, ConcurrentStartsCancelsListsAndWaitsAgree) {
  constexpr int kJobs = 48;
  // Each starter writes its own element only, and the other threads read the ids after the latch
  // has opened, so no lock is needed.
  std::vector<std::string> ids(kJobs);
  std::vector<bool> cancelled(kJobs, false);
  {
    // The tasks hold the table by reference. The inner block ends the table's life before the ids
    // and answers declared outside it.
    JobTable table;
    std::latch created(kJobs);
    std::vector<std::jthread> starters;
    for (int i = 0; i < kJobs; ++i) {
      starters.emplace_back([&, i] {
        ids[i] = table.create_job("tree");
        created.count_down();
        const std::string id = ids[i];
        ASSERT_TRUE(table.spawn(id, [&table, id](std::stop_token stop) {
          table.update_job_progress(
              id, {.progress = 0, .message = "Initializing analysis...", .status = JobStatus::running}, stop);
          // Progress goes 26, 42, 58, 74, 90 and the file count ends at 5, the value a completed
          // job must still show below.
          for (int step = 1; step <= 5; ++step) {
            table.update_job_progress(id, {.progress = 10.0 + 16.0 * step, .files_processed = std::uint64_t(step)},
                                      stop);
            std::this_thread::yield();
          }
          table.complete_job(id, json{{"status", "completed"}}, stop);
        }));
      });
    }
    created.wait();
    std::jthread cancels([&] {
      // Every second job is tried. An answer of false is legitimate: the job may have ended
      // already, or its handle may not be stored yet. The final checks therefore go by the answer
      // and not by the index.
      for (int i = 0; i < kJobs; i += 2) cancelled[i] = table.cancel_job(ids[i]);
    });
    std::jthread lists([&] {
      for (int n = 0; n < 50; ++n) {
        for (const json& job : table.list_jobs(0)) EXPECT_TRUE(job["progress"].is_number_float());
        // The jobs are far younger than an hour, so this removes none of them and only runs the
        // clean-up beside the other calls.
        table.cleanup_old_jobs(3600);
      }
    });
    std::jthread waiter([&] {
      for (int i = 1; i < kJobs; i += 7) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
          // The generation must be read before the job. If the job changes after it was read, the
          // generation has moved on and the wait returns at once; in the opposite order that
          // signal would be missed and the wait could last until the deadline.
          const auto seen = table.signal().generation();
          const auto job = table.get_job(ids[i]);
          if (!job || job->status == JobStatus::completed || job->status == JobStatus::failed) break;
          if (std::chrono::steady_clock::now() > deadline) break;
          table.signal().wait_until(seen, deadline);
        }
      }
    });
    // Destroying a std::jthread joins it, so every spawn() call has returned after this line.
    starters.clear();
    // The answers are a std::vector<bool>, whose elements share storage. Only this one thread
    // writes them, and they are read after its join.
    cancels.join();
    lists.join();
    waiter.join();
    for (int i = 0; i < kJobs; ++i) {
      // A job not cancelled is completed by its task; a cancelled one is final already.
      while (!cancelled[i] && table.get_job(ids[i])->status != JobStatus::completed) std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < kJobs; ++i) {
      const auto job = table.get_job(ids[i]).value();
      if (cancelled[i]) {
        EXPECT_EQ(job.status, JobStatus::failed) << i;
        EXPECT_EQ(job.error, "Cancelled by user") << i;
      } else {
        EXPECT_EQ(job.status, JobStatus::completed) << i;
        EXPECT_EQ(job.progress, 100.0) << i;
        EXPECT_EQ(job.files_processed, 5u) << i;
      }
      // Whichever way a job ended, it can no longer be cancelled.
      EXPECT_FALSE(table.cancel_job(ids[i])) << i;
    }
  }
}

}  // namespace
}  // namespace larkspindle::mcp::server
