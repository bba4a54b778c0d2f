#include "core/pipeline/codebase_pipeline.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "core/database/db_test_helpers.hpp"
#include "core/database/replacement.hpp"
#include "core/database/schema.hpp"
#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/run_context.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::date_back;
using testing::first_difference;
using testing::LogCapture;
using testing::TempDir;

const fs::path kRealTree = larkspindle::testing::source_dir() / "third_party/node_modules";


// Copies a polyglot slice of a real tree: the semver package (JavaScript with many cross-file
// calls) and a grammar's C++, JavaScript and TypeScript bindings, all dated back.
fs::path copy_real_tree(const fs::path& to) {
  fs::create_directories(to);
  fs::copy(kRealTree / "semver", to / "semver", fs::copy_options::recursive);
  fs::copy(kRealTree / "tree-sitter-rust/bindings", to / "bindings", fs::copy_options::recursive);
  fs::remove(to / "semver/README.md");  // prose sections get new ids at every parse
  date_back(to);
  return to;
}

// A file the parser refuses at every run: one line past its 2 MiB limit, as minified code has.
std::string unparsable_text() { return "x = '" + std::string(2'097'152, 'a') + "'\n"; }

PipelineConfig config_for(const fs::path& database, bool incremental) {
  PipelineConfig config;
  config.database_config.path = database.string();
  config.incremental = incremental;
  config.batch_size = 7;  // several batches over a small tree
  return config;
}

Result<PipelineResult> index(const fs::path& database, const fs::path& root, bool incremental,
                             parser::CrossFileMode cross_file_mode = PipelineConfig{}.cross_file_mode) {
  auto config = config_for(database, incremental);
  config.cross_file_mode = cross_file_mode;
  auto pipeline = LS_TRY(CodebasePipeline::create(config));
  return pipeline.analyze_directory(root);
}

std::string sql(const fs::path& database, const std::string& query) {
  auto out = testing::run_process({"sqlite3", database.string(), query});
  EXPECT_EQ(out.status, 0) << out.err;
  return out.out;
}

// Every table's content that does not depend on when or in which order the rows were written.
std::string table_dump(const fs::path& database) {
  return sql(
      database,
      "SELECT 'file', path, language, checksum, size_bytes, line_count, imports FROM files ORDER BY path;"
      "SELECT 'entity', id, type, name, file_path, start_line, end_line, start_column, end_column, language, body "
      "FROM entities ORDER BY id;"
      "SELECT 'edge', source_id, target_id, relationship_type, json_remove(metadata, '$.created_at') "
      "FROM relationships ORDER BY 2, 3, 4, 5;"
      "SELECT 'manifest', path, content_hash, size_bytes, tree_language, parse_failed FROM scan_manifest ORDER BY path;"
      "SELECT 'fts', count(*) FROM entities_fts;");
}

std::string incremental_line(const LogCapture& log) {
  std::smatch match;
  const std::string text = log.text();
  static const std::regex line("Incremental: skipped [^\n]*");
  return std::regex_search(text, match, line) ? match.str() : std::string();
}

void append(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::app) << text; }

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// integrity_check, foreign_key_check and the FTS5 integrity-check of the file as it is now.
void expect_consistent(const fs::path& database) {
  auto conn = db::testing::ok(db::Connection::open(database.string(), SQLITE_OPEN_READWRITE));
  db::testing::expect_consistent(*conn);
}

// Opens the file as the next command would, which finishes a bulk load left unfinished.
db::Database open_again(const fs::path& database) {
  db::DatabaseConfig config;
  config.path = database.string();
  return db::testing::ok(db::Database::open(config));
}

// Sets `pragma` on every connection of the database's pool.
void on_every_connection(const db::Database& db, const std::string& pragma) {
  std::vector<db::PooledConnection> all;
  for (std::uint32_t i = 0; i < db.pool().max_size(); ++i) all.push_back(db::testing::ok(db.pool().get()));
  for (auto& conn : all) db::testing::ok(conn->execute_batch(pragma));
}

TEST(CodebasePipeline, IncrementalRunsEndWithWhatAFullRunGives) {
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  const fs::path db = dir.path() / "inc.db";

  auto first = index(db, root, false);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->files_failed, 0u);
  EXPECT_GT(first->entities_extracted, 0u);
  EXPECT_EQ(first->files_skipped, 0u);
  EXPECT_EQ(first->relationships_extracted >= first->cross_file_relationships, true);
  const std::uint64_t files = first->files_discovered;

  {  // nothing touched: nothing read, nothing parsed
    LogCapture log;
    auto run = index(db, root, true);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->files_skipped, files);
    EXPECT_EQ(run->files_parsed, 0u);
    EXPECT_EQ(incremental_line(log),
              fmt::format("Incremental: skipped {} unchanged files (0 hashed, {} mtime-fast-pathed), processing 0",
                          files, files));
  }
  {  // touched, edited, added, deleted
    fs::last_write_time(root / "semver/functions/eq.js", fs::file_time_type::clock::now());
    append(root / "semver/functions/gt.js", "\nconst twice = (a, b, loose) => gt(a, b, loose) && compare(a, b) > 0\n");
    fs::copy_file(root / "semver/functions/lt.js", root / "semver/functions/lt2.js");
    fs::remove(root / "semver/functions/neq.js");
    LogCapture log;
    auto run = index(db, root, true);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_parsed, 2u);
    EXPECT_EQ(run->files_removed, 1u);
    EXPECT_TRUE(run->incremental);
    EXPECT_EQ(incremental_line(log),
              fmt::format("Incremental: skipped {} unchanged files (3 hashed, {} mtime-fast-pathed), processing 2",
                          files - 2, files - 2 - 3));
    EXPECT_TRUE(log.contains("Incremental: 1 files removed since last scan"));
    EXPECT_TRUE(log.contains("Incremental: cleaned up 1 removed files ("));
  }
  {  // a same-size edit within the second the file was last indexed is not missed
    const fs::path file = root / "semver/functions/major.js";
    append(file, "// v1\n");
    const auto this_second = fs::file_time_type::clock::now() + std::chrono::seconds(1);
    fs::last_write_time(file, this_second);
    auto run = index(db, root, true);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->files_parsed, 1u);
    std::string text = testing::read_file(file);
    text.replace(text.rfind("v1"), 2, "v2");
    std::ofstream(file, std::ios::trunc) << text;
    fs::last_write_time(file, this_second);
    auto again = index(db, root, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->files_parsed, 1u);
  }

  const fs::path fresh = dir.path() / "full.db";
  auto full = index(fresh, root, false);
  ASSERT_TRUE(full);
  EXPECT_GT(full->cross_file_relationships, 0u);
  const std::string expected = table_dump(fresh);
  EXPECT_NE(expected.find("\nedge|"), std::string::npos);
  EXPECT_EQ(first_difference(table_dump(db), expected), "");
}

void replace_in(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = testing::read_file(file);
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::trunc) << text;
}

// An edit that keeps a file's defined names re-resolves that file alone; one that adds, removes or
// moves names re-resolves the files that name them too; a file left half-stored by a stopped run
// resolves the whole tree. Every way, the tables end as a fresh run on the final tree leaves them.
TEST(CodebasePipeline, IncrementalEditsResolveOnlyWhatTheyChange) {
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
  const auto break_text = [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << unparsable_text(); };
  const std::string stop_trigger =
      "CREATE TRIGGER stop_cross_file BEFORE INSERT ON relationships "
      "WHEN json_extract(new.metadata, '$.cross_file') = 1 BEGIN SELECT RAISE(ABORT, 'stopped'); END;";
  const fs::path comparator = "semver/classes/comparator.js";
  const char* unchanged = "names unchanged; re-resolving 1 changed files against";
  const Case cases[] = {
      {"body edit", [&](const fs::path& root) { replace_in(root / comparator, "return false\n", "return !true\n"); }, 1,
       unchanged},
      {"body now calls another file's class",
       [&](const fs::path& root) {
         replace_in(root / comparator, "if (this.semver === ANY", "new Range(version)\n    if (this.semver === ANY");
       },
       1, unchanged},
      {"function renamed",
       [](const fs::path& root) {
         replace_in(root / "semver/internal/lrucache.js", "  get (key) {", "  fetch (key) {");
       },
       1, "2 names changed; re-resolving 1 changed files and"},
      {"function added that other files already call",
       [](const fs::path& root) {
         append(root / "semver/internal/identifiers.js", "\nfunction debug (message) {\n  return message\n}\n");
       },
       1, "1 names changed; re-resolving 1 changed files and", "debug"},
      {"function added ahead of the one its callers find",
       [&](const fs::path& root) { append(root / comparator, "\nfunction compare (a, b) {\n  return 0\n}\n"); }, 1,
       "1 names changed; re-resolving 1 changed files and"},
      {"new file defining names ahead of their present definitions",
       [](const fs::path& root) {
         fs::copy_file(root / "semver/internal/lrucache.js", root / "semver/internal/cache.js");
       },
       1, "5 names changed; re-resolving 1 changed files and"},
      {"file removed", [](const fs::path& root) { fs::remove(root / "semver/internal/lrucache.js"); }, 0,
       "5 names changed; re-resolving 0 changed files and"},
      {"body edit beside a file that fails to parse, and is not tried again",
       [&](const fs::path& root) { replace_in(root / comparator, "return false\n", "return !true\n"); }, 1,
       "names unchanged; re-resolving 1 changed files against", nullptr,
       [&](const fs::path& root) { break_text(root / "semver/internal/broken.js"); }},
      {"file that parsed now fails", [&](const fs::path& root) { break_text(root / "semver/internal/lrucache.js"); }, 0,
       "5 names changed; re-resolving 1 changed files and"},
      {"function renamed to a name another file calls only inside a body",
       [](const fs::path& root) { replace_in(root / "scope/lib.py", "def assist", "def helper"); }, 1,
       "2 names changed; re-resolving 1 changed files and", "helper",
       beside({{"scope/lib.py", python_lib}, {"scope/app.py", "def main():\n    return helper()\n"}})},
      {"function renamed to a name another file imports under an alias",
       [](const fs::path& root) { replace_in(root / "scope/lib.py", "def assist", "def helper"); }, 1,
       "2 names changed; re-resolving 1 changed files and", "aid",
       beside({{"scope/lib.py", python_lib},
               {"scope/app.py", "from lib import helper as aid\n\ndef main():\n    return aid()\n"}})},
      {"lower-case class renamed to a name another file imports as a type, types only",
       [](const fs::path& root) { replace_in(root / "scope/lib.py", "class figure", "class shape"); }, 1,
       "2 names changed; re-resolving 1 changed files and", "Form",
       beside({{"scope/lib.py", "class figure:\n    pass\n"},
               {"scope/app.py", "from lib import shape as Form\n\ndef area(s: Form) -> int:\n    return 1\n"}}),
       parser::CrossFileMode::type_uses},
      {"struct renamed to a name a C file returns, types only",
       [](const fs::path& root) { replace_in(root / "scope/shapes.h", "Figure", "Shape"); }, 1,
       "2 names changed; re-resolving 1 changed files and 1 files naming them", "Shape",
       beside({{"scope/shapes.h", "struct Figure {\n  int w;\n};\n"},
               {"scope/draw.c", "struct Shape *make(void) {\n  return 0;\n}\n"}}),
       parser::CrossFileMode::type_uses},
      {"function renamed that a C file calls, types only: nothing to re-resolve",
       [](const fs::path& root) { replace_in(root / "scope/util.c", "int assist", "int helper"); }, 1,
       "2 names changed; re-resolving 1 changed files and 0 files naming them", nullptr,
       beside({{"scope/util.c", "int assist(void) {\n  return 1;\n}\n"},
               {"scope/main.c", "int main(void) {\n  return helper();\n}\n"}}),
       parser::CrossFileMode::type_uses},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = copy_real_tree(dir.path() / "tree");
    const fs::path db = dir.path() / "inc.db";
    c.before_full(root);
    ASSERT_TRUE(index(db, root, false, c.mode));
    const std::string new_edges = fmt::format(
        "SELECT count(*) FROM relationships WHERE json_extract(metadata, '$.call_target') = '{0}' OR "
        "json_extract(metadata, '$.type_reference') = '{0}'",
        c.new_edge_target ? c.new_edge_target : "");
    if (c.new_edge_target) { EXPECT_EQ(sql(db, new_edges), "0\n"); }
    c.edit(root);
    LogCapture log;
    auto run = index(db, root, true, c.mode);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_parsed, c.parsed);
    EXPECT_TRUE(log.contains(std::string("Incremental: ") + c.road)) << log.text();
    if (c.new_edge_target) { EXPECT_NE(sql(db, new_edges), "0\n"); }
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false, c.mode));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
  {  // a run stopped after storing the edited file leaves its rows unvouched for
    TempDir dir;
    const fs::path root = copy_real_tree(dir.path() / "tree");
    const fs::path db = dir.path() / "inc.db";
    ASSERT_TRUE(index(db, root, false));
    cases[0].edit(root);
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
TEST(CodebasePipeline, UnchangedFilesWithoutStoredImportsAreParsedForThemOnce) {
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  dir.write("tree/scope/lib.py", "def assist():\n    return 1\n");
  dir.write("tree/scope/app.py", "from lib import helper as aid\n\ndef main():\n    return aid()\n");
  const fs::path db = dir.path() / "inc.db";
  ASSERT_TRUE(index(db, root, false));
  sql(db, "ALTER TABLE files DROP COLUMN imports");
  const auto rename = [&](const char* from, const char* to) {
    replace_in(root / "scope/lib.py", from, to);
    LogCapture log;
    auto run = index(db, root, true);
    EXPECT_TRUE(run) << run.error().message();
    return std::pair{log.contains("unchanged files have no stored imports; parsing them again"),
                     log.contains("re-resolving 1 changed files and")};
  };
  EXPECT_EQ(rename("def assist", "def helper"), std::pair(true, false));
  EXPECT_EQ(sql(db, "SELECT count(*) FROM files WHERE imports IS NULL"), "0\n");
  EXPECT_EQ(rename("def helper", "def assist"), std::pair(false, true));
  const fs::path fresh = dir.path() / "full.db";
  ASSERT_TRUE(index(fresh, root, false));
  EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
}

// Python files of `functions` small functions each, for trees the edit road must weigh.
std::string many_functions(int functions, std::string_view prefix) {
  std::string text;
  for (int i = 0; i < functions; ++i) text += fmt::format("def {}{}():\n    return helper()\n\n", prefix, i);
  return text;
}

// Each reason to resolve the whole tree again, reached by an incremental run over a small tree
// that takes the edit road without it (the first row): the run logs that reason, and ends as a
// fresh full run does.
TEST(CodebasePipeline, EachReasonToResolveTheWholeTreeIsTakenWhenItHolds) {
  struct Case {
    const char* what;
    std::optional<WholeTreeReason> reason;  // none: the edit alone
    std::function<void(const TempDir&)> before_full = [](const TempDir&) {};
    std::string tamper;  // SQL run on the index after the full run
    std::function<void(const TempDir&)> edit = [](const TempDir& dir) {
      dir.write("src/a.py", "def main():\n    return helper() + 1\n");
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
    for (const char* name : {"c", "d", "e"}) dir.write(fmt::format("src/{}.py", name), "def use():\n    return helper()\n");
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
      {"the stored edges were made in another mode", WholeTreeReason::edges_of_another_mode, nothing, "",
       [](const TempDir& dir) { dir.write("src/a.py", "def main():\n    return helper() + 1\n"); },
       parser::CrossFileMode::type_uses},
      {"most unchanged files name the renamed function", WholeTreeReason::most_files_name_a_change, callers, "",
       [](const TempDir& dir) { dir.write("src/b.py", "def assist():\n    return 1\n"); }},
      {"the edit reads again more of the tree than resolving it costs", WholeTreeReason::edit_costs_more,
       [](const TempDir& dir) {
         for (const char* name : {"x", "y", "z"}) dir.write(fmt::format("src/{}.py", name), many_functions(300, name));
       },
       "",
       [](const TempDir& dir) {
         for (const char* name : {"x", "y"}) dir.write(fmt::format("src/{}.py", name), many_functions(300, name) + "# edited\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("src/a.py", "def main():\n    return helper()\n");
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
    if (c.reason)
      EXPECT_TRUE(log.contains(whole_tree + std::string(describe(*c.reason)))) << log.text();
    else
      EXPECT_TRUE(log.contains("Incremental: names unchanged; re-resolving 1 changed files")) << log.text();
    EXPECT_EQ(occurrences(log.text(), whole_tree), c.reason ? 1u : 0u);
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false, c.incremental_mode));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
}

// A Markdown section named as the function a Python file calls, and a file to change later.
fs::path write_markdown_and_python(const TempDir& dir) {
  dir.write("src/README.md", "# helper\n\nHow to call it.\n");
  dir.write("src/a.py", "def main():\n    return helper()\n");
  dir.write("src/b.py", "def other():\n    return 1\n");
  return dir.path() / "src";
}

// Markdown sections get new ids at every parse, so an unchanged Markdown file re-read for its
// symbols must not hand the cross-file phase ids the database does not hold.
TEST(CodebasePipeline, IncrementalRunKeepsCrossFileEdgesToStoredEntitiesOnly) {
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
TEST(CodebasePipeline, UnchangedFileWhoseStoredRowsCannotBeReadFailsTheRun) {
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
TEST(CodebasePipeline, IncrementalRunRemovesCrossFileEdgesNoLongerFound) {
  TempDir dir;
  dir.write("src/a.py", "def main():\n    return helper()\n");
  dir.write("src/b.py", "def helper():\n    return 1\n");
  const fs::path db = dir.path() / "x.db";
  const std::string calls =
      "SELECT count(*) FROM relationships WHERE json_extract(metadata, '$.call_target') = 'helper'";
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
  dir.write("src/a.py", "def main():\n    return helper() + 1\n");
  ASSERT_TRUE(index(db, dir.path() / "src", true, parser::CrossFileMode::off));
  EXPECT_EQ(sql(db, calls), "0\n");
  expect_consistent(db);
}

// A file that fails again exactly as before changes no stored row, so the cross-file phase has
// nothing to redo; one that starts failing takes its rows and the edges into them along.
TEST(CodebasePipeline, IncrementalRunResolvesAgainOnlyWhenStoredRowsChanged) {
  TempDir dir;
  dir.write("src/a.py", "def main():\n    return helper()\n");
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

TEST(CodebasePipeline, FullRunRemovesFilesThatDisappeared) {
  TempDir dir;
  dir.write("src/a.py", "def alpha():\n    return beta()\n");
  dir.write("src/b.py", "def beta():\n    return 1\n");
  const fs::path db = dir.path() / "x.db";
  ASSERT_TRUE(index(db, dir.path() / "src", false));
  fs::remove(dir.path() / "src/b.py");
  LogCapture log;
  auto run = index(db, dir.path() / "src", false);
  ASSERT_TRUE(run);
  EXPECT_EQ(sql(db, "SELECT count(*) FROM files WHERE path LIKE '%b.py'"), "0\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM entities WHERE name = 'beta'"), "0\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM scan_manifest"), "1\n");
  EXPECT_TRUE(log.contains("Cleaned up 1 removed files ("));
  EXPECT_FALSE(log.contains("Incremental:"));
}

// A tree moved to another folder and scanned there: the rows of its old place, whose files are gone,
// go with the first run, incremental or full; a second root of the same database, whose files are
// still there, keeps its rows. The index then equals a fresh one of the second root and the moved
// tree.
TEST(CodebasePipeline, ATreeMovedAndScannedAgainIsIndexedOnce) {
  for (const bool incremental : {true, false}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    TempDir dir;
    testing::write_index_fixture(dir.path() / "mv1", 12, 4);
    dir.write("other/keep.py", "def kept_elsewhere():\n    return 1\n");
    const fs::path db = dir.path() / "x.db";
    ASSERT_TRUE(index(db, dir.path() / "other", false));
    ASSERT_TRUE(index(db, dir.path() / "mv1", false));
    fs::rename(dir.path() / "mv1", dir.path() / "mv2");
    LogCapture log;
    ASSERT_TRUE(index(db, dir.path() / "mv2", incremental));
    if (incremental) {
      EXPECT_TRUE(log.contains("Incremental: 16 files removed since last scan")) << log.text();
    }
    EXPECT_EQ(sql(db, "SELECT count(*) FROM files WHERE path LIKE '%/mv1/%'"), "0\n");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM scan_manifest WHERE path LIKE '%/mv1/%'"), "0\n");

    const fs::path fresh = dir.path() / "fresh.db";
    ASSERT_TRUE(index(fresh, dir.path() / "other", false));
    ASSERT_TRUE(index(fresh, dir.path() / "mv2", false));
    // Sections take new ids at every parse: the dump leaves ids out.
    EXPECT_EQ(first_difference(testing::canonical_dump(db), testing::canonical_dump(fresh)), "");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM entities WHERE name = 'kept_elsewhere'"), "1\n");
  }
}

// A file written in the second its run started is stored without a time; once a later run finds
// its content unchanged, its row gets the file's time and the runs after that skip it unread.
TEST(CodebasePipeline, AFileStoredWithoutATimeGetsItsTimeOnceFoundUnchanged) {
  TempDir dir;
  const fs::path file = dir.write("src/a.py", "def alpha():\n    return 1\n");
  const fs::path db = dir.path() / "x.db";
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(index(db, dir.path() / "src", false));
  EXPECT_EQ(sql(db, "SELECT mtime_secs FROM scan_manifest"), "-1\n");
  // Time passes: the file's second now lies before the runs'.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (const char* expected :
       {"Incremental: skipped 1 unchanged files (1 hashed, 0 mtime-fast-pathed), processing 0",
        "Incremental: skipped 1 unchanged files (0 hashed, 1 mtime-fast-pathed), processing 0"}) {
    LogCapture log;
    auto run = index(db, dir.path() / "src", true);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(incremental_line(log), expected);
  }
  EXPECT_NE(sql(db, "SELECT mtime_secs FROM scan_manifest"), "-1\n");
}

TEST(CodebasePipeline, FailedFilesAreCountedAndTheFirstHundredKept) {
  TempDir dir;
  dir.write("ok.py", "def f():\n    pass\n");
  dir.write("empty.py", "");
  // Past the parser's own size limit, which a larger scan limit lets through (sparse: no disk used).
  for (int i = 0; i < 150; ++i) fs::resize_file(dir.write(fmt::format("big{:03}.py", i), "x = 1\n"), 51u << 20);
  auto config = config_for(dir.path() / "x.db", false);
  config.max_file_size = 64u << 20;
  auto pipeline = CodebasePipeline::create(config);
  ASSERT_TRUE(pipeline);
  LogCapture log;
  auto run = pipeline->analyze_directory(dir.path());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->files_discovered, 152u);
  EXPECT_EQ(run->files_parsed, 2u);
  EXPECT_EQ(run->files_failed, 150u);
  ASSERT_EQ(run->errors.size(), 100u);
  EXPECT_TRUE(log.contains(run->errors.front()));
  EXPECT_TRUE(run->entities_by_language.contains("python"));
  EXPECT_EQ(run->entities_by_language.at("python"), run->entities_extracted);
  EXPECT_TRUE(log.contains("Phase 2 complete in "));
  EXPECT_TRUE(log.contains("Seeded manifest for 152 files"));  // the refused files' rows remember it
  EXPECT_TRUE(log.contains("Phase 3 complete in "));
}

// A type the scan lists but no parser reads is skipped apart and quietly; a real failure stays one.
TEST(CodebasePipeline, FilesWithoutAParserAreUnsupportedNotFailed) {
  TempDir dir;
  dir.write("ok.py", "def f():\n    pass\n");
  dir.write("bad.py", unparsable_text());
  dir.write("docs/index.rst", "Title\n=====\n");
  auto pipeline = CodebasePipeline::create(config_for(dir.path() / "x.db", false));
  ASSERT_TRUE(pipeline);
  LogCapture log;
  auto run = pipeline->analyze_directory(dir.path());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->files_discovered, 3u);
  EXPECT_EQ(run->files_parsed, 1u);
  EXPECT_EQ(run->files_unsupported, 1u);
  EXPECT_EQ(run->files_failed, 1u);
  ASSERT_EQ(run->errors.size(), 1u);
  EXPECT_NE(run->errors.front().find("bad.py"), std::string::npos);
  // Said at debug level only.
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);)
    if (line.find("index.rst") != std::string::npos) { EXPECT_EQ(line.rfind("[debug] ", 0), 0u) << line; }
}

// Two such paths could share one lossy path text and merge their rows: the run refuses them by name,
// whether the folder or the file itself is so named.
TEST(CodebasePipeline, FilesUnderFoldersNotNamedInUtf8FailByName) {
  for (const std::string_view name : {"caf\xe9/g.py", "caf\xe9.py"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write("ok.py", "def f():\n    pass\n");
    dir.write(std::string(name), "def g():\n    pass\n");
    auto pipeline = CodebasePipeline::create(config_for(dir.path() / "x.db", false));
    ASSERT_TRUE(pipeline);
    LogCapture log;
    auto run = pipeline->analyze_directory(dir.path());
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_discovered, 2u);
    EXPECT_EQ(run->files_parsed, 1u);
    EXPECT_EQ(run->files_failed, 1u);
    EXPECT_TRUE(log.contains("Skipping file whose path is not valid UTF-8: ")) << log.text();
    EXPECT_TRUE(log.contains(std::string("caf\\xe9") + std::string(name.substr(4)))) << log.text();
  }
}

// Sets the test-point hook for one test.
class TestPointHook {
 public:
  explicit TestPointHook(std::function<void(std::string_view)> hook) { set_test_point_hook(std::move(hook)); }
  ~TestPointHook() { set_test_point_hook({}); }
  TestPointHook(const TestPointHook&) = delete;
  TestPointHook& operator=(const TestPointHook&) = delete;
};

// A listed file changed before it is read: what was read is stored, and only a regular file, not
// followed through a link in any component of its path, is read. Whatever the change, the run ends
// as a fresh run over the tree as it then is, and says what it skipped.
TEST(CodebasePipeline, FilesChangedBetweenListingAndReadingAreReadAsTheyAreThen) {
  // The outside tree mirrors the inside one, so that a link put in for the file or for one of its
  // folders leads to a file of the same name.
  const auto link_out = [](const fs::path& inside, const fs::path& outside) {
    fs::remove_all(inside);
    fs::create_symlink(outside, inside);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& outside)> change;
    const char* warning;  // empty: the file is stored
  };
  const std::vector<Case> cases = {
      {"a FIFO",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       },
       "is not a regular file (a FIFO)"},
      {"a link out of the tree", link_out, "is a symbolic link, not followed"},
      {"its folder a link out of the tree",
       [&](const fs::path& file, const fs::path& outside) { link_out(file.parent_path(), outside.parent_path()); },
       "is reached through the symbolic link "},
      {"a folder two levels up a link out of the tree",
       [&](const fs::path& file, const fs::path& outside) {
         link_out(file.parent_path().parent_path(), outside.parent_path().parent_path());
       },
       "is reached through the symbolic link "},
      {"truncated", [](const fs::path& file, const fs::path&) { std::ofstream(file, std::ios::trunc) << "x = 1\n"; },
       ""},
  };
  for (const bool incremental : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (incremental ? ", incremental" : ", full"));
      TempDir dir;
      const fs::path outside = dir.write("outside/top/sub/a.py", "def secret_function():\n    return 1\n");
      const fs::path file =
          dir.write("tree/top/sub/a.py", "def alpha():\n    return 1\n\n\ndef beta():\n    return 2\n");
      dir.write("tree/b.py", "def gamma():\n    return 3\n");
      const fs::path root = dir.path() / "tree";
      const fs::path db = dir.path() / "x.db";
      if (incremental) {
        ASSERT_TRUE(index(db, root, false));
        append(file, "\n\ndef delta():\n    return 4\n");
      }
      const TestPointHook hook([&](std::string_view point) {
        if (point == "before-parse") c.change(file, outside);
      });
      LogCapture log;
      auto running = std::async(std::launch::async, [&] { return index(db, root, incremental); });
      if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Hung opening the FIFO: a writer lets it go on.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the run hung on the changed file";
      }
      auto run = running.get();
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(sql(db, "SELECT count(*) FROM entities WHERE name = 'secret_function'"), "0\n");
      if (*c.warning != '\0') {
        EXPECT_EQ(run->files_failed, 1u);
        const std::string text = log.text();
        const auto at = text.find(c.warning);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) {
          EXPECT_EQ(text.find(c.warning, at + 1), std::string::npos) << "said more than once:\n" << text;
        }
      }
      const TestPointHook none({});
      const fs::path fresh = dir.path() / "fresh.db";
      ASSERT_TRUE(index(fresh, root, false));
      EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
      // The next run finds the tree as stored.
      ASSERT_TRUE(index(db, root, true));
      EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
    }
  }
}

TEST(CodebasePipeline, EmptyTreeAndBulkLoad) {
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
TEST(CodebasePipeline, FullRunIntoAnEmptyDatabaseLoadsInBulk) {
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
TEST(CodebasePipeline, FailedRebuildAfterABulkLoadIsFinishedByTheNextOpen) {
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

// A real tree, a full index of it, and a second file holding only the schema.
struct TreeAndIndexes {
  fs::path root, full, schema_only;
};
TreeAndIndexes real_tree_and_schema_only(const TempDir& dir) {
  TreeAndIndexes out{copy_real_tree(dir.path() / "tree"), dir.path() / "full.db", dir.path() / "schema.db"};
  EXPECT_TRUE(index(out.full, out.root, false));
  fs::create_directories(dir.path() / "empty");
  EXPECT_TRUE(index(out.schema_only, dir.path() / "empty", false));
  return out;
}

// A disk that fills up mid-run: one clear error, a sound file, and the next run with room ends
// as a run into a fresh file does.
TEST(CodebasePipeline, FullDiskFailsTheRunAndTheNextRunWithRoomCompletes) {
  TempDir dir;
  const auto [root, fresh, db] = real_tree_and_schema_only(dir);
  // A note of its own keeps the file from being replaced by one built beside it: the run writes here.
  sql(db, "INSERT INTO context_notes (note_type, title, content) VALUES ('decision', 'kept', 'kept')");
  const auto database = open_again(db);
  const auto pages =
      db::testing::ok(db::testing::ok(database.pool().get())->query_value<std::int64_t>("PRAGMA page_count"));
  on_every_connection(database, fmt::format("PRAGMA max_page_count = {}", pages + 16));

  auto run = index(db, root, false);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "Database error: database or disk is full");
  EXPECT_EQ(sql(db, "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");

  on_every_connection(database, "PRAGMA max_page_count = 1073741823");
  auto next = index(db, root, false);
  ASSERT_TRUE(next) << next.error().message();
  expect_consistent(db);
  EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
}

fs::path building_beside(const fs::path& db) { return db.string() + std::string(db::kBuildingSuffix); }

// A full run into a new or empty file builds it beside and renames it into place; a file it may
// not replace takes the usual road. Either way the run ends with the same tables, and the
// pipeline's own pool reads the final file.
TEST(CodebasePipeline, FullRunIntoAnEmptyDatabaseEndsAlikeOnEitherRoad) {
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

TEST(CodebasePipelinePaths, StoredSpellingsAndCanonicalRoot) {
  EXPECT_EQ(stored_spellings("/work/proj/src/a.rs", "/work/proj"),
            (std::vector<std::string>{"/work/proj/src/a.rs", "./src/a.rs"}));
  EXPECT_EQ(stored_spellings("/elsewhere/a.rs", "/work/proj"), (std::vector<std::string>{"/elsewhere/a.rs"}));
  EXPECT_EQ(stored_spellings("/work/proj", "/work/proj"), (std::vector<std::string>{"/work/proj"}));
  EXPECT_EQ(stored_spellings("/work/project/a.rs", "/work/proj"), (std::vector<std::string>{"/work/project/a.rs"}));
  EXPECT_EQ(canonical_root("/no/such/dir"), fs::path("/no/such/dir"));
  EXPECT_EQ(canonical_root("no_such_dir"), fs::current_path() / "no_such_dir");
}

// A run that stops in the cross-file phase has stored every file's rows but not the edges between
// files; the next incremental run must not take those files as done.
TEST(CodebasePipeline, RunStoppedInTheCrossFilePhaseIsRedoneByTheNext) {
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

// A watcher's pipeline over `db` after a full run of `root` and a first run that reads the database
// and keeps what it learned in `known`.
std::shared_ptr<const CodebasePipeline> watching(const fs::path& db, const fs::path& root, KnownIndex& known) {
  EXPECT_TRUE(index(db, root, false));
  auto pipeline =
      std::make_shared<const CodebasePipeline>(db::testing::ok(CodebasePipeline::create(config_for(db, true))));
  EXPECT_TRUE(pipeline->analyze_directory(root, known));
  return pipeline;
}

// A watcher's pipeline runs with what the last run left known. Each edit is run through the kept
// manifest and must leave the tables a fresh full run on the tree leaves; the edits follow one
// another on one database, as saves do under `watch`.
TEST(CodebasePipeline, RunsFromAKeptManifestEndWithWhatAFullRunGives) {
  struct Step {
    const char* what;
    std::function<void(const fs::path&)> edit;
    std::uint64_t parsed;
  };
  const fs::path major = "semver/functions/major.js";
  const fs::path cache = "semver/internal/lrucache.js";
  std::string lrucache;
  fs::file_time_type lrucache_time;
  const auto same_second = fs::file_time_type::clock::now() + std::chrono::seconds(5);
  const Step steps[] = {
      {"nothing changed", [](const fs::path&) {}, 0},
      {"body edit", [](const fs::path& root) { append(root / "semver/functions/gt.js", "\n// more\n"); }, 1},
      {"file added",
       [](const fs::path& root) { fs::copy_file(root / "semver/functions/lt.js", root / "semver/functions/lt2.js"); },
       1},
      {"file removed", [](const fs::path& root) { fs::remove(root / "semver/functions/neq.js"); }, 0},
      {"edit in the second the file is indexed",
       [&](const fs::path& root) {
         append(root / major, "// v1\n");
         fs::last_write_time(root / major, same_second);
       },
       1},
      {"same-size edit in that second",
       [&](const fs::path& root) {
         replace_in(root / major, "// v1", "// v2");
         fs::last_write_time(root / major, same_second);
       },
       1},
      {"file that parsed now fails",
       [&](const fs::path& root) {
         lrucache = testing::read_file(root / cache);
         lrucache_time = fs::last_write_time(root / cache);
         std::ofstream(root / cache, std::ios::trunc) << unparsable_text();
       },
       0},
      {"nothing changed after a failure", [](const fs::path&) {}, 0},
      {"failed file put back as it was, time too",
       [&](const fs::path& root) {
         std::ofstream(root / cache, std::ios::trunc) << lrucache;
         fs::last_write_time(root / cache, lrucache_time);
       },
       1},
  };
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  const fs::path db = dir.path() / "inc.db";
  KnownIndex known;
  const auto pipeline = watching(db, root, known);
  int fresh_runs = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit(root);
    LogCapture log;
    auto run = pipeline->analyze_directory(root, known);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_parsed, step.parsed);
    EXPECT_TRUE(log.contains("Manifest of")) << "the kept manifest was not used";
    const fs::path fresh = dir.path() / fmt::format("full{}.db", ++fresh_runs);
    ASSERT_TRUE(index(fresh, root, false));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
}

// A file the parser refuses is remembered: while it is unchanged, later runs, one-off or a
// watcher's, neither read it nor warn of it again; once changed it is tried again. Every step ends
// as a fresh full run on the tree does.
TEST(CodebasePipeline, AFileThatCannotBeParsedIsNotTriedAgainUntilItChanges) {
  struct Step {
    const char* what;
    const char* file;  // the file edited, if any
    std::string text;
    bool replace;  // else appended
    std::uint64_t parsed, failed;
  };
  const Step steps[] = {
      {"nothing changed", nullptr, "", false, 0, 0},
      {"another file changed", "ok.py", "\ndef g():\n    f()\n", false, 1, 0},
      {"the refused file changed, still refused", "bad.py", "y = 2\n", false, 0, 1},
      {"nothing changed after that", nullptr, "", false, 0, 0},
      {"the refused file mended", "bad.py", "def h():\n    pass\n", true, 1, 0},
  };
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  std::ofstream(root / "ok.py") << "def f():\n    pass\n";
  std::ofstream(root / "bad.py") << unparsable_text();
  date_back(root);
  const fs::path db = dir.path() / "inc.db";
  {
    LogCapture log;
    auto first = index(db, root, false);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->files_failed, 1u);
    EXPECT_TRUE(log.contains("bad.py: File "));
  }
  const fs::path watched = dir.path() / "watched.db";
  KnownIndex known;
  const auto pipeline = watching(watched, root, known);
  for (std::size_t step = 0; step < std::size(steps); ++step) {
    const Step& s = steps[step];
    SCOPED_TRACE(s.what);
    if (s.file) {
      std::ofstream(root / s.file, s.replace ? std::ios::trunc : std::ios::app) << s.text;
      // Back in time, so that no edit is in the second of a run.
      fs::last_write_time(root / s.file, fs::file_time_type::clock::now() - std::chrono::minutes(30 - step));
    }
    for (const bool by_watcher : {false, true}) {
      SCOPED_TRACE(by_watcher ? "watcher" : "one-off run");
      LogCapture log;
      auto run = by_watcher ? pipeline->analyze_directory(root, known) : index(db, root, true);
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->files_parsed, s.parsed);
      EXPECT_EQ(run->files_failed, s.failed);
      EXPECT_EQ(log.contains("bad.py: File "), s.failed > 0);
      // Only the edited file is read.
      EXPECT_TRUE(log.contains(fmt::format("({} hashed,", s.file ? 1 : 0))) << incremental_line(log);
    }
    const fs::path fresh = dir.path() / fmt::format("full{}.db", step);
    ASSERT_TRUE(index(fresh, root, false));
    const std::string expected = table_dump(fresh);
    EXPECT_EQ(first_difference(table_dump(db), expected), "");
    EXPECT_EQ(first_difference(table_dump(watched), expected), "");
  }
  EXPECT_EQ(sql(db, "SELECT count(*) FROM scan_manifest WHERE parse_failed = 1"), "0\n");
}

// Files of a type no parser reads are remembered as files that fail to parse are: a one-line edit
// beside 300 of them reads only the edited file and re-resolves the edit alone. A file remembered
// so, whose name a parser reads now (a grammar built in since), is read once. Every step ends as a
// fresh full run does.
TEST(CodebasePipeline, FilesNoParserReadsAreNotReadAgainWhileUnchanged) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  dir.write("tree/a.py", "def main():\n    return helper()\n");
  dir.write("tree/b.py", "def helper():\n    return 1\n");
  dir.write("tree/c.py", "def other():\n    return main()\n");
  for (int i = 0; i < 300; ++i) dir.write(fmt::format("tree/docs/page{}.rst", i), fmt::format("Page {}\n======\n", i));
  date_back(root);
  const fs::path db = dir.path() / "inc.db";
  auto full = index(db, root, false);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->files_unsupported, 300u);
  EXPECT_EQ(sql(db, "SELECT count(*) FROM scan_manifest WHERE parse_failed = 2"), "300\n");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint64_t parsed;
    const char* skipped;  // the incremental line
  };
  const Step steps[] = {
      {"a one-line edit",
       [&] {
         append(root / "a.py", "# edited\n");
         fs::last_write_time(root / "a.py", fs::file_time_type::clock::now() - std::chrono::minutes(10));
       },
       1, "Incremental: skipped 302 unchanged files (1 hashed, 301 mtime-fast-pathed), processing 1"},
      {"a file remembered as having no parser, whose name one reads",
       [&] {
         sql(db, "PRAGMA foreign_keys = ON; DELETE FROM files WHERE path LIKE '%/b.py';"
                 "UPDATE scan_manifest SET parse_failed = 2 WHERE path LIKE '%/b.py'");
       },
       1, "Incremental: skipped 302 unchanged files (0 hashed, 302 mtime-fast-pathed), processing 1"},
      {"nothing changed", [] {}, 0,
       "Incremental: skipped 303 unchanged files (0 hashed, 303 mtime-fast-pathed), processing 0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    LogCapture log;
    auto run = index(db, root, true);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_parsed, step.parsed);
    EXPECT_EQ(run->files_unsupported, 0u);
    EXPECT_EQ(incremental_line(log), step.skipped);
    EXPECT_FALSE(log.contains("resolving the whole tree again")) << log.text();
    EXPECT_FALSE(log.contains(".rst")) << "a file no parser reads was read";
    const fs::path fresh = dir.path() / "full.db";
    fs::remove(fresh);
    ASSERT_TRUE(index(fresh, root, false));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
}

// An edit that leaves a file's size and modification time as they were, as `touch -r`, `cp -p`,
// `rsync -t` or `tar x` of an edited copy do, still moves its status change time: the file is
// hashed and parsed again.
TEST(CodebasePipeline, AnEditThatKeepsSizeAndTimeIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, fs::file_time_type time)> edit;
  };
  const auto same_size = "def gamma():\n    return 1\n";  // "alpha" renamed, as long
  const Case cases[] = {
      {"written over, its time set back",
       [&](const fs::path& file, fs::file_time_type time) {
         std::ofstream(file, std::ios::trunc) << same_size;
         fs::last_write_time(file, time);
       }},
      {"an edited copy with its time renamed over it",
       [&](const fs::path& file, fs::file_time_type time) {
         const fs::path copy = file.parent_path().parent_path() / "copy.py";
         std::ofstream(copy) << same_size;
         fs::last_write_time(copy, time);
         fs::rename(copy, file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write("tree/a.py", "def alpha():\n    return 1\n");
    dir.write("tree/b.py", "def other():\n    return alpha()\n");
    date_back(dir.path() / "tree");
    const fs::path db = dir.path() / "inc.db";
    ASSERT_TRUE(index(db, dir.path() / "tree", false));
    const auto time = fs::last_write_time(file);
    const auto size = fs::file_size(file);
    c.edit(file, time);
    ASSERT_EQ(fs::last_write_time(file), time);
    ASSERT_EQ(fs::file_size(file), size);
    auto run = index(db, dir.path() / "tree", true);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_parsed, 1u);
    EXPECT_EQ(sql(db, "SELECT name FROM entities WHERE type = 'function' ORDER BY name"), "gamma\nother\n");
  }
}

// A file whose content did not change is read at most once by the incremental runs that follow:
// one touched is hashed once, found unchanged and given its new time, which the next run trusts;
// one decoded from Latin-1 is recorded with the bytes on disk, as change detection reads them.
TEST(CodebasePipeline, AFileUnchangedInContentIsHashedAtMostOnce) {
  struct Case {
    const char* what;
    const char* name;
    const char* text;
    const char* functions;  // as stored, in UTF-8
    bool touched;
    std::array<const char*, 2> hashed;  // by the first and the second incremental run
  };
  const Case cases[] = {
      {"touched", "a.py", "def f():\n    pass\n", "f\ng\n", true, {"(1 hashed,", "(0 hashed,"}},
      {"decoded from Latin-1", "caf\xc3\xa9.py", "def caf\xe9():\n    return '\xe9t\xe9'\n", "caf\xc3\xa9\ng\n",
       false, {"(0 hashed,", "(0 hashed,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root);
    std::ofstream(root / c.name) << c.text;
    std::ofstream(root / "ok.py") << "def g():\n    pass\n";
    date_back(root);
    const fs::path db = dir.path() / "inc.db";
    ASSERT_TRUE(index(db, root, false));
    EXPECT_EQ(sql(db, "SELECT name FROM entities WHERE type = 'function' ORDER BY name"), c.functions);
    if (c.touched) fs::last_write_time(root / c.name, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    for (const char* hashed : c.hashed) {
      SCOPED_TRACE(hashed);
      LogCapture log;
      auto again = index(db, root, true);
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_EQ(again->files_parsed, 0u);
      EXPECT_TRUE(log.contains(hashed)) << incremental_line(log);
    }
  }
}

// A header whose text decides neither way is C++ in a tree of C++ sources and C once a C source
// joins them. An incremental run, one-off or a watcher's, parses again the headers whose language
// the change moved, and only those, and ends as a fresh full run on the tree does.
TEST(CodebasePipeline, HeadersFollowTheSourcesOfTheirTreeInIncrementalRuns) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  std::ofstream(root / "main.cpp") << "#include \"shape.h\"\nint main() { return area(nullptr); }\n";
  std::ofstream(root / "shape.h") << "struct point { int x, y; };\nint area(struct point *p);\n";
  std::ofstream(root / "api.h") << "#ifdef __cplusplus\nextern \"C\" {\n#endif\nint api_version(void);\n"
                                   "#ifdef __cplusplus\n}\n#endif\n";
  date_back(root);
  const fs::path db = dir.path() / "inc.db";
  ASSERT_TRUE(index(db, root, false));
  const auto languages = [](const fs::path& database) {
    return sql(database, "SELECT path, language FROM files WHERE path LIKE '%.h' ORDER BY 1");
  };
  const std::string shape = (root / "shape.h").string(), api = (root / "api.h").string();
  EXPECT_EQ(languages(db), fmt::format("{}|c\n{}|cpp\n", api, shape));
  const fs::path watched = dir.path() / "watched.db";
  KnownIndex known;
  const auto pipeline = watching(watched, root, known);

  struct Step {
    const char* what;
    std::function<void()> edit;
    std::uint64_t parsed;
    std::string_view shape_language;
  };
  const Step steps[] = {
      {"a C source arrives",
       [&] {
         std::ofstream(root / "util.c") << "int util(void) { return 1; }\n";
         fs::last_write_time(root / "util.c", fs::file_time_type::clock::now() - std::chrono::minutes(30));
       },
       2, "c"},
      {"the C source leaves", [&] { fs::remove(root / "util.c"); }, 1, "cpp"},
  };
  for (std::size_t step = 0; step < std::size(steps); ++step) {
    const Step& s = steps[step];
    SCOPED_TRACE(s.what);
    s.edit();
    for (const bool by_watcher : {false, true}) {
      SCOPED_TRACE(by_watcher ? "watcher" : "one-off run");
      auto run = by_watcher ? pipeline->analyze_directory(root, known) : index(db, root, true);
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->files_parsed, s.parsed);
    }
    EXPECT_EQ(languages(db), fmt::format("{}|c\n{}|{}\n", api, shape, s.shape_language));
    const fs::path fresh = dir.path() / fmt::format("full{}.db", step);
    ASSERT_TRUE(index(fresh, root, false));
    const std::string expected = table_dump(fresh);
    EXPECT_EQ(first_difference(table_dump(db), expected), "");
    EXPECT_EQ(first_difference(table_dump(watched), expected), "");
  }
}

// What another connection commits between two runs (a `scan` beside the watcher, an MCP server) is
// seen: the next run reads the database again instead of trusting what it kept.
TEST(CodebasePipeline, AWriteByAnotherConnectionBetweenRunsIsSeen) {
  const fs::path gt = "semver/functions/gt.js";
  struct Case {
    const char* what;
    // Writes beside the watcher; may leave the tree changed.
    std::function<void(const fs::path& db, const fs::path& root)> write;
    std::uint64_t parsed;  // by the watcher's next run
  };
  const Case cases[] = {
      {"a manifest row deleted",
       [&](const fs::path& db, const fs::path& root) {
         sql(db, fmt::format("DELETE FROM scan_manifest WHERE path = '{}'", (root / gt).string()));
       },
       1},
      {"a scan of an edit that is then undone with its old time",
       [&](const fs::path& db, const fs::path& root) {
         const std::string before = testing::read_file(root / gt);
         const auto time = fs::last_write_time(root / gt);
         append(root / gt, "\nconst other = 1\n");
         ASSERT_TRUE(index(db, root, true));
         std::ofstream(root / gt, std::ios::trunc) << before;
         fs::last_write_time(root / gt, time);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = copy_real_tree(dir.path() / "tree");
    const fs::path db = dir.path() / "inc.db";
    KnownIndex known;
    const auto pipeline = watching(db, root, known);
    c.write(db, root);
    LogCapture log;
    auto run = pipeline->analyze_directory(root, known);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_FALSE(log.contains("Manifest of"));
    EXPECT_EQ(run->files_parsed, c.parsed);
    const fs::path fresh = dir.path() / "full.db";
    ASSERT_TRUE(index(fresh, root, false));
    EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
  }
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
  const std::string filter = fmt::format("--gtest_filter=CodebasePipelineChild.{}", test);
  ::execl("/proc/self/exe", "core_tests", filter.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

TEST(CodebasePipelineChild, IndexWhenAsked) {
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

TEST(CodebasePipeline, KilledRunLeavesASoundDatabaseThatTheNextRunCompletes) {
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

TEST(CodebasePipelineChild, ReIndexWhenAsked) {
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
TEST(CodebasePipeline, ReIndexStoppedAnywhereIsRepairedByTheNextIncrementalRun) {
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
  const Case cases[] = {
      {"after-batch-commit", false}, {"cross-file-edges-stored", false}, {"before-manifest-write", false},
      {kFullDisk, false},            {"cross-file-edges-stored", true}};
  const fs::path added = root / "pkg1/mod_added.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.stop, c.file_gone ? ", then a stored file removed" : ""));
    const fs::path db = dir.path() / fmt::format("stopped at {}{}.db", c.stop, c.file_gone ? " gone" : "");
    sql(complete, fmt::format("VACUUM INTO '{}'", db.string()));
    if (c.file_gone) fs::copy_file(root / "pkg1/mod1.py", added);
    if (c.stop == kFullDisk) {
      const auto database = open_again(db);
      const auto pages =
          db::testing::ok(db::testing::ok(database.pool().get())->query_value<std::int64_t>("PRAGMA page_count"));
      on_every_connection(database, fmt::format("PRAGMA max_page_count = {}", pages + 64));
      auto run = index(db, root, false);
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().message(), "Database error: database or disk is full");
      on_every_connection(database, "PRAGMA max_page_count = 1073741823");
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

// Two runs of one pipeline at once, as a job beside a watcher's re-run: the second waits for the
// first, and the index ends as one run leaves it.
TEST(CodebasePipeline, TwoRunsInOneProcessAtOnceEndAsOneRun) {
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


// A function added above another of its name gets its row after the older one's, so a file's
// stored rows need not be in the order of its text. When that file is read back from its rows (it
// names a name another file changed), its call of the name still goes where a fresh run sends it.
TEST(CodebasePipeline, ANameDefinedTwiceInAFileResolvesAlikeWhateverOrderItsRowsHave) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  dir.write("tree/a.py", "def helper(x):\n    return 1\n\n\ndef main():\n    return helper(1)\n");
  dir.write("tree/b.py", "def other():\n    return main()\n");
  for (const char* name : {"tree/c.py", "tree/d.py"}) dir.write(name, "def unrelated():\n    return other()\n");
  date_back(root);
  const fs::path db = dir.path() / "inc.db";
  ASSERT_TRUE(index(db, root, false));
  replace_in(root / "a.py", "def helper(x):", "def helper(x, y):\n    return 2\n\n\ndef helper(x):");
  ASSERT_TRUE(index(db, root, true));
  append(root / "b.py", "\n\ndef helper():\n    return 3\n");
  LogCapture log;
  ASSERT_TRUE(index(db, root, true));
  EXPECT_TRUE(log.contains("re-resolving 1 changed files and 1 files naming them")) << log.text();
  const fs::path fresh = dir.path() / "full.db";
  ASSERT_TRUE(index(fresh, root, false));
  EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
}

namespace random_edits {

// A generated tree: files of three languages defining functions and types from one small pool of
// names, so that names are defined twice, in two languages, and move between files.
struct Definition {
  std::string name;
  bool is_type = false;
  std::vector<std::string> calls;  // functions only
  std::string parameter_type;      // functions only; empty for none
};

struct SourceFile {
  std::string language;  // "python", "javascript", "c" or "header"
  std::vector<Definition> definitions;
  std::vector<std::pair<std::string, std::string>> imports;  // (name, alias): python and javascript
  bool objc = false;                                         // a header that declares in Objective-C
};

const std::vector<std::string> kFunctions = {"alpha", "beta", "gamma", "delta", "run"};
const std::vector<std::string> kTypes = {"Shape", "Point", "Store"};
const std::vector<std::string> kLanguages = {"python", "javascript", "c"};
// Where project manifests come and go, and their names: listed by the scan or not (go.mod).
const std::vector<std::string> kManifestFolders = {"", "a/", "b/", "c/"};
const std::vector<std::string> kManifestNames = {"pyproject.toml", "package.json", "go.mod"};

std::string extension(const std::string& language) {
  return language == "python" ? ".py" : language == "javascript" ? ".js" : language == "header" ? ".h" : ".c";
}

// A header declares its functions and types in C, or as Objective-C interfaces; its own text makes
// it the one language or the other.
std::string render_header(const SourceFile& file) {
  std::string out, methods;
  for (const Definition& d : file.definitions) {
    if (d.is_type)
      out += file.objc ? fmt::format("@interface {} : NSObject\n@end\n", d.name)
                       : fmt::format("struct {} {{\n  int size;\n}};\n", d.name);
    else if (file.objc)
      methods += fmt::format("- (int){}:(int)x;\n", d.name);
    else
      out += fmt::format("int {}(int x);\n", d.name);
  }
  if (file.objc) out += "@interface Api : NSObject\n" + methods + "@end\n";
  return out;
}

std::string render(const SourceFile& file) {
  if (file.language == "header") return render_header(file);
  std::string out;
  for (const auto& [name, alias] : file.imports)
    out += file.language == "python" ? fmt::format("from lib import {} as {}\n", name, alias)
                                     : fmt::format("import {{ {} as {} }} from './lib'\n", name, alias);
  for (const Definition& d : file.definitions) {
    if (d.is_type) {
      out += file.language == "python"       ? fmt::format("\nclass {}:\n    size = 1\n", d.name)
             : file.language == "javascript" ? fmt::format("\nclass {} {{\n  size() {{ return 1 }}\n}}\n", d.name)
                                             : fmt::format("\nstruct {} {{\n  int size;\n}};\n", d.name);
      continue;
    }
    std::string body;
    for (const std::string& call : d.calls)
      body += file.language == "python" ? fmt::format("    {}()\n", call) : fmt::format("  {}();\n", call);
    const std::string& type = d.parameter_type;
    if (file.language == "python")
      out += fmt::format("\ndef {}(x{}):\n{}    return 0\n", d.name, type.empty() ? "" : ": " + type, body);
    else if (file.language == "javascript")
      out += fmt::format("\nfunction {}(x) {{\n{}  return 0\n}}\n", d.name, body);
    else
      out += fmt::format("\nint {}({}) {{\n{}  return 0;\n}}\n", d.name,
                         type.empty() ? "int x" : fmt::format("struct {} *x", type), body);
  }
  return out;
}

class Tree {
 public:
  Tree(fs::path root, std::uint32_t seed) : root_(std::move(root)), random_(seed) {}

  // A few files, with a function in two languages and one that will move, and calls between two
  // folders of one language; beside them, files no step touches, whose calls keep a cross-file
  // calls edge stored whatever the steps do.
  void start() {
    fs::create_directories(root_);
    std::ofstream(root_ / "anchor.py") << "def anchor(x):\n    return 0\n";
    fs::last_write_time(root_ / "anchor.py", start_time_);
    for (int i = 0; i < 6; ++i) {
      const fs::path filler = root_ / fmt::format("filler{}.py", i);
      std::ofstream(filler) << fmt::format("def filler{}(x):\n    return anchor(x)\n", i);
      fs::last_write_time(filler, start_time_);
    }
    files_["a/one.py"] = {"python", {{"alpha", false, {"beta"}, "Shape"}, {"Shape", true, {}, ""}}, {}};
    files_["a/two.py"] = {"python", {{"beta", false, {"alpha", "gamma", "dd"}, ""}}, {{"delta", "dd"}}};
    files_["b/three.js"] = {"javascript", {{"gamma", false, {"alpha"}, ""}, {"Point", true, {}, ""}}, {}};
    files_["c/four.c"] = {"c", {{"delta", false, {"gamma"}, "Point"}, {"Point", true, {}, ""}}, {}};
    files_["c/shape.h"] = {"header", {{"delta", false, {}, ""}, {"Store", true, {}, ""}}, {}};
    // Python in two folders calling each other: a manifest between them cuts the calls.
    files_["b/five.py"] = {"python", {{"gamma", false, {"alpha"}, ""}}, {}};
    for (const auto& [path, file] : files_) write(path);
  }

  // The scripted steps first (a name moves between files, a name appears in a second language, a
  // name an alias stands for gets a definition ahead of its only one, a header turns Objective-C, a
  // folder becomes a project, then the root a workspace), then random ones; a few of those change
  // many files at once, as a checkout does.
  std::string step(int number) {
    if (number == 0) return move_definition("a/one.py", "alpha", "a/two.py");
    if (number == 1) return add_definition("b/three.js", {"beta", false, {"gamma"}, ""});
    if (number == 2) return add_definition("a/one.py", {"delta", false, {}, ""});
    if (number == 3) return toggle_import("c/shape.h");
    if (number == 4) return add_manifest("a/pyproject.toml");
    if (number == 5) return add_manifest("package.json", true);
    const int changes = pick(8) == 0 ? 4 : 1;
    std::string what;
    for (int i = 0; i < changes; ++i) what += (i ? "; " : "") + random_change();
    return what;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  template <typename T>
  const T& any(const std::vector<T>& from) { return from[pick(from.size())]; }
  std::string any_path() {
    auto it = files_.begin();
    std::advance(it, pick(files_.size()));
    return it->first;
  }

  Definition random_definition(const std::string& language) {
    if (pick(4) == 0) return {any(kTypes), true, {}, ""};
    Definition d{any(kFunctions), false, {}, ""};
    for (std::size_t i = pick(3); i > 0; --i) d.calls.push_back(pick(5) == 0 ? std::string("dd") : any(kFunctions));
    if (language != "javascript" && pick(2) == 0) d.parameter_type = any(kTypes);
    return d;
  }

  std::string random_change() {
    if (files_.empty()) return add_file();
    switch (pick(11)) {
      case 0: return add_file();
      case 1: return files_.size() > 2 ? remove_file() : add_file();
      case 2: return rename_file();
      case 3: {
        const std::string path = any_path();
        return add_definition(path, random_definition(files_[path].language));
      }
      case 4: return remove_definition();
      case 5: {
        const std::string from = any_path(), to = any_path();
        if (files_[from].definitions.empty()) return add_file();
        return move_definition(from, any(files_[from].definitions).name, to);
      }
      case 6: return toggle_import(any_path());
      case 7: return change_manifest();
      case 8: return edit_keeping_size_and_time();
      default: return edit_body();
    }
  }

  std::string add_file() {
    const std::string& language = any(kLanguages);
    const std::string path = fmt::format("{}/new{}{}", std::string(1, "abc"[pick(3)]), next_file_++, extension(language));
    SourceFile& file = files_[path];
    file.language = language;
    for (std::size_t i = pick(3) + 1; i > 0; --i) file.definitions.push_back(random_definition(language));
    write(path);
    return "add " + path;
  }
  std::string remove_file() {
    const std::string path = any_path();
    fs::remove(root_ / path);
    files_.erase(path);
    return "remove " + path;
  }
  std::string rename_file() {
    const std::string from = any_path();
    const std::string to = fmt::format("{}/moved{}{}", std::string(1, "abc"[pick(3)]), next_file_++,
                                       extension(files_[from].language));
    files_[to] = files_[from];
    files_.erase(from);
    fs::remove(root_ / from);
    write(to);
    return "rename " + from + " to " + to;
  }
  std::string add_definition(const std::string& path, Definition d) {
    const std::string what = fmt::format("define {} in {}", d.name, path);
    std::vector<Definition>& defs = files_[path].definitions;
    defs.insert(defs.begin() + static_cast<std::ptrdiff_t>(pick(defs.size() + 1)), std::move(d));
    write(path);
    return what;
  }
  std::string remove_definition() {
    const std::string path = any_path();
    std::vector<Definition>& defs = files_[path].definitions;
    if (defs.empty()) return add_definition(path, random_definition(files_[path].language));
    const std::size_t at = pick(defs.size());
    const std::string what = fmt::format("drop {} from {}", defs[at].name, path);
    defs.erase(defs.begin() + static_cast<std::ptrdiff_t>(at));
    write(path);
    return what;
  }
  std::string move_definition(const std::string& from, const std::string& name, const std::string& to) {
    std::vector<Definition>& defs = files_[from].definitions;
    const auto found = std::find_if(defs.begin(), defs.end(), [&](const Definition& d) { return d.name == name; });
    Definition d = *found;
    defs.erase(found);
    write(from);
    if (files_[to].language == "javascript") d.parameter_type.clear();
    add_definition(to, std::move(d));
    return fmt::format("move {} from {} to {}", name, from, to);
  }
  // The imports of a Python or JavaScript file; the language of a header.
  std::string toggle_import(const std::string& path) {
    SourceFile& file = files_[path];
    if (file.language == "header") {
      file.objc = !file.objc;
      write(path);
      return fmt::format("{} in {}", file.objc ? "Objective-C" : "C", path);
    }
    if (file.language == "c") return edit_body();
    if (!file.imports.empty())
      file.imports.clear();
    else
      file.imports.push_back({any(kFunctions), "dd"});
    write(path);
    return "imports of " + path;
  }
  // An edit as `touch -r`, `cp -p` or `tar x` leave it: the content changed, its size and
  // modification time as they were.
  std::string edit_keeping_size_and_time() {
    const std::string path = any_path();
    for (Definition& d : files_[path].definitions)
      for (std::string& call : d.calls)
        if (call.size() == 5) {  // alpha, gamma and delta: one for another keeps the size
          call = call == "alpha" ? "gamma" : call == "gamma" ? "delta" : "alpha";
          const auto time = fs::last_write_time(root_ / path);
          write(path);
          fs::last_write_time(root_ / path, time);
          return "same size and time in " + path;
        }
    return edit_body();
  }
  std::string edit_body() {
    const std::string path = any_path();
    for (Definition& d : files_[path].definitions)
      if (!d.is_type) {
        if (!d.calls.empty() && pick(2) == 0)
          d.calls.pop_back();
        else
          d.calls.push_back(any(kFunctions));
        write(path);
        return "body in " + path;
      }
    return add_definition(path, random_definition(files_[path].language));
  }

  // A manifest added, removed or moved, or edited (a package.json made a workspace's or not, any
  // other given a line more): files move between projects with no edit of their own.
  std::string change_manifest() {
    if (manifests_.empty() || pick(3) == 0) return add_manifest(any(kManifestFolders) + any(kManifestNames));
    auto it = manifests_.begin();
    std::advance(it, pick(manifests_.size()));
    const std::string path = it->first;
    switch (pick(3)) {
      case 0:
        fs::remove(root_ / path);
        manifests_.erase(path);
        return "remove manifest " + path;
      case 1: {
        const std::string to = any(kManifestFolders) + fs::path(path).filename().string();
        if (manifests_.contains(to)) return add_manifest(any(kManifestFolders) + any(kManifestNames));
        manifests_[to] = manifests_[path];
        manifests_.erase(path);
        fs::remove(root_ / path);
        write_text(to, manifests_[to]);
        return "move manifest " + path + " to " + to;
      }
      default:
        if (path.ends_with("package.json"))
          manifests_[path] = manifests_[path].find("workspaces") == std::string::npos ? workspace_json() : "{}\n";
        else
          manifests_[path] += "\n";
        write_text(path, manifests_[path]);
        return "edit manifest " + path;
    }
  }
  std::string add_manifest(const std::string& path, bool workspace = false) {
    if (manifests_.contains(path)) return edit_body();
    manifests_[path] = path.ends_with("package.json") ? (workspace ? workspace_json() : "{}\n")
                       : path.ends_with("go.mod")     ? "module p\n"
                                                      : "[project]\nname = \"p\"\n";
    write_text(path, manifests_[path]);
    return "add manifest " + path;
  }
  static std::string workspace_json() { return "{\"workspaces\": [\"*\"]}\n"; }

  void write(const std::string& path) { write_text(path, render(files_[path])); }
  // Each write gets a time of its own, an hour back, so unchanged files take the size-and-time
  // shortcut and a changed one never shares its old time.
  void write_text(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::trunc) << text;
    fs::last_write_time(root_ / path, start_time_ + std::chrono::seconds(++writes_));
  }

  fs::path root_;
  std::mt19937 random_;
  std::map<std::string, SourceFile> files_;
  std::map<std::string, std::string> manifests_;  // path to text
  int next_file_ = 0;
  int writes_ = 0;
  const fs::file_time_type start_time_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

}  // namespace random_edits

// Random edits, additions, deletions, renames and moves of names over a small tree of three
// languages, and project manifests added, removed, moved and edited: after every step the
// incremental run, one-off or a watcher's, leaves exactly the tables a fresh full run leaves, and
// the cheap roads of the cross-file phase were taken.
TEST(CodebasePipeline, RandomEditSequencesEndAsAFullRunEachStep) {
  constexpr int kSteps = 24;
  for (const std::uint32_t seed : {7u, 1234u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    random_edits::Tree tree(root, seed);
    tree.start();
    const fs::path db = dir.path() / "inc.db";
    const fs::path watched = dir.path() / "watched.db";
    KnownIndex known;
    const auto pipeline = watching(watched, root, known);
    ASSERT_TRUE(index(db, root, false));
    int scoped = 0;
    for (int step = 0; step < kSteps; ++step) {
      const std::string what = tree.step(step);
      SCOPED_TRACE(fmt::format("step {}: {}", step, what));
      LogCapture log;
      auto run = index(db, root, true);
      ASSERT_TRUE(run) << run.error().message();
      auto rerun = pipeline->analyze_directory(root, known);
      ASSERT_TRUE(rerun) << rerun.error().message();
      if (log.contains("re-resolving")) ++scoped;
      const fs::path fresh = dir.path() / fmt::format("full{}.db", step);
      ASSERT_TRUE(index(fresh, root, false));
      const std::string expected = table_dump(fresh);
      ASSERT_EQ(first_difference(table_dump(db), expected), "");
      ASSERT_EQ(first_difference(table_dump(watched), expected), "");
    }
    EXPECT_GT(scoped, kSteps / 2);
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
