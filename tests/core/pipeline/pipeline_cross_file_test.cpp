// Whole runs as the cross-file phase sees them: which files an edit re-resolves, each reason to
// resolve the whole tree again, and the edges kept, swept and refused; each run ends with the
// tables a fresh full run of the tree gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/pipeline_run_fixtures.hpp"

namespace larkspindle::pipeline {
namespace {

using namespace run_testing;

// An edit that keeps a file's defined names re-resolves that file alone; one that adds, removes or
// moves names re-resolves the files that name them too; a file left half-stored by a stopped run
// resolves the whole tree. Every way, the tables end as a fresh run on the final tree leaves them.
TEST(PipelineCrossFile, IncrementalEditsResolveOnlyWhatTheyChange) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> edit;
    std::uint64_t parsed;
    const char* road;                       // the log's words for the cross-file phase
    const char* new_edge_target = nullptr;  // a called or type name the edit makes resolve where it did not
    std::function<void(const fs::path&)> before_full = [](const fs::path&) {};
    parser::CrossFileMode mode = PipelineConfig{}.cross_file_mode;
  };
  // Files of a few lines beside the real tree, written before the full run.
  const auto beside = [](std::vector<std::pair<const char*, const char*>> files) {
    return [files](const fs::path& root) {
      for (const auto& [name, text] : files) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << text;
      }
    };
  };
  const auto python_lib = "def assist():\n    return 1\n";
  // A script's bare name reaches the other files of its project; a Python one only through an import.
  const auto script_lib = "function assist () {\n  return 1\n}\n";
  // Types that override one base's method, and a call of it on a value the text does not type.
  const auto family =
      "class Tag:\n    def check(self, value):\n        return 0\n\n\nclass Plain(Tag):\n"
      "    def check(self, value):\n        return 1\n";
  const auto family_use = "def tag_of(tag):\n    return tag.check(1)\n";
  const auto break_text = [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << unparsable_text(); };
  const std::string stop_trigger =
      "CREATE TRIGGER stop_cross_file BEFORE INSERT ON relationships "
      "WHEN json_extract(new.metadata, '$.cross_file') = 1 BEGIN SELECT RAISE(ABORT, 'stopped'); END;";
  const fs::path comparator = "semver/classes/comparator.js";
  const Case cases[] = {
      {"body edit", [&](const fs::path& root) { replace_in(root / comparator, "return false\n", "return !true\n"); }, 1,
       "names unchanged; re-resolving 1 changed files (0 of their symbols) against"},
      {"body now calls another file's class",
       [&](const fs::path& root) {
         replace_in(root / comparator, "if (this.semver === ANY", "new Range(version)\n    if (this.semver === ANY");
       },
       1, "names unchanged; re-resolving 1 changed files (2 of their symbols) against"},
      {"function renamed",
       [](const fs::path& root) {
         replace_in(root / "semver/internal/lrucache.js", "  get (key) {", "  fetch (key) {");
       },
       1, "2 names changed; re-resolving 1 changed files (1 of their symbols) and"},
      {"function added that other files already call",
       [](const fs::path& root) {
         append(root / "scope/lib.js", "\nfunction notify (message) {\n  return message\n}\n");
       },
       1, "1 names changed; re-resolving 1 changed files (1 of their symbols) and", "notify",
       beside({{"scope/lib.js", script_lib}, {"scope/app.js", "function main () {\n  return notify('x')\n}\n"}})},
      {"function added ahead of the one its callers find",
       [&](const fs::path& root) { append(root / comparator, "\nfunction compare (a, b) {\n  return 0\n}\n"); }, 1,
       "1 names changed; re-resolving 1 changed files (1 of their symbols) and"},
      {"new file defining names ahead of their present definitions",
       [](const fs::path& root) {
         fs::copy_file(root / "semver/internal/lrucache.js", root / "semver/internal/cache.js");
       },
       1, "6 names changed; re-resolving 1 changed files (6 of their symbols) and"},  // its names and its module's
      {"file removed", [](const fs::path& root) { fs::remove(root / "semver/internal/lrucache.js"); }, 0,
       "6 names changed; re-resolving 0 changed files (0 of their symbols) and"},
      {"body edit beside a file that fails to parse, and is not tried again",
       [&](const fs::path& root) { replace_in(root / comparator, "return false\n", "return !true\n"); }, 1,
       "names unchanged; re-resolving 1 changed files (0 of their symbols) against", nullptr,
       [&](const fs::path& root) { break_text(root / "semver/internal/broken.js"); }},
      {"file that parsed now fails", [&](const fs::path& root) { break_text(root / "semver/internal/lrucache.js"); }, 0,
       "6 names changed; re-resolving 1 changed files (0 of their symbols) and"},
      {"function renamed to a name another file calls only inside a body",
       [](const fs::path& root) { replace_in(root / "scope/lib.js", "function assist", "function helper"); }, 1,
       "2 names changed; re-resolving 1 changed files (1 of their symbols) and", "helper",
       beside({{"scope/lib.js", script_lib}, {"scope/app.js", "function main () {\n  return helper()\n}\n"}})},
      {"function renamed to a name another file imports under an alias",
       [](const fs::path& root) { replace_in(root / "scope/lib.py", "def assist", "def helper"); }, 1,
       "2 names changed; re-resolving 1 changed files (1 of their symbols) and", "aid",
       beside({{"scope/lib.py", python_lib},
               {"scope/app.py", "from lib import helper as aid\n\ndef main():\n    return aid()\n"}})},
      {"lower-case class renamed to a name another file imports as a type, types only",
       [](const fs::path& root) { replace_in(root / "scope/lib.py", "class figure", "class shape"); }, 1,
       "2 names changed; re-resolving 1 changed files (1 of their symbols) and", "Form",
       beside({{"scope/lib.py", "class figure:\n    pass\n"},
               {"scope/app.py", "from lib import shape as Form\n\ndef area(s: Form) -> int:\n    return 1\n"}}),
       parser::CrossFileMode::type_uses},
      {"struct renamed to a name a C file returns, types only",
       [](const fs::path& root) { replace_in(root / "scope/shapes.h", "Figure", "Shape"); }, 1,
       "2 names changed; re-resolving 1 changed files (1 of their symbols) and 1 files naming them", "Shape",
       beside({{"scope/shapes.h", "struct Figure {\n  int w;\n};\n"},
               {"scope/draw.c", "struct Shape *make(void) {\n  return 0;\n}\n"}}),
       parser::CrossFileMode::type_uses},
      {"function renamed that a C file calls, types only: nothing to re-resolve",
       [](const fs::path& root) { replace_in(root / "scope/util.c", "int assist", "int helper"); }, 1,
       "2 names changed; re-resolving 1 changed files (1 of their symbols) and 0 files naming them", nullptr,
       beside({{"scope/util.c", "int assist(void) {\n  return 1;\n}\n"},
               {"scope/main.c", "int main(void) {\n  return helper();\n}\n"}}),
       parser::CrossFileMode::type_uses},
      {"a type no longer extends the base whose method its own overrides",
       [](const fs::path& root) { replace_in(root / "scope/tags.py", "class Plain(Tag)", "class Plain"); }, 1,
       "2 names changed; re-resolving 1 changed files (2 of their symbols) and 3 files naming them", nullptr,
       beside({{"scope/tags.py", family}, {"scope/use.py", family_use}})},
      {"a type of another file joins the family",
       [](const fs::path& root) {
         std::ofstream(root / "scope/more.py")
             << "from tags import Tag\n\n\nclass Loud(Tag):\n    def check(self, value):\n        return 2\n";
       },
       1, "5 names changed; re-resolving 1 changed files (3 of their symbols) and 8 files naming them", nullptr,
       beside({{"scope/tags.py", family}, {"scope/use.py", family_use}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = copy_real_tree(dir.path() / "tree");
    const fs::path db = dir.path() / "inc.db";
    c.before_full(root);
    ASSERT_TRUE(index(db, root, false, c.mode));
    const std::string new_edges = fmt::format(
        "SELECT count(*) FROM relationships WHERE json_extract(metadata, '$.cross_file') = 1 AND "
        "(json_extract(metadata, '$.called_name') = '{0}' OR json_extract(metadata, '$.type_reference') = '{0}')",
        c.new_edge_target ? c.new_edge_target : "");
    if (c.new_edge_target) {
      EXPECT_EQ(sql(db, new_edges), "0\n");
    }
    c.edit(root);
    LogCapture log;
    auto run = index(db, root, true, c.mode);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_parsed, c.parsed);
    EXPECT_TRUE(log.contains(std::string("Incremental: ") + c.road)) << log.text();
    if (c.new_edge_target) {
      EXPECT_NE(sql(db, new_edges), "0\n");
    }
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false, c.mode));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
  {  // a run stopped after storing the edited file leaves its rows unvouched for; the body edit
     // makes a cross-file call, whose insert the trigger stops
    TempDir dir;
    const fs::path root = copy_real_tree(dir.path() / "tree");
    beside({{"scope/lib.js", script_lib}, {"scope/app.js", "function main () {\n  return 1\n}\n"}})(root);
    const fs::path db = dir.path() / "inc.db";
    ASSERT_TRUE(index(db, root, false));
    replace_in(root / "scope/app.js", "return 1", "return assist()");
    sql(db, stop_trigger);
    EXPECT_FALSE(index(db, root, true));
    sql(db, "DROP TRIGGER stop_cross_file");
    LogCapture log;
    ASSERT_TRUE(index(db, root, true));
    EXPECT_FALSE(log.contains("names unchanged"));
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
}

// An index stored by a version that kept no imports: the first incremental run resolves the whole
// tree, parsing the unchanged files again for their imports and storing them; the next resolves
// the edit alone from the stored rows.
// Rows a version that kept no imports, or no call sites, stored: parsed again once for them.
TEST(PipelineCrossFile, UnchangedFilesWithoutStoredImportsOrCallSitesAreParsedForThemOnce) {
  for (const std::string column : {"imports", "call_sites"}) {
    SCOPED_TRACE(column);
    TempDir dir;
    const fs::path root = copy_real_tree(dir.path() / "tree");
    dir.write("tree/scope/lib.py", "def assist():\n    return 1\n");
    dir.write("tree/scope/app.py", "from lib import helper as aid\n\ndef main():\n    return aid()\n");
    const fs::path db = dir.path() / "inc.db";
    ASSERT_TRUE(index(db, root, false));
    // Such a version kept no imports by name either.
    sql(db,
        "DROP TRIGGER files_imports_insert; DROP TRIGGER files_imports_update; DROP TRIGGER files_imports_delete;"
        "DROP TABLE imports_by_name; DROP INDEX idx_files_without_parse_facts; ALTER TABLE files DROP COLUMN " +
            column);
    const auto rename = [&](const char* from, const char* to) {
      replace_in(root / "scope/lib.py", from, to);
      LogCapture log;
      auto run = index(db, root, true);
      EXPECT_TRUE(run) << run.error().message();
      return std::pair{log.contains("unchanged files have no stored imports or call sites; parsing them again"),
                       log.contains("re-resolving 1 changed files (1 of their symbols) and")};
    };
    EXPECT_EQ(rename("def assist", "def helper"), std::pair(true, false));
    EXPECT_EQ(sql(db, "SELECT count(*) FROM files WHERE " + column + " IS NULL"), "0\n");
    EXPECT_EQ(rename("def helper", "def assist"), std::pair(false, true));
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Python files of `functions` small functions each, for trees the edit road must weigh.
std::string many_functions(int functions, std::string_view prefix) {
  std::string text = "from b import helper\n\n";
  for (int i = 0; i < functions; ++i) text += fmt::format("def {}{}():\n    return helper()\n\n", prefix, i);
  return text;
}

// Each reason to resolve the whole tree again, reached by an incremental run over a small tree
// that takes the edit road without it (the first row): the run logs that reason, and ends as a
// fresh full run does. A reason no row reaches fails the test by name.
TEST(PipelineCrossFile, EachReasonToResolveTheWholeTreeIsTakenWhenItHolds) {
  struct Case {
    const char* what;
    std::optional<WholeTreeReason> reason;  // none: the edit alone
    std::function<void(const TempDir&)> before_full = [](const TempDir&) {};
    std::string tamper;  // SQL run on the index after the full run
    std::function<void(const TempDir&)> edit = [](const TempDir& dir) {
      dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper() + 1\n");
    };
    parser::CrossFileMode incremental_mode = PipelineConfig{}.cross_file_mode;
  };
  const auto many_files = [](int count, int version) {
    return [=](const TempDir& dir) {
      for (int i = 0; i < count; ++i)
        dir.write(fmt::format("src/gen/f{}.py", i), fmt::format("def f{}():\n    return {}\n", i, version));
    };
  };
  const auto nothing = [](const TempDir&) {};
  const auto callers = [](const TempDir& dir) {
    for (const char* name : {"c", "d", "e"})
      dir.write(fmt::format("src/{}.py", name), "from b import helper\n\ndef use():\n    return helper()\n");
  };
  const Case cases[] = {
      {"a body edit", std::nullopt},
      {"a folder becomes a project", WholeTreeReason::projects_changed, nothing, "",
       [](const TempDir& dir) { dir.write("src/tools/pyproject.toml", "[project]\nname = \"tools\"\n"); }},
      {"more files changed than the edit road takes", WholeTreeReason::too_many_changes,
       many_files(static_cast<int>(kMaxScopedFiles) + 1, 1), "", many_files(static_cast<int>(kMaxScopedFiles) + 1, 2)},
      {"the changed file's stored rows do not read", WholeTreeReason::stored_rows_not_read, nothing,
       "UPDATE entities SET language = x'70' WHERE file_path LIKE '%/a.py'"},
      {"the changed file was stored by a run that did not complete", WholeTreeReason::unfinished_run, nothing,
       "UPDATE files SET checksum = '0000000000000000' WHERE path LIKE '%/a.py'"},
      {"the changed file has a manifest row but no stored rows", WholeTreeReason::rows_missing, nothing,
       "PRAGMA foreign_keys = ON; DELETE FROM files WHERE path LIKE '%/a.py'"},
      {"a removed file has a manifest row but no stored rows", WholeTreeReason::rows_missing, nothing,
       "PRAGMA foreign_keys = ON; DELETE FROM files WHERE path LIKE '%/b.py'",
       [](const TempDir& dir) { fs::remove(dir.path() / "src/b.py"); }},
      {"stored files hold no imports", WholeTreeReason::imports_not_stored, nothing, "UPDATE files SET imports = NULL"},
      {"a header includes another file, whose function a file including it then calls",
       WholeTreeReason::header_includes_changed,
       [](const TempDir& dir) {
         dir.write("src/c/main.c", "#include \"api.h\"\n\nint main(void) { return twice(1); }\n");
         dir.write("src/c/api.h", "#include \"old.h\"\n");
         dir.write("src/c/old.h", "static inline int twice(int x) { return x + x; }\n");
         dir.write("src/c/next/new.h", "static inline int twice(int x) { return 2 * x; }\n");
       },
       "", [](const TempDir& dir) { dir.write("src/c/api.h", "#include \"next/new.h\"\n"); }},
      {"the stored edges were made in another mode", WholeTreeReason::edges_of_another_mode, nothing, "",
       [](const TempDir& dir) {
         dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper() + 1\n");
       },
       parser::CrossFileMode::type_uses},
      {"most unchanged files name the renamed function", WholeTreeReason::most_files_name_a_change, callers, "",
       [](const TempDir& dir) { dir.write("src/b.py", "def assist():\n    return 1\n"); }},
      {"the edit reads again more of the tree than resolving it costs", WholeTreeReason::edit_costs_more,
       [](const TempDir& dir) {
         for (const char* name : {"x", "y", "z"}) dir.write(fmt::format("src/{}.py", name), many_functions(300, name));
       },
       "",
       [](const TempDir& dir) {
         for (const char* name : {"x", "y"})
           dir.write(fmt::format("src/{}.py", name), many_functions(300, name) + "# edited\n");
       }},
  };
  std::set<WholeTreeReason> reached;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper()\n");
    dir.write("src/b.py", "def helper():\n    return 1\n");
    c.before_full(dir);
    date_back(dir.path() / "src");
    const fs::path root = dir.path() / "src";
    const fs::path db = dir.path() / "inc.db";
    ASSERT_TRUE(index(db, root, false));
    if (!c.tamper.empty()) sql(db, c.tamper);
    c.edit(dir);
    LogCapture log;
    auto run = index(db, root, true, c.incremental_mode);
    ASSERT_TRUE(run) << run.error().message();
    const std::string whole_tree = "Incremental: resolving the whole tree again: ";
    if (c.reason && log.contains(whole_tree + std::string(describe(*c.reason))))
      reached.insert(*c.reason);
    else if (c.reason)
      ADD_FAILURE() << "not reached: " << describe(*c.reason) << "\n" << log.text();
    else
      EXPECT_TRUE(log.contains("Incremental: names unchanged; re-resolving 1 changed files")) << log.text();
    EXPECT_EQ(occurrences(log.text(), whole_tree), c.reason ? 1u : 0u);
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false, c.incremental_mode));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
  // describe() has words for each reason and none past the last.
  for (auto reason = WholeTreeReason{}; !describe(reason).empty();
       reason = static_cast<WholeTreeReason>(std::to_underlying(reason) + 1))
    EXPECT_TRUE(reached.contains(reason)) << "no run reaches: " << describe(reason);
}

// A Markdown section named as the function a Python file calls, and a file to change later.
fs::path write_markdown_and_python(const TempDir& dir) {
  dir.write("src/README.md", "# helper\n\nHow to call it.\n");
  dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper()\n");
  dir.write("src/b.py", "def other():\n    return 1\n");
  return dir.path() / "src";
}

// Markdown sections get new ids at every parse, so an unchanged Markdown file re-read for its
// symbols must not hand the cross-file phase ids the database does not hold.
TEST(PipelineCrossFile, IncrementalRunKeepsCrossFileEdgesToStoredEntitiesOnly) {
  TempDir dir;
  const fs::path db = dir.path() / "x.db";
  ASSERT_TRUE(index(db, write_markdown_and_python(dir), false));
  dir.write("src/b.py", "def other():\n    return 2\n");
  auto run = index(db, dir.path() / "src", true);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(sql(db, "PRAGMA foreign_key_check"), "");
  const fs::path fresh = dir.path() / "fresh.db";
  ASSERT_TRUE(index(fresh, dir.path() / "src", false));
  const std::string edges = "SELECT count(*) FROM relationships";
  EXPECT_EQ(sql(db, edges), sql(fresh, edges));
}

// An unchanged file whose stored rows cannot be read has no symbols to offer: resolving without
// them would sweep the edges into it while its manifest row keeps the next run from redoing it.
TEST(PipelineCrossFile, UnchangedFileWhoseStoredRowsCannotBeReadFailsTheRun) {
  TempDir dir;
  const fs::path db = dir.path() / "x.db";
  ASSERT_TRUE(index(db, write_markdown_and_python(dir), false));
  const std::string edges = "SELECT count(*) FROM relationships";
  const std::string stored = sql(db, edges);
  const std::string manifest = "SELECT content_hash FROM scan_manifest WHERE path LIKE '%b.py'";
  const std::string b_before = sql(db, manifest);
  sql(db, "UPDATE entities SET data = 'not json' WHERE file_path LIKE '%README.md'");
  // A new name that the Markdown file mentions, so its rows are read again.
  dir.write("src/b.py", "def helper():\n    return 2\n");
  LogCapture log;
  auto run = index(db, dir.path() / "src", true);
  ASSERT_FALSE(run);
  EXPECT_TRUE(log.contains("symbols of unchanged file " + (dir.path() / "src/README.md").string() +
                           " unavailable: " + run.error().message()))
      << log.text();
  EXPECT_EQ(sql(db, edges), stored);
  EXPECT_EQ(sql(db, manifest), b_before);  // redone by the next run
}

// Stored cross-file edges that resolving the tree again no longer finds are removed, although
// both their ends are still stored: here the calls, once the mode resolves type uses only. The
// mode is not stored, so a change of it resolves the whole tree even after a body edit.
TEST(PipelineCrossFile, IncrementalRunRemovesCrossFileEdgesNoLongerFound) {
  TempDir dir;
  dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper()\n");
  dir.write("src/b.py", "def helper():\n    return 1\n");
  const fs::path db = dir.path() / "x.db";
  const std::string calls =
      "SELECT count(*) FROM relationships WHERE json_extract(metadata, '$.cross_file') = 1 AND "
      "json_extract(metadata, '$.called_name') = 'helper'";
  ASSERT_TRUE(index(db, dir.path() / "src", false, parser::CrossFileMode::calls_and_type_uses));
  EXPECT_NE(sql(db, calls), "0\n");
  // One edit under each mode in turn: each resolves the whole tree as a fresh run would.
  int edit = 0;
  for (const auto& [mode, finds_calls] : {std::pair{parser::CrossFileMode::type_uses, false},
                                          std::pair{parser::CrossFileMode::calls_and_type_uses, true}}) {
    dir.write("src/c.py", fmt::format("def other():\n    return {}\n", ++edit));
    LogCapture log;
    ASSERT_TRUE(index(db, dir.path() / "src", true, mode));
    EXPECT_TRUE(log.contains("Incremental: resolving the whole tree again: the stored edges were made in another mode"))
        << log.text();
    EXPECT_EQ(sql(db, calls) != "0\n", finds_calls);
    const fs::path fresh = dir.path() / fmt::format("fresh-{}.db", edit);
    ASSERT_TRUE(index(fresh, dir.path() / "src", false, mode));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
  // A run that resolves nothing still takes the edges an edited file found: it is stored over its
  // rows, and nothing vouches for them any more.
  dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper() + 1\n");
  ASSERT_TRUE(index(db, dir.path() / "src", true, parser::CrossFileMode::off));
  EXPECT_EQ(sql(db, calls), "0\n");
  expect_consistent(db);
}

// A file that fails again exactly as before changes no stored row, so the cross-file phase has
// nothing to redo; one that starts failing takes its rows and the edges into them along.
TEST(PipelineCrossFile, IncrementalRunResolvesAgainOnlyWhenStoredRowsChanged) {
  TempDir dir;
  dir.write("src/a.py", "from b import helper\n\ndef main():\n    return helper()\n");
  dir.write("src/b.py", "def helper():\n    return 1\n");
  dir.write("src/bad.py", unparsable_text());
  const fs::path db = dir.path() / "x.db";
  const std::string edges = "SELECT count(*) FROM relationships WHERE json_extract(metadata, '$.cross_file') = 1";
  auto full = index(db, dir.path() / "src", false);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->files_failed, 1u);
  EXPECT_GT(full->cross_file_relationships, 0u);
  const std::string stored = sql(db, edges);

  // Changed, and refused again.
  dir.write("src/bad.py", unparsable_text() + "y = 1\n");
  auto again = index(db, dir.path() / "src", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files_failed, 1u);
  EXPECT_EQ(again->cross_file_relationships, 0u);
  EXPECT_EQ(sql(db, edges), stored);

  dir.write("src/b.py", "def helper():\n    return 1\n" + unparsable_text());
  auto broken = index(db, dir.path() / "src", true);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->files_failed, 1u);
  EXPECT_EQ(sql(db, edges), "0\n");
  EXPECT_EQ(sql(db, "PRAGMA foreign_key_check"), "");
}

// A function added above another of its name gets its row after the older one's, so a file's
// stored rows need not be in the order of its text. When that file is read back from its rows (it
// names a name another file changed), its call of the name still goes where a fresh run sends it.
TEST(PipelineCrossFile, ANameDefinedTwiceInAFileResolvesAlikeWhateverOrderItsRowsHave) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  dir.write("tree/a.py", "def helper(x):\n    return 1\n\n\ndef main():\n    return helper(1)\n");
  dir.write("tree/b.py", "from a import main\n\ndef other():\n    return main()\n");
  for (const char* name : {"tree/c.py", "tree/d.py"})
    dir.write(name, "from b import other\n\ndef unrelated():\n    return other()\n");
  date_back(root);
  const fs::path db = dir.path() / "inc.db";
  ASSERT_TRUE(index(db, root, false));
  replace_in(root / "a.py", "def helper(x):", "def helper(x, y):\n    return 2\n\n\ndef helper(x):");
  ASSERT_TRUE(index(db, root, true));
  append(root / "b.py", "\n\ndef helper():\n    return 3\n");
  LogCapture log;
  ASSERT_TRUE(index(db, root, true));
  EXPECT_TRUE(log.contains("re-resolving 1 changed files (1 of their symbols) and 1 files naming them")) << log.text();
  const fs::path fresh = dir.path() / "full.db";
  ASSERT_TRUE(index(fresh, root, false));
  EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
}

}  // namespace
}  // namespace larkspindle::pipeline
