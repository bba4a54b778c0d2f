#include "core/pipeline/clean_up.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/database/db_test_helpers.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;
using testing::TempDir;

// Two files indexed in full: a.py calls what b.py defines, across the files and within its own.
struct Indexed {
  TempDir dir;
  std::string a, b;
  db::Database db;

  static db::Database index(const TempDir& dir) {
    dir.write("tree/a.py",
              "from b import helper\n\ndef main():\n    return helper() + local()\n\ndef local():\n    return 1\n");
    dir.write("tree/b.py", "def helper():\n    return 2\n");
    return testing::index_in_full(dir.path() / "tree", dir.path() / "index.db");
  }
  Indexed()
      : a(parser::path_text(canonical_root(dir.path()) / "tree/a.py")),
        b(parser::path_text(canonical_root(dir.path()) / "tree/b.py")),
        db(index(dir)) {}

  std::int64_t count(const std::string& sql) const { return ok(ok(db.pool().get())->query_value<std::int64_t>(sql)); }
  std::int64_t rows_of(const std::string& path) const {
    return count("SELECT (SELECT count(*) FROM files WHERE path = '" + path +
                 "') + (SELECT count(*) FROM entities WHERE file_path = '" + path +
                 "') + (SELECT count(*) FROM scan_manifest WHERE path = '" + path + "')");
  }
  std::int64_t cross_file_edges() const {
    return count("SELECT count(*) FROM relationships WHERE json_extract(metadata, '$.cross_file') = 1");
  }
};

// What goes, by the kind of run and of file: a removed file's rows (its manifest row stays for
// discovery to delete last), a failed file's rows and manifest row in any run.
TEST(CleanUp, RemovesRemovedAndFailedFilesInEveryRun) {
  enum class Left { all, manifest_row, nothing };  // of b's files, entities and manifest rows
  struct Case {
    const char* what;
    bool removed, failed, incremental;
    Left left;
    bool failed_rows_deleted;
  };
  const Case cases[] = {
      {"removed, full run", true, false, false, Left::manifest_row, false},
      {"removed, incremental run", true, false, true, Left::manifest_row, false},
      {"failed, full run", false, true, false, Left::nothing, true},
      {"failed, incremental run", false, true, true, Left::nothing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Indexed index;
    const std::int64_t rows_of_a = index.rows_of(index.a), rows_of_b = index.rows_of(index.b);
    ASSERT_GT(rows_of_b, 2);
    const std::vector<std::string> removed = c.removed ? std::vector{index.b} : std::vector<std::string>{};
    const std::unordered_set<std::string> failed =
        c.failed ? std::unordered_set{index.b} : std::unordered_set<std::string>{};
    EXPECT_EQ(ok(clean_up::remove_files(index.db, removed, failed, c.incremental)), c.failed_rows_deleted);
    EXPECT_EQ(index.rows_of(index.b), c.left == Left::all ? rows_of_b : c.left == Left::manifest_row ? 1 : 0);
    EXPECT_EQ(index.rows_of(index.a), rows_of_a);
    EXPECT_EQ(index.cross_file_edges() == 0, c.left != Left::all);  // the edges into b went with it
  }
}

// A run stopped after its clean-up leaves the manifest rows of the files it removed, so the next
// run removes them again: nothing is there to delete, and that is no failure.
TEST(CleanUp, RemovingWhatAnInterruptedRunRemovedAlreadyChangesNothing) {
  const Indexed index;
  EXPECT_FALSE(ok(clean_up::remove_files(index.db, {index.b}, {}, true)));
  const std::int64_t entities = index.count("SELECT count(*) FROM entities");
  EXPECT_FALSE(ok(clean_up::remove_files(index.db, {index.b}, {index.b}, true)));
  EXPECT_EQ(index.count("SELECT count(*) FROM entities"), entities);
  EXPECT_EQ(index.rows_of(index.b), 0);  // the failed file's manifest row went this time
}

// Without a cross-file phase the changed files' cross-file edges go, their in-file edges stay.
TEST(CleanUp, SweepsOnlyTheCrossFileEdgesOfTheChangedFiles) {
  const Indexed index;
  ASSERT_GT(index.cross_file_edges(), 0);
  const std::int64_t all = index.count("SELECT count(*) FROM relationships");
  ok(clean_up::sweep_edges_of(index.db, {index.b}));  // b found none: its reverse edges are a's
  EXPECT_EQ(index.count("SELECT count(*) FROM relationships"), all);
  ok(clean_up::sweep_edges_of(index.db, {index.a}));
  EXPECT_EQ(index.cross_file_edges(), 0);
  EXPECT_GT(index.count("SELECT count(*) FROM relationships"), 0);
}

}  // namespace
}  // namespace larkspindle::pipeline
