// The background job tools through CoreModule: indexing runs started in the background on real
// trees, followed with waits, cancelled, listed and forgotten, checked against sqlite3.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "mcp/tool_call_fixture.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gives each test a small tree of two Python files and one JavaScript file; the file counts 3, 2
// and 1 expected below come from it. The base is constructed first, so its directory is ready when
// the tree path is set.
struct JobTools : testing_tools::ToolCallFixture {
  fs::path tree = dir.path() / "tree";

  JobTools() {
    dir.write("tree/app/main.py", "def main():\n    return helper()\n\n\ndef helper():\n    return 1\n");
    dir.write("tree/app/util.py", "class Util:\n    def run(self):\n        return 2\n");
    dir.write("tree/web/page.js", "function render() { return 3; }\n");
  }

  // Waits (through the tool) until the job has ended; a pending job is not waited for by the
  // tool, so it is asked again.
  json wait_for_end(const std::string& job_id) {
    // Bounds the number of questions, so a job that never ends fails the test instead of hanging
    // it.
    for (int i = 0; i < 200; ++i) {
      const json job = ok("get_analysis_progress", json{{"job_id", job_id}, {"wait", true}, {"timeout", 10}});
      if (job.value("status", "") == "completed" || job.value("status", "") == "failed") return job;
      std::this_thread::sleep_for(50ms);
      fresh_module();
    }
    // Records the failure without leaving the test; the caller gets an empty object to go on with.
    ADD_FAILURE() << "job " << job_id << " did not end";
    return json::object();
  }

  std::string start(json arguments) {
    const json started = ok("start_analysis", std::move(arguments));
    return started.value("job_id", "");
  }
};

TEST_F(JobTools, StartRefusesBadArgumentsAndPathsWithoutMakingAJob) {
  const fs::path file = tree / "app/main.py";
  const struct {
    // An empty optional is a call without any arguments, which is told apart from an empty object:
    // the two give different errors.
    std::optional<json> arguments;
    std::string error;
  } cases[] = {
      {std::nullopt, "Invalid parameters: Missing arguments"},
      {json::object(), "Invalid parameters: Missing 'path' argument"},
      {json{{"path", 5}}, "Invalid parameters: Missing 'path' argument"},
      {json{{"path", file.string()}}, "Invalid parameters: Path is not a directory: " + file.string()},
      {json{{"path", (tree / "nowhere").string()}},
       "Invalid parameters: Path does not exist: " + (tree / "nowhere").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(error("start_analysis", c.arguments), c.error);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The text after the opening parenthesis is left unchecked.
  EXPECT_EQ(error("start_analysis", json{{"path", "../etc"}}).rfind("Invalid parameters: Path outside workspace: ../etc (", 0),
            0u);
  // None of the refused starts above may have left a job in the table.
  EXPECT_EQ(ok("list_analysis_jobs")["total_jobs"], 0);
  for (const char* tool : {"get_analysis_progress", "cancel_analysis"}) {
    EXPECT_EQ(error(tool, std::nullopt), "Invalid parameters: Missing arguments");
    // An id of the wrong type is reported like a missing one.
    EXPECT_EQ(error(tool, json{{"job_id", 1}}), "Invalid parameters: Missing 'job_id' argument");
  }
  EXPECT_EQ(error("get_analysis_progress", json{{"job_id", "nope"}}), "Invalid parameters: Job not found: nope");
}

TEST_F(JobTools, ABackgroundRunIndexesTheTreeAndEndsCompleted) {
  const json started = ok("start_analysis", json{{"path", tree.string()}});
  EXPECT_EQ(started["status"], "started");
  EXPECT_EQ(started["message"], "Analysis started for: " + tree.string());
  const std::string id = started["job_id"];
  const json early = ok("get_analysis_progress", json{{"job_id", id}, {"wait", true}, {"timeout", 0}});
  // With a timeout of 0 the run may be at any point, so three states are accepted. Only a failure
  // is wrong.
  EXPECT_TRUE(std::set<std::string>({"pending", "running", "completed"}).contains(early["status"])) << early;

  const json job = wait_for_end(id);
  EXPECT_EQ(job["status"], "completed") << job;
  EXPECT_EQ(job["progress"].dump(), "100.0");
  EXPECT_EQ(job["message"], "Finalizing...");
  EXPECT_EQ(job["files_processed"], count("SELECT COUNT(*) FROM files"));
  EXPECT_EQ(job["total_files"], 3);
  // The job names the resolved path, so the expected one is made canonical too; the two could
  // differ if the temporary directory lies behind a symbolic link.
  EXPECT_EQ(job["current_file"], fs::canonical(tree).string());
  EXPECT_TRUE(job["error"].is_null());
  EXPECT_FALSE(job.contains("result"));
  // The summary is not part of the tool's answer, so it is read from the job table itself and
  // compared with the rows in the database.
  EXPECT_EQ(state->jobs->get_job(id)->result.value()["stats"]["total_entities"],
            count("SELECT COUNT(*) FROM entities"));

  // Cancelling a finished job is a normal answer with cancelled set to false, not an error, and
  // the job stays completed.
  const json cancel = ok("cancel_analysis", json{{"job_id", id}});
  EXPECT_EQ(cancel,
            (json{{"cancelled", false}, {"job_id", id}, {"message", "Job " + id + " not found or already completed"}}));
  EXPECT_EQ(ok("get_analysis_progress", json{{"job_id", id}})["status"], "completed");
}

// An empty extensions list falls back to file_extensions, giving the one js file. A list with py
// wins over js and gives two. In the last case the number 7 is passed over and js still counts.
TEST_F(JobTools, FileExtensionsServeOnlyWhenExtensionsGiveNothing) {
  const struct {
    json arguments;
    std::uint64_t files;
  } cases[] = {
      {json{{"extensions", json::array()}, {"file_extensions", {"js"}}}, 1},
      {json{{"extensions", {"py"}}, {"file_extensions", {"js"}}}, 2},
      {json{{"extensions", {7, "js"}}}, 1},
  };
  for (const auto& c : cases) {
    json arguments = c.arguments;
    arguments["path"] = tree.string();
    // The runs share one fixture and tree, so the counts must be those of the single run: 2 for
    // the second case, then 1 again for the third.
    const json job = wait_for_end(start(arguments));
    EXPECT_EQ(job["files_processed"], c.files) << c.arguments;
    EXPECT_EQ(job["total_files"], c.files) << c.arguments;
  }
}

// A directory with nothing to index is a success with 0 of 0 files, not a failure.
TEST_F(JobTools, AnEmptyTreeEndsWithZeroFiles) {
  fs::create_directories(dir.path() / "empty");
  const json job = wait_for_end(start(json{{"path", (dir.path() / "empty").string()}}));
  EXPECT_EQ(job["status"], "completed");
  EXPECT_EQ(job["files_processed"], 0);
  EXPECT_EQ(job["total_files"], 0);
}

TEST_F(JobTools, ACancelledRunStaysCancelledAfterItsIndexingEnds) {
  // 300 files keep the run busy long enough for the cancel to arrive before its end.
  for (int i = 0; i < 300; ++i) {
    dir.write(fmt::format("big/m{:03}.py", i),
              fmt::format("def f{0}():\n    return g{0}()\n\n\ndef g{0}():\n    return {0}\n", i));
  }
  const std::string id = start(json{{"path", (dir.path() / "big").string()}});
  const json cancel = ok("cancel_analysis", json{{"job_id", id}});
  EXPECT_EQ(cancel, (json{{"cancelled", true}, {"job_id", id}, {"message", "Job " + id + " cancelled successfully"}}));
  // The job is already final, so the second cancel changes nothing and says so.
  EXPECT_FALSE(ok("cancel_analysis", json{{"job_id", id}})["cancelled"]);
  const json cancelled = ok("get_analysis_progress", json{{"job_id", id}});
  EXPECT_EQ(cancelled["status"], "failed");
  EXPECT_EQ(cancelled["error"], "Cancelled by user");

  // The run goes on in its thread to its end; nothing of it reaches the job any more.
  for (int i = 0; i < 600 && count("SELECT COUNT(*) FROM files") < 300; ++i) std::this_thread::sleep_for(20ms);
  // The rows can be complete before the run has made its last writes to the job. This pause gives
  // those writes time to arrive, so that the checks below would notice them.
  std::this_thread::sleep_for(100ms);
  const json later = ok("get_analysis_progress", json{{"job_id", id}});
  EXPECT_EQ(later["status"], "failed");
  EXPECT_EQ(later["error"], "Cancelled by user");
  EXPECT_LE(later["progress"].get<double>(), 50.0);
  // An unchanged end time shows that the run's own finish did not stamp the job again.
  EXPECT_EQ(later["completed_at"], cancelled["completed_at"]);
}

TEST_F(JobTools, ListingAndCleanUpFollowTheTable) {
  std::vector<std::string> ids;
  // All three are started before any is waited for. Indexing the same tree again still makes a job
  // of its own.
  for (int i = 0; i < 3; ++i) ids.push_back(start(json{{"path", tree.string()}}));
  for (const auto& id : ids) wait_for_end(id);
  const json all = ok("list_analysis_jobs", std::nullopt);
  EXPECT_EQ(all["total_jobs"], 3);
  ASSERT_EQ(all["jobs"].size(), 3u);
  for (const json& job : all["jobs"]) {
    std::set<std::string> keys;
    for (const auto& [key, value] : job.items()) keys.insert(key);
    EXPECT_EQ(keys.size(), 12u) << job;
    EXPECT_TRUE(keys.contains("completed_at") && keys.contains("elapsed_seconds")) << job;
  }
  // total_jobs counts the jobs returned, not those stored: with three in the table, a limit of 2
  // gives 2. Zero and negative limits return all.
  EXPECT_EQ(ok("list_analysis_jobs", json{{"limit", 2}})["total_jobs"], 2);
  EXPECT_EQ(ok("list_analysis_jobs", json{{"limit", 0}})["total_jobs"], 3);
  EXPECT_EQ(ok("list_analysis_jobs", json{{"limit", -1}})["total_jobs"], 3);

  EXPECT_EQ(ok("cleanup_old_jobs", std::nullopt), (json{{"message", "Removed 0 old jobs"}, {"removed_jobs", 0}}));
  // The jobs run side by side, so the one started last need not be the last to end.
  auto last_end = state->jobs->get_job(ids.front())->completed_at.value();
  // Age 0 removes only jobs that ended in an earlier second, so the clock has to pass the latest
  // of the three ends before all can go.
  for (const auto& id : ids) last_end = std::max(last_end, state->jobs->get_job(id)->completed_at.value());
  while (server::epoch_seconds() <= last_end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ok("cleanup_old_jobs", json{{"max_age_seconds", 0}}),
            (json{{"message", "Removed 3 old jobs"}, {"removed_jobs", 3}}));
  EXPECT_EQ(ok("list_analysis_jobs", std::nullopt)["total_jobs"], 0);
  // The extra argument is ignored, and after the clean-up neither an active nor a stored job is
  // left.
  EXPECT_EQ(ok("health_check", json{{"any", 1}})["jobs"], (json{{"active", 0}, {"in_memory", 0}}));
}

}  // namespace
}  // namespace larkspindle::mcp
