// The context command run as the built program on a database made by scanning a small tree: each
// subcommand's standard output against a golden transcript, the rows through the sqlite3 tool.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "cli/cli_run.hpp"
#include "core/database/sqlite.hpp"
#include "support/golden.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the context command end to end. The fixture scans two small Python files into a database in
// a temporary folder, each fixture test starts the built program there, and what it stored is read
// back through the sqlite3 tool. In the golden test run() gathers commands and their output in
// transcript_, which is compared once at the end, after ids that differ between runs are masked.
// Tests that expect a failure or text on standard error call run_cli directly, because run()
// demands status 0 and an empty standard error. Steps within a test build on rows left by earlier
// ones, so their order matters.
std::string sqlite(const fs::path& database, const std::string& script) {
  // The script goes in on standard input, so it may mix dot commands such as .mode with SQL. With
  // -bail the tool stops at the first failing statement and ends with a non-zero status, which the
  // check below reports.
  const auto r = run_process({"sqlite3", "-bail", database.string()}, script);
  EXPECT_EQ(r.status, 0) << r.err << script;
  return r.out;
}

// Googletest builds a new fixture for each test, so each one starts with a freshly scanned
// database and no notes, and its first note gets id 1.
class CliContextTest : public ::testing::Test {
 protected:
  CliContextTest() {
    // The golden test looks up get, Cache and helper by name, so these names must stay and each
    // must match one entity.
    dir_.write("src/cache.py",
               "def get(key):\n    return key\n\nclass Cache:\n    def put(self, k, v):\n        pass\n");
    dir_.write("src/util.py", "def helper():\n    return 1\n");
    const auto scan = run_cli(dir_.path(), {"scan", "src", "--skip-embeddings"});
    // An ASSERT cannot stand in a constructor because it returns from the function, so a failed
    // scan is recorded here and the test body still runs.
    EXPECT_EQ(scan.status, 0) << scan.err;
  }

  // Runs `context args...`, appends "$ context args\n" and its output to the transcript.
  void run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"context"};
    full.insert(full.end(), args.begin(), args.end());
    const auto r = run_cli(dir_.path(), full);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << args.front();
    std::string line = "$ context";
    // Arguments are joined with plain spaces and no quoting, so a line break inside one also
    // breaks the transcript line.
    for (const auto& a : args) line += " " + a;
    transcript_ += line + "\n" + r.out;
  }
  std::string sql(const std::string& script) const { return sqlite(database(), script); }
  // The commands are run without a database option and so use this default name in the folder they
  // are started in.
  fs::path database() const { return dir_.path() / "larkspindle.db"; }

  TempDir dir_;
  std::string transcript_;
};

TEST_F(CliContextTest, EverySubcommandPrintsItsGoldenLines) {
  // sqlite3 ends each row with a line break. entity_id keeps it and is trimmed at each use, while
  // the other two ids lose it at once through pop_back.
  const auto entity_id = sql("SELECT id FROM entities WHERE name = 'Cache';");
  ASSERT_FALSE(entity_id.empty());
  auto get_id = sql("SELECT id FROM entities WHERE name = 'get';");
  auto helper_id = sql("SELECT id FROM entities WHERE name = 'helper';");
  get_id.pop_back();
  helper_id.pop_back();
  run({"list"});
  run({"prune", "--dry-run"});
  // The content has a second line and letters of more than one byte, so the output printed from it
  // later covers text whose byte and character counts differ.
  run({"add", "-t", "Cache policy", "-c",
       "Entries expire after ten minutes; the résumé cache keeps ünïcödé keys longer.\nSecond line."});
  // Two ids and no --entity-type: both links are expected below as 'function', in the order the
  // ids are given here.
  run({"add", "--title", "Shouting", "--content", "C", "--note-type", "general", "--entities",
       get_id + "," + helper_id});
  run({"add", "-t", "Parser", "-c", "parsing notes", "-n", "adr", "--entity-type", "class", "--entities",
       entity_id.substr(0, entity_id.size() - 1)});

  // Rows as stored: optionals as empty text, links in order.
  EXPECT_EQ(sql(".mode quote\nSELECT id, note_type, author, priority, status, summary, tags FROM context_notes;"),
            "1,'general','agent',5,'active','','[]'\n2,'general','agent',5,'active','','[]'\n"
            "3,'adr','agent',5,'active','','[]'\n");
  // In quote mode sqlite3 prints text in quotes and numbers bare, so the check tells empty text
  // from NULL and the number 2 from the text '2'.
  EXPECT_EQ(sql(".mode quote\nSELECT context_note_id, entity_type, entity_id, entity_name, file_path, link_type "
                "FROM context_entity_links ORDER BY id;"),
            "2,'function','" + get_id + "','','','references'\n2,'function','" + helper_id +
                "','','','references'\n"
                "3,'class'," +
                fmt::format("'{}'", entity_id.substr(0, entity_id.size() - 1)) + ",'','','references'\n");

  // Fixed times so that the order of the list and the lines of show are stable.
  sql("UPDATE context_notes SET created_at = '2024-05-0' || id || ' 10:20:30', updated_at = datetime('now');"
      "UPDATE context_notes SET updated_at = '2024-05-01T10:20:30.5+02:00' WHERE id = 1;"
      "INSERT INTO context_concept_links (context_note_id, concept_type, concept_name, concept_path, link_type) "
      "VALUES (3, 'topic', 'auth', '', 'defines');");
  // The id is pasted into the day of created_at, so notes 1, 2 and 3 date from 1, 2 and 3 May.
  // Note 1 also has an updated_at with a fraction and a zone offset, which show must be able to
  // print.
  run({"list"});
  run({"list", "-l", "1", "-o", "1"});
  run({"list", "--limit", "0"});
  run({"search", "cache"});
  // A percent sign is a wildcard in LIKE and a syntax error in a bare FTS5 query, yet run()
  // requires the search to end with status 0.
  run({"search", "100%"});
  run({"show", "1"});
  run({"entity", "function"});
  // The stored links are of type function and class only, so this asks for a type that no note is
  // linked to.
  run({"entity", "method"});
  run({"concept", "auth"});
  // Differs from the stored concept 'auth' only in case; the golden file fixes what that finds.
  run({"concept", "Auth"});

  // Ageing: note 1 untouched for 91 days, note 2 archived 200 days ago.
  sql("UPDATE context_notes SET updated_at = datetime('now', '-91 days') WHERE id = 1;"
      "UPDATE context_notes SET status = 'archived', updated_at = datetime('now', '-200 days') WHERE id = 2;");
  // The dump holds every table as text, so a dry run that changed a row anywhere would show, not
  // just one that changed a note.
  const auto before = sql(".dump");
  run({"prune", "--dry-run"});
  EXPECT_EQ(sql(".dump"), before);
  run({"prune"});
  // Note 1, active and 91 days old, is now archived; note 2, archived for 200 days, is gone; note
  // 3, updated moments ago, is untouched.
  EXPECT_EQ(sql("SELECT group_concat(id || ':' || status) FROM (SELECT * FROM context_notes ORDER BY id);"),
            "1:archived,3:active\n");
  // Note 2 had two links, for get and helper, and they must go with it.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM context_entity_links WHERE context_note_id = 2;"), "0\n");
  run({"delete", "3"});
  // The same note again: run() requires status 0 for a note that is already deleted too.
  run({"delete", "3"});
  run({"list"});
  sql("UPDATE context_notes SET updated_at = datetime('now', '-1 days');");
  run({"prune", "-m", "0"});
  EXPECT_EQ(sql("SELECT COUNT(*) FROM context_entity_links;"), "0\n");
  // The integrity-check command of FTS5 fails when the index is inconsistent, and -bail then stops
  // the script before 'ok' is printed.
  EXPECT_EQ(sql("INSERT INTO context_notes_fts(context_notes_fts) VALUES('integrity-check'); SELECT 'ok';"), "ok\n");

  // The entity id depends on where the tree was scanned.
  const auto id = entity_id.substr(0, entity_id.size() - 1);
  // Each replacement changes the first occurrence only, so an id printed twice would leave one
  // unmasked. An id that is absent makes replace throw, as find then returns npos.
  transcript_.replace(transcript_.find(id), id.size(), "{Cache id}");
  transcript_.replace(transcript_.find(get_id), get_id.size(), "{get id}");
  transcript_.replace(transcript_.find(helper_id), helper_id.size(), "{helper id}");
  larkspindle::testing::expect_golden(larkspindle::testing::fixtures_dir() / "context" / "session.txt", transcript_);
}

TEST_F(CliContextTest, ListShowsTwentyOfTwentyFiveAndThenTheRest) {
  for (int i = 1; i <= 25; ++i) run({"add", "-t", fmt::format("n{}", i), "-c", "C"});
  const auto page = run_cli(dir_.path(), {"context", "list"});
  // The heading counts the notes on this page, not those stored: 20 of the 25.
  EXPECT_THAT(page.out, ::testing::StartsWith("Context Notes (20 total shown):\n"));
  // One line for the heading and one for each of the 20 notes; the second page has 1 + 5 = 6.
  EXPECT_EQ(std::count(page.out.begin(), page.out.end(), '\n'), 21);
  const auto rest = run_cli(dir_.path(), {"context", "list", "--offset", "20"});
  EXPECT_THAT(rest.out, ::testing::StartsWith("Context Notes (5 total shown):\n"));
  EXPECT_EQ(std::count(rest.out.begin(), rest.out.end(), '\n'), 6);
}

TEST_F(CliContextTest, NotesFromThreeProcessesWaitOutAHeldWriteLockAndAllArrive) {
  auto holder = db::Connection::open(database().string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder) << holder.error().message();
  // BEGIN IMMEDIATE takes the write lock at once rather than at the first write, and the update
  // sets each value to itself, so the data stays as it was.
  const auto held =
      (*holder)->execute_batch("PRAGMA busy_timeout=5000; BEGIN IMMEDIATE; UPDATE files SET language = language;");
  ASSERT_TRUE(held) << held.error().message();
  constexpr int kWriters = 3;
  constexpr int kNotesEach = 40;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // mutex is needed.
  std::vector<std::vector<ProcessResult>> results(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop changes it while the thread runs; the rest is used by reference
    // and outlives the threads, which are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kNotesEach; ++i)
        results[w].push_back(run_cli(dir_.path(), {"context", "add", "-t", fmt::format("writer {} note {}", w, i), "-c",
                                                   "written while another connection held the lock"}));
    });
  }
  // Long enough for the writers' first commands to start and meet the lock.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto released = (*holder)->execute_batch("COMMIT");
  EXPECT_TRUE(released) << released.error().message();
  for (auto& writer : writers) writer.join();

  // Every note acknowledged is stored under the id and title it was acknowledged with.
  std::vector<std::string> acknowledged;
  const std::regex created("Created note #(\\d+): (writer \\d+ note \\d+) \\(created\\)\n");
  for (int w = 0; w < kWriters; ++w) {
    for (const auto& r : results[w]) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr("locked")));
      std::smatch m;
      // Output that does not match is only left out here; the count of 3 * 40 = 120 below then
      // fails.
      if (std::regex_search(r.out, m, created)) acknowledged.push_back(fmt::format("{}|{}", m[1].str(), m[2].str()));
    }
  }
  EXPECT_EQ(acknowledged.size(), std::size_t{kWriters * kNotesEach});
  // Sorted as text to match ORDER BY 1 on the joined string: both compare bytes, so "10|..." comes
  // before "1|..." as '0' is less than '|'.
  std::sort(acknowledged.begin(), acknowledged.end());
  std::string expected;
  for (const auto& note : acknowledged) expected += note + "\n";
  EXPECT_EQ(sql("SELECT id || '|' || title FROM context_notes ORDER BY 1;"), expected);
}

// Uses a plain folder rather than the fixture, whose scan would have made a database.
TEST(CliContextStartTest, MissingDatabaseNeverStartsTheCommand) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"context", "list", "--database", "none.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "No database found at 'none.db'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n");
  EXPECT_FALSE(fs::exists(dir.path() / "none.db"));
}

TEST_F(CliContextTest, FailuresGoToTheRunnerExceptInShow) {
  run({"add", "-t", "T", "-c", "C"});
  // SQLite lets a column hold text where numbers are usual, so the update succeeds and the fault
  // shows only when the program reads the row.
  sql("UPDATE context_notes SET priority = 'high';");
  const auto list = run_cli(dir_.path(), {"context", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  // The core database error shows SQLite's text once.
  EXPECT_EQ(list.err, "Error: Database error: Invalid column type Text at index: 6, name: priority\n");
  const auto show = run_cli(dir_.path(), {"context", "show", "1"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.out, "");
  EXPECT_EQ(show.err, "Error: Database error: Invalid column type Text at index: 6, name: priority\n");
}

TEST_F(CliContextTest, MissingNotesAndNotesThatCannotBeAsAskedAreRefused) {
  // Well formed as a UUID but stored for no entity, so the refusal must come from the lookup and
  // not from the form of the id.
  const std::string absent = "00000000-0000-4000-8000-000000000000";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"show", "99"}, "Error: Note #99 not found\n"},
      {{"add", "-t", "T", "-c", "C", "-n", "ADR", "--entities", "notauuid"},
       "Error: Not the id of a stored entity: notauuid; --entities takes the UUIDs of indexed entities "
       "(see `search`)\n"},
      {{"add", "-t", "T", "-c", "C", "--entities", "notauuid,alsobad"},
       "Error: Not the id of a stored entity: notauuid, alsobad; --entities takes the UUIDs of indexed entities "
       "(see `search`)\n"},
      {{"add", "-t", "T", "-c", "C", "--entities", absent},
       "Error: Not the id of a stored entity: " + absent +
           "; --entities takes the UUIDs of indexed entities (see `search`)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> full = {"context"};
    full.insert(full.end(), c.args.begin(), c.args.end());
    const auto r = run_cli(dir_.path(), full);
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();
    // Compared whole: the second case also has the unknown type ADR, yet no line about it may
    // appear beside the refusal.
    EXPECT_EQ(r.err, c.err);
  }
  // A refused add must leave neither a note nor part of its links.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM context_notes; SELECT COUNT(*) FROM context_entity_links;"), "0\n0\n");
}

// A type that is not one of the names stores a general note, as the MCP tool does, and one line on
// standard error says so.
TEST_F(CliContextTest, UnknownNoteTypeStoresAGeneralNoteAndSaysSo) {
  const std::string types =
      "adr, standard, optimization, failure, practice, reflection, general, "
      "file_description, modification";
  int id = 0;
  // ADR differs from a known name only in case and decision is no known name at all; both must be
  // treated alike.
  for (const std::string type : {"ADR", "decision"}) {
    const auto r = run_cli(dir_.path(), {"context", "add", "-t", "T", "-c", "C", "-n", type});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("Created note #{}: T (created)\n", ++id));
    EXPECT_EQ(r.err, "Unknown note type '" + type + "', stored as a general note; the note types are: " + types + "\n");
  }
  EXPECT_EQ(sql("SELECT group_concat(note_type) FROM context_notes;"), "general,general\n");
}

}  // namespace
}  // namespace larkspindle::testing
