#include "core/pipeline/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/database/db_test_helpers.hpp"
#include "core/database/unfinished_runs.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;
using testing::TempDir;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Five files indexed in full, dated an hour back, and the discovery of the next incremental run.
struct Indexed {
  TempDir dir;
  fs::path root;
  std::string prefix;
  db::Database db;
  processing::ScannedRoot tree{root};
  PipelineConfig config;

  static db::Database index(const TempDir& dir) {
    for (const char* name : {"a", "b", "c", "e"})
      dir.write(fmt::format("tree/{}.py", name), fmt::format("def {}():\n    return 1\n", name));
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(dir.path() / "tree")) fs::last_write_time(entry.path(), past);
    PipelineConfig config;
    config.database_config.path = (dir.path() / "index.db").string();
    auto pipeline = ok(CodebasePipeline::create(config));
    ok(pipeline.analyze_directory(dir.path() / "tree"));
    return pipeline.database();
  }
  Indexed() : root(canonical_root(dir.path() / "tree")), prefix(parser::path_text(root) + "/"), db(index(dir)) {
    config.incremental = true;
  }

  std::string path(const char* name) const { return parser::path_text(root / name); }
  Discovery discovery() const { return Discovery(db, db, config, root, prefix, tree, nullptr); }
  std::int64_t count(const std::string& sql) const { return ok(ok(db.pool().get())->query_value<std::int64_t>(sql)); }
};

std::vector<std::string> paths_of(const std::vector<processing::FileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  std::ranges::sort(out);
  return out;
}

// An edit, a touch that leaves the text, an addition and a removal: what each list holds, and the
// stored rows the edit scope read of the changed and removed files before anything wrote them.
TEST(Discovery, SplitsTheTreeByWhatTheManifestVouchesFor) {
  Indexed index;
  std::ofstream(index.root / "a.py", std::ios::app) << "\ndef a2():\n    return 2\n";
  fs::last_write_time(index.root / "b.py", fs::file_time_type::clock::now());
  fs::remove(index.root / "c.py");
  std::ofstream(index.root / "d.py") << "def d():\n    return 4\n";
  Discovery discovery = index.discovery();
  std::vector<processing::FileEntry> files = ok(discovery.discover(now_secs()));
  EXPECT_TRUE(discovery.incremental());
  ok(discovery.find_removed_files(files));
  const auto unchanged = ok(discovery.detect_changes(files));
  EXPECT_EQ(paths_of(unchanged), (std::vector{index.path("b.py"), index.path("e.py")}));
  EXPECT_EQ(paths_of(files), (std::vector{index.path("a.py"), index.path("d.py")}));
  EXPECT_EQ(discovery.removed_paths(), std::vector{index.path("c.py")});
  ASSERT_TRUE(discovery.edit_scope());
  const EditScope& scope = *discovery.edit_scope();
  EXPECT_EQ(scope.before.size(), 2u);  // a and c; d has no rows
  for (const char* name : {"a.py", "c.py"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(scope.before.contains(index.path(name)));
    EXPECT_EQ(scope.before.at(index.path(name)).symbols.size(), 2u);  // the module and its function
    EXPECT_EQ(scope.manifest_hashes.at(index.path(name)), scope.before.at(index.path(name)).checksum);
  }
  EXPECT_EQ(index.count("SELECT count(*) FROM entities"), 8);  // nothing deleted yet
}

// A run of this root that did not finish leaves its record: the next run indexes every file again
// and removes the stored files no longer listed even where no manifest row names them, as the
// stopped run may have stored files before writing their rows.
TEST(Discovery, AnUnfinishedRunMakesTheNextARepairingFullRun) {
  Indexed index;
  ok(db::record_run_start(index.db.pool(), index.prefix));
  ok(ok(index.db.pool().get())->execute("DELETE FROM scan_manifest WHERE path = ?1", index.path("c.py")));
  fs::remove(index.root / "c.py");
  Discovery discovery = index.discovery();
  const std::vector<processing::FileEntry> files = ok(discovery.discover(now_secs()));
  EXPECT_FALSE(discovery.incremental());
  ok(discovery.find_removed_files(files));
  EXPECT_EQ(discovery.removed_paths(), std::vector{index.path("c.py")});
}

// The manifest is written last: removed rows go, stored ones are upserted, and a file whose time
// falls in the run's second or later gets a time no file has, so the next run hashes it.
TEST(Discovery, WritesTheManifestWithUntrustedTimesForFilesOfTheRunsSecond) {
  Indexed index;
  fs::remove(index.root / "c.py");
  Discovery discovery = index.discovery();
  const std::int64_t start = now_secs();
  std::vector<processing::FileEntry> files = ok(discovery.discover(start));
  ok(discovery.find_removed_files(files));
  ok(discovery.detect_changes(files));
  const processing::FileEntry old{(index.root / "a.py").string(), "py", 9, static_cast<std::uint64_t>(start - 10)};
  const processing::FileEntry fresh{(index.root / "b.py").string(), "py", 9, static_cast<std::uint64_t>(start)};
  discovery.add_manifest_row(index.path("a.py"), old, "aaaa", "");
  discovery.add_manifest_row(index.path("b.py"), fresh, "bbbb", "");
  ok(discovery.write_manifest());
  const auto row = [&](const char* name) {
    return ok(ok(index.db.pool().get())
                  ->query_value<std::string>(
                      "SELECT coalesce((SELECT content_hash || ' ' || mtime_secs FROM scan_manifest WHERE path = ?1), "
                      "'none')",
                      index.path(name)));
  };
  EXPECT_EQ(row("a.py"), fmt::format("aaaa {}", start - 10));
  EXPECT_EQ(row("b.py"), "bbbb -1");
  EXPECT_EQ(row("c.py"), "none");
}

}  // namespace
}  // namespace larkspindle::pipeline
