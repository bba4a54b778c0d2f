// Whole runs as discovery and the manifest see them: which files a run finds changed, unchanged
// or removed, and reads again; each run ends with the tables a fresh full run of the tree gives.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/pipeline/known_index.hpp"
#include "core/pipeline/pipeline_run_fixtures.hpp"

namespace larkspindle::pipeline {
namespace {

using namespace run_testing;

TEST(PipelineDiscovery, IncrementalRunsEndWithWhatAFullRunGives) {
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

TEST(PipelineDiscovery, FullRunRemovesFilesThatDisappeared) {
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

// Rows whose call sites, imports and left-out lines another build stored (another format, or none
// recorded, as before formats were recorded) are not read as this build's: the next incremental run
// finds nothing changed on disk, yet parses every file again and ends with what a fresh full run
// stores, the facts' texts included.
TEST(PipelineDiscovery, FactsStoredInAnotherFormatAreParsedAgain) {
  TempDir dir;
  const fs::path root = copy_real_tree(dir.path() / "tree");
  const fs::path fresh = dir.path() / "fresh.db";
  ASSERT_TRUE(index(fresh, root, false));
  const auto facts = [](const fs::path& db) {
    return sql(db, "SELECT path, call_sites, imports, left_out_lines FROM files ORDER BY path") +
           sql(db, "SELECT key, value FROM metadata WHERE key LIKE 'parse_facts_format:%'");
  };
  const std::string expected = table_dump(fresh) + facts(fresh);
  ASSERT_NE(sql(fresh, "SELECT value FROM metadata WHERE key LIKE 'parse_facts_format:%'"), "");
  // What an older build would have left: texts whose numbers mean something else to this one.
  const std::string older =
      "UPDATE files SET call_sites = replace(call_sites, ',0,', ',1,') WHERE call_sites IS NOT NULL;";
  int n = 0;
  for (const std::string_view record : {"UPDATE metadata SET value = '0' WHERE key LIKE 'parse_facts_format:%'",
                                        "DELETE FROM metadata WHERE key LIKE 'parse_facts_format:%'"}) {
    SCOPED_TRACE(record);
    const fs::path db = dir.path() / fmt::format("stored{}.db", n++);
    sql(fresh, fmt::format("VACUUM INTO '{}'", db.string()));
    sql(db, older + std::string(record));
    LogCapture log;
    auto run = index(db, root, true);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(log.contains("holds parse facts stored by another build")) << log.text();
    EXPECT_EQ(first_difference(table_dump(db) + facts(db), expected), "");
  }
}

// A tree moved to another folder and scanned there: the rows of its old place, whose files are gone,
// go with the first run, incremental or full; a second root of the same database, whose files are
// still there, keeps its rows. The index then equals a fresh one of the second root and the moved
// tree.
TEST(PipelineDiscovery, ATreeMovedAndScannedAgainIsIndexedOnce) {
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
TEST(PipelineDiscovery, AFileStoredWithoutATimeGetsItsTimeOnceFoundUnchanged) {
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

// An edit that leaves a file's size and modification time as they were, as `touch -r`, `cp -p`,
// `rsync -t` or `tar x` of an edited copy do, still moves its status change time: the file is
// hashed and parsed again.
TEST(PipelineDiscovery, AnEditThatKeepsSizeAndTimeIsSeen) {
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
TEST(PipelineDiscovery, AFileUnchangedInContentIsHashedAtMostOnce) {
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
      {"decoded from Latin-1",
       "caf\xc3\xa9.py",
       "def caf\xe9():\n    return '\xe9t\xe9'\n",
       "caf\xc3\xa9\ng\n",
       false,
       {"(0 hashed,", "(0 hashed,"}},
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

// A file the parser refuses is remembered: while it is unchanged, later runs, one-off or a
// watcher's, neither read it nor warn of it again; once changed it is tried again. Every step ends
// as a fresh full run on the tree does.
TEST(PipelineDiscovery, AFileThatCannotBeParsedIsNotTriedAgainUntilItChanges) {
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
TEST(PipelineDiscovery, FilesNoParserReadsAreNotReadAgainWhileUnchanged) {
  TempDir dir;
  const fs::path root = dir.path() / "tree";
  dir.write("tree/a.py", "from b import helper\n\ndef main():\n    return helper()\n");
  dir.write("tree/b.py", "def helper():\n    return 1\n");
  dir.write("tree/c.py", "from a import main\n\ndef other():\n    return main()\n");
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
         sql(db,
             "PRAGMA foreign_keys = ON; DELETE FROM files WHERE path LIKE '%/b.py';"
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

// A header whose text decides neither way is C++ in a tree of C++ sources and C once a C source
// joins them. An incremental run, one-off or a watcher's, parses again the headers whose language
// the change moved, and only those, and ends as a fresh full run on the tree does.
TEST(PipelineDiscovery, HeadersFollowTheSourcesOfTheirTreeInIncrementalRuns) {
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

// A watcher's pipeline runs with what the last run left known. Each edit is run through the kept
// manifest and must leave the tables a fresh full run on the tree leaves; the edits follow one
// another on one database, as saves do under `watch`.
TEST(PipelineDiscovery, RunsFromAKeptManifestEndWithWhatAFullRunGives) {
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

// What another connection commits between two runs (a `scan` beside the watcher, an MCP server) is
// seen: the next run reads the database again instead of trusting what it kept.
TEST(PipelineDiscovery, AWriteByAnotherConnectionBetweenRunsIsSeen) {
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

}  // namespace
}  // namespace larkspindle::pipeline
