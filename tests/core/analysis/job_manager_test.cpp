// The job manager on a real database: the job's life cycle, filtering and the stored copy,
// eviction, progress, the runs of All with failures kept as findings, and concurrent calls.
#include "core/analysis/job_manager.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/analysis/analysis_fixture.hpp"

namespace larkspindle::analysis {
namespace {

using namespace std::chrono_literals;
using testing::AnalysisDb;
using testing::ok;
using Status = AnalysisJobStatus;

// Gives each test a database with the same two function rows and a way to build managers on it.
// The base class is set up first and the rows are inserted after that. Tests that need a broken
// database drop tables from it before running a job.
class JobManagerTest : public AnalysisDb {
 protected:
  void SetUp() override {
    AnalysisDb::SetUp();
    // Two unused functions: two medium findings.
    insert({.id = "f1", .name = "helper", .file_path = "/proj/lib/util.py", .line = 3});
    insert({.id = "f2", .name = "other", .file_path = "/proj/lib/util.py", .line = 9});
  }
  // Each call returns a new manager with its own job table, though all of them read the same
  // database. Limits other than the number of jobs keep their defaults.
  std::shared_ptr<JobManager> manager(std::uint64_t max_jobs = 1000) const {
    AnalysisLimits limits;
    limits.max_jobs = max_jobs;
    return JobManager::with_config(database(), limits);
  }
};

TEST_F(JobManagerTest, ASingleAnalysisCompletesAndKeepsACopyOfItsResults) {
  auto jobs = manager();
  const auto id = jobs->create_job(dir_.path().string(), AnalysisType::DeadCode, Severity::Info);
  const auto pending = jobs->get_job(id);
  ASSERT_TRUE(pending);
  // Creating a job only records it; nothing runs before execute_job, so the state can be observed
  // here.
  EXPECT_EQ(pending->status, Status::Pending);
  EXPECT_EQ(pending->message, "Pending");
  const auto results = ok(jobs->execute_job(id));
  EXPECT_EQ(results.job_id, id);
  ASSERT_TRUE(results.duration);
  EXPECT_EQ(results.summary.total_findings, 2u);
  EXPECT_EQ(results.summary.entities_analyzed, 2u);
  const auto job = jobs->get_job(id);
  EXPECT_EQ(job->status, Status::Completed);
  EXPECT_EQ(job->progress, 1.0);
  EXPECT_EQ(job->message, "Completed");
  EXPECT_TRUE(job->started_at && job->completed_at);
  const auto stored = jobs->get_results(id);
  ASSERT_TRUE(stored);
  // Comparing the JSON covers every field that is written out, including the duration and both
  // indexes, in a single check.
  EXPECT_EQ(results_json(*stored), results_json(results));
  EXPECT_EQ(stored->findings[0].get(), results.findings[0].get());  // shared, not copied
}

TEST_F(JobManagerTest, TheMinimumSeverityCutsTheReturnedAndTheStoredResults) {
  // The capture has to exist before the job runs, or the line checked at the end would be missed.
  larkspindle::testing::LogCapture log;
  auto jobs = manager();
  // Both findings of the fixture are medium, so a minimum of High leaves none. The count of
  // entities analysed stays at two, because it tells what was examined and not what was reported.
  // The target does not exist, and this analysis still has to succeed.
  const auto id = jobs->create_job("/nowhere", AnalysisType::DeadCode, Severity::High);
  const auto results = ok(jobs->execute_job(id));
  EXPECT_EQ(results.summary.total_findings, 0u);
  EXPECT_EQ(results.summary.entities_analyzed, 2u);
  EXPECT_EQ(jobs->get_results(id)->summary.total_findings, 0u);
  // The match stops at the opening bracket because the measured time after it differs from run to
  // run.
  EXPECT_TRUE(log.contains("completed with 0 findings (min_severity=High) in Some(")) << log.text();
}

TEST_F(JobManagerTest, ARunnerErrorFailsTheJobWithItsDisplayText) {
  // The table goes before the job is created, so this also shows that creation succeeds and the
  // missing table only matters once the analysis runs.
  sql("DROP TABLE relationships");
  auto jobs = manager();
  const auto id = jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  const auto failed = jobs->execute_job(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Database);
  const auto job = jobs->get_job(id);
  EXPECT_EQ(job->status, Status::Failed);
  EXPECT_EQ(job->message, "Failed");
  EXPECT_EQ(job->error, "Database error: no such table: relationships");
  EXPECT_EQ(job->progress, 0.1);  // the runner's start report stays
  // A failed job stays in the table with its error, but no results are stored for it.
  EXPECT_FALSE(jobs->get_results(id));
}

TEST_F(JobManagerTest, AJobRunsOnceAndUnknownJobsAreReported) {
  auto jobs = manager();
  const auto id = jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  ok(jobs->execute_job(id));
  // The first run left the job Completed, and only a Pending one may start. The refusal must leave
  // the job's state alone, so the stored results of the first run still match it.
  EXPECT_EQ(jobs->execute_job(id).error().message(),
            fmt::format("Job {} is not in pending state", model::uuid_to_text(id)));
  EXPECT_EQ(jobs->get_job(id)->status, Status::Completed);  // unchanged
  const auto unknown = model::new_uuid_v4();
  EXPECT_EQ(jobs->execute_job(unknown).error().message(),
            fmt::format("Job {} not found", model::uuid_to_text(unknown)));
  // An unknown id is a Generic error, which lets a caller tell it from a Database error raised by
  // the analysis itself.
  EXPECT_EQ(jobs->execute_job(unknown).error().kind(), Error::Kind::Generic);
}

TEST_F(JobManagerTest, ProgressIsClampedAndUnknownJobsAreLeftAlone) {
  auto jobs = manager();
  const auto id = jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  struct Case {
    double given;
    double stored;
  };
  // Values outside 0 to 1 go to the nearer end: 1.7 to 1.0 and -0.2 to 0.0. NaN needs a rule of
  // its own, since it compares false with both bounds and a plain clamp would let it through; it
  // is stored as 0.0.
  for (const auto& c : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{0.25, 0.25}, Case{std::nan(""), 0.0}}) {
    jobs->update_job_progress(id, c.given, "step");
    EXPECT_EQ(jobs->get_job(id)->progress, c.stored) << c.given;
  }
  EXPECT_EQ(jobs->get_job(id)->message, "step");
  const auto unknown = model::new_uuid_v4();
  // An update for an unknown id must neither fail nor create an entry, which the lookup after it
  // confirms.
  jobs->update_job_progress(unknown, 0.5, "x");
  EXPECT_FALSE(jobs->get_job(unknown));
  // An id without a job counts as cancelled, while a pending job does not.
  EXPECT_TRUE(jobs->is_job_cancelled(unknown));
  EXPECT_FALSE(jobs->is_job_cancelled(id));
}

TEST_F(JobManagerTest, EvictionRemovesTheOldestFinishedJobOnly) {
  // Three finished jobs fill the table exactly to its limit. Creating the fourth pushes out the
  // first one together with its results, and the count is three again.
  auto jobs = manager(3);
  std::vector<model::Uuid> finished;
  for (int i = 0; i < 3; ++i) {
    finished.push_back(jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info));
    // Each job is finished before the next is created, so the oldest by creation is also the
    // oldest by completion.
    ok(jobs->execute_job(finished.back()));
  }
  const auto next = jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  EXPECT_EQ(jobs->job_count(), 3u);
  EXPECT_FALSE(jobs->get_job(finished[0]));
  EXPECT_FALSE(jobs->get_results(finished[0]));
  EXPECT_TRUE(jobs->get_job(finished[1]) && jobs->get_results(finished[1]));
  EXPECT_TRUE(jobs->get_job(next));

  // Pending and running jobs are never evicted: the table grows past the limit.
  auto pending_only = manager(3);
  for (int i = 0; i < 4; ++i) pending_only->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  EXPECT_EQ(pending_only->job_count(), 4u);
}

TEST_F(JobManagerTest, AllKeepsTheFindingsOfTheAnalysesThatRanAndNamesTheFailedOnes) {
  larkspindle::testing::LogCapture log;
  auto jobs = manager();
  const auto id = jobs->create_job("/proj", AnalysisType::All, Severity::Low);
  // Dead code, complexity, clones and cross-reference run; the call graph, code smells and
  // cross-file cannot read the fixture's function rows (their data holds no record).
  const auto results = jobs->execute_job(id);
  // The three analyses are expected to fail for the same reason, so one text serves for the errors
  // in the results and for the log lines.
  const std::string why =
      "Database error: Invalid parameter name: JSON serialization error: missing field `id` at line 1 column 2";
  ASSERT_TRUE(results) << results.error().message();
  std::vector<AnalysisType> failed;
  // The failures form a list whose order is checked below as well, so an analysis that reports out
  // of turn would fail the test.
  for (const auto& [type, error] : results->failed) {
    failed.push_back(type);
    EXPECT_EQ(error.message(), why);
  }
  EXPECT_EQ(failed, (std::vector{AnalysisType::CallGraph, AnalysisType::CodeSmells, AnalysisType::CrossFile}));
  EXPECT_FALSE(results->findings.empty());  // of the four that ran
  for (const std::string name : {"call_graph", "code_smells", "cross_file"})
    EXPECT_TRUE(log.contains("Analysis '" + name + "' failed: " + why)) << log.text();
  EXPECT_TRUE(log.contains("[warning] larkspindle_core::analysis::api: Analysis")) << log.text();
  // The stored copy must carry the failures too, or a later reader would take the partial results
  // for complete ones.
  EXPECT_EQ(jobs->get_results(id)->failed.size(), 3u);
}

TEST_F(JobManagerTest, AllFailsWithTheFirstErrorOnlyWhenEveryAnalysisFails) {
  // With both tables gone, none of the analyses has anything to read. This is the other side of
  // the test above, where some succeeded and the job as a whole did too.
  sql("DROP TABLE relationships; DROP TABLE entities");
  auto jobs = manager();
  const auto id = jobs->create_job("/proj", AnalysisType::All, Severity::Low);
  const auto failed = jobs->execute_job(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Database error: no such table: entities");
  EXPECT_EQ(jobs->get_job(id)->status, Status::Failed);
  EXPECT_FALSE(jobs->get_results(id));
}

TEST_F(JobManagerTest, TheTargetIsKeptCanonical) {
  auto jobs = manager();
  // The joined path ends in "/./", so both the dot and the trailing slash have to disappear from
  // the stored text.
  const auto id = jobs->create_job((dir_.path() / "." / "").string(), AnalysisType::DeadCode, Severity::Info);
  const auto job = jobs->get_job(id);
  EXPECT_EQ(job->target->text(), std::filesystem::canonical(dir_.path()).string());
  // A directory that does not exist has no canonical form, so the job keeps the text as it was
  // given.
  EXPECT_EQ(jobs->get_job(jobs->create_job("/no/such/dir", AnalysisType::DeadCode, Severity::Info))->target->text(),
            "/no/such/dir");
}

// Eight callers on one API at once; run under ThreadSanitizer this shows the maps' locking.
TEST_F(JobManagerTest, ConcurrentAnalyzeCallsOnOneApi) {
  // The limit of four is below the number of threads, so creating jobs can trigger eviction while
  // other jobs are still running.
  const AnalysisApi api(JobManager::with_config(database(), AnalysisLimits{.max_jobs = 4}));
  std::vector<std::thread> threads;
  std::atomic<int> completed = 0;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the thread runs. The rest
    // is captured by reference, which holds only because all threads are joined before those
    // variables go away.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        // All runs every analysis, and the fixture's three unreadable ones fail.
        const auto type = (i + round) % 2 == 0 ? AnalysisType::DeadCode : AnalysisType::All;
        const auto r = api.analyze("/proj", type, Severity::Low);
        // A call counts only if its result is the expected one: at least the two unused functions
        // for dead code, or exactly three failed analyses for All.
        if (r && (type == AnalysisType::DeadCode ? r->summary.total_findings >= 2 : r->failed.size() == 3)) ++completed;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads with three rounds each make 24 calls, so one wrong result is enough to miss the
  // number.
  EXPECT_EQ(completed.load(), 24);
  // Eviction runs when a job is created and spares unfinished jobs, so jobs still running at the
  // last creation can leave the table above the limit; the next creation brings it back.
  api.job_manager().create_job("/proj", AnalysisType::DeadCode, Severity::Low);
  EXPECT_LE(api.job_manager().job_count(), 4u);
}

TEST(DurationText, LargestUnitWithItsDecimals) {
  // The largest unit that gives at least one whole is chosen, and zeros at the end of the fraction
  // are dropped: 1500ms is 1.5s, not 1.500s. One nanosecond beyond two seconds still shows with
  // all nine decimals, and zero falls through to the smallest unit.
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(12345us), "12.345ms");
  EXPECT_EQ(duration_text(7us), "7µs");
  EXPECT_EQ(duration_text(120ns), "120ns");
  EXPECT_EQ(duration_text(2s + 1ns), "2.000000001s");
  EXPECT_EQ(duration_text(0ns), "0ns");
}

}  // namespace
}  // namespace larkspindle::analysis
