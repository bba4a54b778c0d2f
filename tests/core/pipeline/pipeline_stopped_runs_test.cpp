// Runs stopped where they stand, by a failure, a kill or an exit at a test point: the database
// stays sound, and the next run ends with what a complete run gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/pipeline/pipeline_run_fixtures.hpp"

namespace larkspindle::pipeline {
namespace {

using namespace run_testing;

// A run that stops in the cross-file phase has stored every file's rows but not the edges between
// files; the next incremental run must not take those files as done.
TEST(PipelineStoppedRuns, RunStoppedInTheCrossFilePhaseIsRedoneByTheNext) {
  TempDir dir;
  const auto [root, fresh, db] = real_tree_and_schema_only(dir);
  sql(db,
      "CREATE TRIGGER stop_cross_file BEFORE INSERT ON relationships "
      "WHEN json_extract(new.metadata, '$.cross_file') = 1 BEGIN SELECT RAISE(ABORT, 'stopped'); END;");
  EXPECT_FALSE(index(db, root, false));
  sql(db, "DROP TRIGGER stop_cross_file");
  ASSERT_TRUE(index(db, root, true));
  EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
}

// A child process that indexes a tree; the parent kills it with SIGKILL.
constexpr const char* kChildDb = "LARKSPINDLE_PIPELINE_CHILD_DB";

constexpr const char* kChildRoot = "LARKSPINDLE_PIPELINE_CHILD_ROOT";

// Starts this test binary as a child that runs the child test `test` on the database and root,
// with `exit_at` as LARKSPINDLE_TEST_EXIT_AT when given; its output goes nowhere.
pid_t start_child(const char* test, const fs::path& db, const fs::path& root, const char* exit_at = nullptr) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int quiet = ::open("/dev/null", O_WRONLY);
  ::dup2(quiet, STDOUT_FILENO);
  ::dup2(quiet, STDERR_FILENO);
  ::setenv(kChildDb, db.c_str(), 1);
  ::setenv(kChildRoot, root.c_str(), 1);
  if (exit_at) ::setenv("LARKSPINDLE_TEST_EXIT_AT", exit_at, 1);
  const std::string filter = fmt::format("--gtest_filter=PipelineStoppedRunsChild.{}", test);
  ::execl("/proc/self/exe", "core_tests", filter.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

TEST(PipelineStoppedRunsChild, IndexWhenAsked) {
  const char* db = std::getenv(kChildDb);
  const char* root = std::getenv(kChildRoot);
  if (db == nullptr || root == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  auto config = config_for(db, false);
  config.bulk_load = true;
  config.batch_size = 2;
  auto pipeline = CodebasePipeline::create(config);
  ASSERT_TRUE(pipeline);
  ASSERT_TRUE(pipeline->analyze_directory(root));
}

TEST(PipelineStoppedRuns, KilledRunLeavesASoundDatabaseThatTheNextRunCompletes) {
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  const fs::path fresh = dir.path() / "full.db";
  ASSERT_TRUE(index(fresh, root, false));
  const std::string expected = table_dump(fresh);
  struct Kill {
    int delay_ms;
    bool once_building;  // the delay counts from when the file built beside appears
  };
  const std::vector<Kill> kills = {{0, false},   {30, false}, {80, false}, {160, false},
                                   {320, false}, {0, true},   {20, true}};
  for (const auto [delay_ms, once_building] : kills) {
    SCOPED_TRACE(fmt::format("{} ms{}", delay_ms, once_building ? " into the build beside" : ""));
    const fs::path db = dir.path() / fmt::format("killed{}{}.db", delay_ms, once_building ? "b" : "");
    const pid_t child = start_child("IndexWhenAsked", db, root);
    ASSERT_GE(child, 0);
    if (once_building) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!fs::exists(building_beside(db)) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (fs::exists(db)) {
      EXPECT_EQ(sql(db, "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n") << delay_ms;
    }
    if (once_building) {
      // Killed mid-build: the target is as the run found it, the half-built file beside it.
      EXPECT_TRUE(fs::exists(building_beside(db)));
      EXPECT_EQ(sql(db, "SELECT count(*) FROM files; SELECT count(*) FROM entities;"), "0\n0\n");
    }
    auto next = index(db, root, true);
    ASSERT_TRUE(next) << next.error().message();
    expect_consistent(db);
    EXPECT_EQ(first_difference(table_dump(db), expected), "") << "killed after " << delay_ms << " ms";
    EXPECT_FALSE(fs::exists(building_beside(db)));  // the next run removed what the killed one left
  }
}

TEST(PipelineStoppedRunsChild, IndexIncrementallyWhenAsked) {
  const char* db = std::getenv(kChildDb);
  const char* root = std::getenv(kChildRoot);
  if (db == nullptr || root == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  ASSERT_TRUE(index(db, root, true));
}

// A rename of a function called from everywhere, in its definition and every call, killed at
// several moments while the incremental run stores the changed files: the next incremental run,
// and a full run over what the kill left, end as a fresh full run does. The entity the rename
// deletes takes one edge per caller with it in one statement, whose journal goes to a temporary
// file; that once failed every later run with "database or disk is full".
TEST(PipelineStoppedRuns, ARenameKilledWhileItIsStoredIsRepairedByTheNextRun) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  write_called_everywhere_tree(root, 80, 60);
  const fs::path complete = dir.path() / "complete.db";
  ASSERT_TRUE(index(complete, root, false));
  for (const auto& entry : fs::directory_iterator(root / "pkg")) replace_in(entry.path(), "helper_", "renamed_");
  const fs::path fresh = dir.path() / "fresh.db";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(index(fresh, root, false));
  // The kills fall at shares of what a full run of the tree takes on this machine; the incremental
  // run storing all of it again takes longer.
  const auto full_run = std::chrono::steady_clock::now() - started;
  const std::string expected = table_dump(fresh);

  bool full_run_over_it = true;  // once: the full run over a stored index is the slow part
  for (const int percent : {30, 70, 120}) {
    SCOPED_TRACE(fmt::format("killed at {}% of a full run's time", percent));
    const fs::path db = dir.path() / fmt::format("killed{}.db", percent);
    sql(complete, fmt::format("VACUUM INTO '{}'", db.string()));
    const pid_t child = start_child("IndexIncrementallyWhenAsked", db, root);
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(full_run * percent / 100);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(sql(db, "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
    std::vector<std::pair<fs::path, bool>> runs{{db, true}};
    if (std::exchange(full_run_over_it, false)) {
      runs.emplace_back(db.string() + ".full", false);
      sql(db, fmt::format("VACUUM INTO '{}'", runs.back().first.string()));
    }
    for (const auto& [database, incremental] : runs) {
      SCOPED_TRACE(incremental ? "the next incremental run" : "a full run over it");
      auto next = index(database, root, incremental);
      ASSERT_TRUE(next) << next.error().message();
      expect_consistent(database);
      EXPECT_EQ(first_difference(table_dump(database), expected), "");
    }
  }
}

TEST(PipelineStoppedRunsChild, ReIndexWhenAsked) {
  const char* db = std::getenv(kChildDb);
  const char* root = std::getenv(kChildRoot);
  if (db == nullptr || root == nullptr || std::getenv("LARKSPINDLE_TEST_EXIT_AT") == nullptr)
    GTEST_SKIP() << "runs only as the child of the stopped re-index test";
  ASSERT_TRUE(index(db, root, false));
}

// A full re-index of a complete index stopped at each point between its writes, as a kill would
// stop it, or failed on a full disk: the incremental run that follows finds nothing changed on
// disk, yet must find the run unfinished and leave exactly what a full run into a new file gives.
// Stopped in phase 3 once, the re-index had stored a file that is gone before the next run.
TEST(PipelineStoppedRuns, ReIndexStoppedAnywhereIsRepairedByTheNextIncrementalRun) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  testing::write_index_fixture(root, 240, 60);
  const fs::path complete = dir.path() / "complete.db";
  ASSERT_TRUE(index(complete, root, false));
  const std::string expected = testing::canonical_dump(complete);
  // What a re-store must not lose: cross-file edges between two entities of one file.
  EXPECT_NE(sql(complete,
                "SELECT count(*) FROM relationships r JOIN entities s ON s.id = r.source_id "
                "JOIN entities t ON t.id = r.target_id "
                "WHERE s.file_path = t.file_path AND json_extract(r.metadata, '$.cross_file') = 1"),
            "0\n");
  constexpr std::string_view kFullDisk = "full disk";
  struct Case {
    std::string_view stop;  // an exit point, or kFullDisk
    bool file_gone;         // a file the re-index stored is removed before the next run
  };
  const Case cases[] = {{"after-batch-commit", false},
                        {"cross-file-edges-stored", false},
                        {"before-manifest-write", false},
                        {kFullDisk, false},
                        {"cross-file-edges-stored", true}};
  const fs::path added = root / "pkg1/mod_added.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.stop, c.file_gone ? ", then a stored file removed" : ""));
    const fs::path db = dir.path() / fmt::format("stopped at {}{}.db", c.stop, c.file_gone ? " gone" : "");
    sql(complete, fmt::format("VACUUM INTO '{}'", db.string()));
    if (c.file_gone) fs::copy_file(root / "pkg1/mod1.py", added);
    if (c.stop == kFullDisk) {
      const auto database = open_again(db);
      leave_room(database, 16);
      auto run = index(db, root, false);
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().message(), "Database error: database or disk is full");
      give_room_back(database);
    } else {
      const pid_t child = start_child("ReIndexWhenAsked", db, root, std::string(c.stop).c_str());
      ASSERT_GE(child, 0);
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86) << "the run did not reach the point: " << status;
    }
    // What readers see until the next run: each Markdown section once (they get new ids at every
    // parse, so rows of two parses of a file differ in id only).
    EXPECT_EQ(sql(db,
                  "SELECT count(*) FROM (SELECT 1 FROM entities WHERE type = 'section' "
                  "GROUP BY file_path, name, start_line HAVING count(*) > 1)"),
              "0\n");
    if (c.file_gone) fs::remove(added);
    LogCapture log;
    auto next = index(db, root, true);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(log.contains("did not finish; indexing every file again")) << log.text();
    expect_consistent(db);
    EXPECT_EQ(first_difference(testing::canonical_dump(db), expected), "");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM metadata WHERE key LIKE 'unfinished_run:%'"), "0\n");
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
