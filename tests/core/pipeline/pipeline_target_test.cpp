// Whole runs as the database they write sees them: bulk loading and its rebuild, a file built
// beside the target and put in its place, a disk that fills up, and two runs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/database/schema.hpp"
#include "core/pipeline/pipeline_run_fixtures.hpp"

namespace larkspindle::pipeline {
namespace {

using namespace run_testing;

TEST(PipelineTarget, EmptyTreeAndBulkLoad) {
  TempDir dir;
  fs::create_directories(dir.path() / "empty");
  auto config = config_for(dir.path() / "x.db", false);
  config.bulk_load = true;
  auto pipeline = CodebasePipeline::create(config);
  ASSERT_TRUE(pipeline);
  LogCapture log;
  auto run = pipeline->analyze_directory(dir.path() / "empty");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->files_discovered, 0u);
  EXPECT_TRUE(log.contains("Discovered 0 files"));
  EXPECT_TRUE(log.contains("Bulk-load mode: dropping FTS5 sync triggers for fast batch insert"));
  EXPECT_TRUE(log.contains("Bulk-load mode: rebuilding FTS5 index and restoring triggers"));
  EXPECT_FALSE(log.contains("Seeded manifest"));
}

// A full run into an empty database loads in bulk on its own; one over stored rows does not.
TEST(PipelineTarget, FullRunIntoAnEmptyDatabaseLoadsInBulk) {
  TempDir dir;
  dir.write("src/a.py", "def alpha():\n    return 1\n");
  const fs::path db = dir.path() / "x.db";
  for (const bool first : {true, false}) {
    LogCapture log;
    ASSERT_TRUE(index(db, dir.path() / "src", false));
    EXPECT_EQ(log.contains("Bulk-load mode: dropping FTS5 sync triggers"), first) << log.text();
  }
  EXPECT_EQ(sql(db, "SELECT count(*) > 0 FROM entities_fts WHERE entities_fts MATCH 'alpha'"), "1\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_entities_name'"), "1\n");
}

// The run goes on when the rebuild at the end of a bulk load fails; the bulk-load record stays, so
// the next open rebuilds and full-text search is whole again.
TEST(PipelineTarget, FailedRebuildAfterABulkLoadIsFinishedByTheNextOpen) {
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  const fs::path db = dir.path() / "x.db";
  auto pipeline =
      CodebasePipeline::with_database(config_for(db, false), std::make_shared<const db::Database>(open_again(db)));
  ASSERT_TRUE(pipeline);
  // Once open, a table under a deferred index's name makes the schema at the end of the load fail.
  const std::string blocker(db::schema::kBulkLoadDeferredIndexes.front());
  sql(db, fmt::format("DROP INDEX {0}; CREATE TABLE {0}(x);", blocker));
  LogCapture log;
  auto run = pipeline->analyze_directory(root);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(log.contains("FTS5 rebuild failed: ")) << log.text();
  EXPECT_EQ(sql(db, "SELECT count(*) FROM metadata WHERE key = 'bulk_load_in_progress'"), "1\n");

  sql(db, fmt::format("DROP TABLE {};", blocker));
  (void)open_again(db);
  EXPECT_EQ(sql(db, "SELECT count(*) FROM metadata WHERE key = 'bulk_load_in_progress'"), "0\n");
  expect_consistent(db);
  EXPECT_EQ(sql(db, "SELECT count(*) > 0 FROM entities_fts WHERE entities_fts MATCH 'Comparator'"), "1\n");
}

// A disk that fills up mid-run: one clear error, a sound file, and the next run with room ends
// as a run into a fresh file does.
TEST(PipelineTarget, FullDiskFailsTheRunAndTheNextRunWithRoomCompletes) {
  TempDir dir;
  const auto [root, fresh, db] = real_tree_and_schema_only(dir);
  // A note of its own keeps the file from being replaced by one built beside it: the run writes here.
  sql(db, "INSERT INTO context_notes (note_type, title, content) VALUES ('decision', 'kept', 'kept')");
  const auto database = open_again(db);
  leave_room(database, 16);

  auto run = index(db, root, false);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "Database error: database or disk is full");
  EXPECT_EQ(sql(db, "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");

  give_room_back(database);
  auto next = index(db, root, false);
  ASSERT_TRUE(next) << next.error().message();
  expect_consistent(db);
  EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
}

// Renaming a function called from everywhere rewrites one edge per caller in one statement, whose
// journal outgrows what SQLite holds in memory and goes to a temporary file. That spill once failed
// as "database or disk is full" with the disk nearly empty, in every later run too. The incremental
// run and a full run over the stored index both end as a fresh full run does.
TEST(PipelineTarget, RenamingAFunctionCalledFromEverywhereUpdatesTheIndex) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  write_called_everywhere_tree(root, 80, 60);
  const fs::path db = dir.path() / "index.db";
  ASSERT_TRUE(index(db, root, false));
  const fs::path full_over_it = dir.path() / "full over it.db";
  sql(db, fmt::format("VACUUM INTO '{}'", full_over_it.string()));
  replace_in(root / "pkg/util.py", "def helper_", "def renamed_");
  const fs::path fresh = dir.path() / "fresh.db";
  ASSERT_TRUE(index(fresh, root, false));
  const std::string expected = table_dump(fresh);

  for (const auto& [database, incremental] : {std::pair{db, true}, std::pair{full_over_it, false}}) {
    SCOPED_TRACE(incremental ? "incremental run" : "full run over the stored index");
    auto run = index(database, root, incremental);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(first_difference(table_dump(database), expected), "");
  }
}

// A full run into a new or empty file builds it beside and renames it into place; a file it may
// not replace takes the usual road. Either way the run ends with the same tables, and the
// pipeline's own pool reads the final file.
TEST(PipelineTarget, FullRunIntoAnEmptyDatabaseEndsAlikeOnEitherRoad) {
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  struct Case {
    const char* name;
    bool schema_first;  // made as `init` leaves it, rather than new
    bool held;          // another connection has it open through the run
    bool opened;        // another connection opens it once the build beside has begun
    bool beside;
  };
  const std::vector<Case> cases = {
      {"new", false, false, false, true},
      {"schema only", true, false, false, true},
      {"held by another connection", true, true, false, false},
      {"opened by another connection during the build", true, false, true, true},
  };
  std::optional<std::string> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = dir.path() / fmt::format("{}.db", c.name);
    if (c.schema_first) open_again(db);
    std::unique_ptr<db::Connection> holder;
    if (c.held) {
      holder = db::testing::ok(db::Connection::open(db.string(), SQLITE_OPEN_READWRITE));
      db::testing::ok(holder->execute_batch("SELECT count(*) FROM files"));
    }
    std::thread opener;
    if (c.opened) {
      opener = std::thread([&] {
        // Once the bulk load is under way in the new file, the run has chosen its road.
        const auto under_way = [&] {
          auto conn = db::Connection::open(building_beside(db).string(), SQLITE_OPEN_READONLY);
          if (!conn) return false;
          const auto records = (*conn)->query_value<std::int64_t>("SELECT count(*) FROM metadata WHERE key = ?1",
                                                                  db::schema::kBulkLoadKey);
          return records && *records > 0;
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!under_way() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        holder = db::testing::ok(db::Connection::open(db.string(), SQLITE_OPEN_READWRITE));
        db::testing::ok(holder->execute_batch("SELECT count(*) FROM files"));
      });
    }
    LogCapture log;
    auto pipeline = db::testing::ok(CodebasePipeline::create(config_for(db, false)));
    const auto result = pipeline.analyze_directory(root);
    if (opener.joinable()) opener.join();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(log.contains("Building the index beside"), c.beside) << log.text();
    // The file built while another connection came is not put under it: the run is made again here.
    EXPECT_EQ(log.contains("could not replace it"), c.opened);
    EXPECT_FALSE(fs::exists(building_beside(db)));
    const auto stored = std::stoull(sql(db, "SELECT count(*) FROM entities"));
    EXPECT_GT(stored, 0u);
    EXPECT_EQ(db::testing::ok(pipeline.database().get_stats()).entities, stored);
    if (holder) {
      EXPECT_EQ(db::testing::ok(holder->query_value<std::int64_t>("SELECT count(*) FROM entities")), stored);
    }
    EXPECT_EQ(sql(db, "PRAGMA journal_mode"), "wal\n");
    expect_consistent(db);
    const std::string dump = table_dump(db);
    if (!first) first = dump;
    EXPECT_EQ(first_difference(dump, *first), "");
  }
}

// Two runs of one pipeline at once, as a job beside a watcher's re-run: the second waits for the
// first, and the index ends as one run leaves it.
TEST(PipelineTarget, TwoRunsInOneProcessAtOnceEndAsOneRun) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  testing::write_index_fixture(root, 60, 20);
  const fs::path lone = dir.path() / "lone.db";
  ASSERT_TRUE(index(lone, root, false));
  const fs::path db = dir.path() / "shared.db";
  const auto pipeline = db::testing::ok(CodebasePipeline::create(config_for(db, false)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LogCapture log;
    auto other = std::async(std::launch::async, [&] { return pipeline.analyze_directory(root); });
    auto mine = pipeline.analyze_directory(root);
    auto theirs = other.get();
    ASSERT_TRUE(mine) << mine.error().message();
    ASSERT_TRUE(theirs) << theirs.error().message();
    EXPECT_EQ(first_difference(testing::canonical_dump(db), testing::canonical_dump(lone)), "");
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
