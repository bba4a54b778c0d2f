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
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;
using testing::TempDir;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Four files indexed in full, dated an hour back, and the discovery of the next incremental run.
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
    testing::date_back(dir.path() / "tree");
    return testing::index_in_full(dir.path() / "tree", dir.path() / "index.db");
  }
  Indexed() : root(canonical_root(dir.path() / "tree")), prefix(parser::path_text(root) + "/"), db(index(dir)) {
    config.incremental = true;
  }

  std::string path(const char* name) const { return parser::path_text(root / name); }
  Discovery discovery() const { return Discovery(config, root); }
  // What the next run's discovery and classification make of the tree.
  std::pair<Discovered, Changes> classified() const {
    const Discovery discovery = this->discovery();
    auto [files, found] = ok(discovery.discover(db, nullptr));
    Changes changes = discovery.classify(std::move(files), found, tree);
    return {std::move(found), std::move(changes)};
  }
  std::int64_t count(const std::string& sql) const { return ok(ok(db.pool().get())->query_value<std::int64_t>(sql)); }
};

std::vector<std::string> paths_of(const std::vector<processing::FileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  std::ranges::sort(out);
  return out;
}

// An edit, a touch that leaves the text, an addition and a removal: what each list holds, and the
// stored rows the edit scope read of the changed and removed files before anything was deleted.
TEST(Discovery, SplitsTheTreeByWhatTheManifestVouchesFor) {
  Indexed index;
  std::ofstream(index.root / "a.py", std::ios::app) << "\ndef a2():\n    return 2\n";
  fs::last_write_time(index.root / "b.py", fs::file_time_type::clock::now());
  fs::remove(index.root / "c.py");
  std::ofstream(index.root / "d.py") << "def d():\n    return 4\n";
  const auto [found, changes] = index.classified();
  EXPECT_TRUE(found.incremental);
  EXPECT_EQ(paths_of(changes.unchanged), (std::vector{index.path("b.py"), index.path("e.py")}));
  EXPECT_EQ(paths_of(changes.changed), (std::vector{index.path("a.py"), index.path("d.py")}));
  EXPECT_EQ(changes.changed_paths, (std::vector{index.path("a.py"), index.path("d.py")}));
  EXPECT_EQ(changes.removed, std::vector{index.path("c.py")});
  ASSERT_EQ(changes.refreshed.size(), 1u);  // the touched file's row takes its new time
  EXPECT_EQ(changes.refreshed[0].path, index.path("b.py"));
  StaleRows stale = ok(index.discovery().delete_stale_rows(index.db, found, changes));
  ASSERT_TRUE(stale.edit_scope.get());
  const EditScope& scope = *stale.edit_scope.get();
  EXPECT_EQ(scope.before.size(), 2u);  // a and c; d has no rows
  for (const char* name : {"a.py", "c.py"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(scope.before.contains(index.path(name)));
    EXPECT_EQ(scope.before.at(index.path(name)).symbols.size(), 2u);  // the module and its function
    EXPECT_EQ(scope.manifest_hashes.at(index.path(name)), scope.before.at(index.path(name)).checksum);
  }
  EXPECT_FALSE(stale.rows_deleted);  // no changed file had rows under another spelling
  EXPECT_EQ(index.count("SELECT count(*) FROM entities"), 8);
}

// A header whose text decides neither C nor C++ takes its tree's language: when the tree's sources
// change language, the header is changed although its text is not.
TEST(Discovery, AHeaderWhoseTreeLanguageFlippedIsChanged) {
  Indexed index;
  std::ofstream(index.root / "api.h") << "int add(int a, int b);\n";
  std::ofstream(index.root / "add.c") << "int add(int a, int b) { return a + b; }\n";
  testing::date_back(index.root);
  testing::index_in_full(index.root, index.dir.path() / "index.db");
  fs::remove(index.root / "add.c");
  std::ofstream(index.root / "add.cpp") << "int add(int a, int b) { return a + b; }\n";
  const auto [found, changes] = index.classified();
  EXPECT_EQ(found.header_language, "cpp");
  EXPECT_EQ(paths_of(changes.changed), (std::vector{index.path("add.cpp"), index.path("api.h")}));
  EXPECT_EQ(changes.removed, std::vector{index.path("add.c")});
  EXPECT_EQ(changes.unchanged.size(), 4u);
}

// A run of this root that did not finish leaves its record: the next run indexes every file again
// and removes the stored files no longer listed even where no manifest row names them, as the
// stopped run may have stored files before writing their rows.
TEST(Discovery, AnUnfinishedRunMakesTheNextARepairingFullRun) {
  Indexed index;
  ok(db::record_run_start(index.db.pool(), index.prefix));
  ok(ok(index.db.pool().get())->execute("DELETE FROM scan_manifest WHERE path = ?1", index.path("c.py")));
  fs::remove(index.root / "c.py");
  const auto [found, changes] = index.classified();
  EXPECT_FALSE(found.incremental);
  EXPECT_EQ(changes.changed.size(), 3u);
  EXPECT_EQ(changes.removed, std::vector{index.path("c.py")});
}

// The manifest is written last: removed rows go, stored ones are upserted, and a file whose time
// falls in the run's second or later gets a time no file has, so the next run hashes it.
TEST(Discovery, WritesTheManifestWithUntrustedTimesForFilesOfTheRunsSecond) {
  Indexed index;
  fs::remove(index.root / "c.py");
  const std::int64_t start = now_secs();
  const auto [found, changes] = index.classified();
  ManifestUpdate manifest(found, changes, index.prefix, start);
  const processing::FileEntry old{(index.root / "a.py").string(), "py", 9, static_cast<std::uint64_t>(start - 10)};
  const processing::FileEntry fresh{(index.root / "b.py").string(), "py", 9, static_cast<std::uint64_t>(start)};
  manifest.add_stored({index.path("a.py"), old, "aaaa", ""});
  manifest.add_stored({index.path("b.py"), fresh, "bbbb", ""});
  ok(manifest.write(index.db));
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
