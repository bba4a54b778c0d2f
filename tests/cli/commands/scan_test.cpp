// scan: the embedding decision, the run's settings, the summary and metrics blocks, and the built
// program on a real tree, checked against the database it wrote.
#include "cli/commands/scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "cli/cli_run.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
namespace scan = cli::commands::scan;
using ::testing::HasSubstr;

// Shared by the decision test and the test of the built program's output, which compare it byte
// for byte; the scan header prints it indented by three spaces.
const std::string kTip =
    "💡 Tip: pass --embed to generate semantic vectors during scan, or run `larkspindle embed` separately.";

// The skip flag is weighed first, then the embed flag, then free memory. Memory matters only when
// embedding was asked for: with neither flag and 9000 MB free, the answer is still no, with the
// tip as its reason.
TEST(ScanEmbeddingDecisionTest, FlagsAndMemoryInTableOrder) {
  struct Case {
    bool embed, skip;
    std::uint64_t free_mb;
    bool inline_run;
    // One element per line of the message. It stays empty when embedding runs and when the user
    // asked to skip it, since neither needs explaining.
    std::vector<std::string> reason;
  };
  // The first line carries the measured figure, so this text fits only the 4095 case below.
  const std::vector<std::string> low = {
      "⚠️  Only 4095 MB free (< 4096 MB required) — embedding skipped to prevent OOM.",
      "Free up memory and run `larkspindle embed` separately."};
  // 4096 and 4095 stand on either side of the limit, which is inclusive: exactly 4096 MB is enough
  // to embed.
  const std::vector<Case> cases = {
      {true, true, 9000, false, {}},  // skipping wins, without a reason
      {false, true, 9000, false, {}},      {true, false, 4096, true, {}},    {true, false, 4095, false, low},
      {false, false, 9000, false, {kTip}}, {true, false, 1 << 20, true, {}},
  };
  for (const auto& c : cases) {
    const auto d = scan::decide_embeddings(c.embed, c.skip, c.free_mb);
    // The trailing values name the failing case, since the loop has no trace of its own: embed
    // without skip at 4095 MB prints as 104095.
    EXPECT_EQ(d.inline_run, c.inline_run) << c.embed << c.skip << c.free_mb;
    EXPECT_EQ(d.reason, c.reason) << c.embed << c.skip << c.free_mb;
  }
}

// Calls the settings builder twice on one set of arguments, first with a default decision (no
// embedding), then with an inline one. The last argument, 99, is an embedding batch size that
// takes effect only in the second call.
TEST(ScanConfigTest, OptionsReachTheRunSettings) {
  cli::Scan args;
  args.batch_size = 7;
  args.include = {"rs"};
  args.incremental = true;
  const auto skipped = scan::scan_config(args, "db.sqlite", {}, 99);
  EXPECT_EQ(skipped.database_config.path, "db.sqlite");
  // The size limit is given in mebibytes and stored in bytes. Left unset it is 50, and 50 * 1024 *
  // 1024 = 52428800; the 2 set further down becomes 2097152.
  EXPECT_EQ(skipped.max_file_size, 52428800u);
  EXPECT_EQ(skipped.batch_size, 7u);
  // Without inline embedding the 99 passed in is ignored and the run keeps 16.
  EXPECT_EQ(skipped.embedding_batch_size, 16u);
  EXPECT_FALSE(skipped.embedding_config.has_value());
  EXPECT_TRUE(skipped.skip_embeddings && skipped.incremental && skipped.unload_model_after_scan);
  EXPECT_EQ(skipped.include_extensions, std::vector<std::string>{"rs"});

  args.max_file_size = 2;
  const auto inline_run = scan::scan_config(args, "db.sqlite", {true, {}}, 99);
  EXPECT_EQ(inline_run.max_file_size, 2097152u);
  EXPECT_EQ(inline_run.embedding_batch_size, 99u);
  ASSERT_TRUE(inline_run.embedding_config.has_value());
  // The two batch sizes are separate: the run's own takes the 99, while the one inside the
  // embedding settings stays at 16.
  EXPECT_EQ(inline_run.embedding_config->batch_size, 16u);
  EXPECT_TRUE(inline_run.embedding_config->show_progress);
  EXPECT_FALSE(inline_run.skip_embeddings);
}

// One result is filled in step by step, so each later check also sees the values set before it.
// The second argument tells whether embeddings were skipped; when true, the vectors line is left
// out even though vectors_stored is 8.
TEST(ScanResultsTextTest, OptionalLinesAndCappedLists) {
  pipeline::PipelineResult r;
  r.files_discovered = 4;
  r.files_parsed = 3;
  r.entities_extracted = 9;
  r.relationships_extracted = 5;
  r.vectors_stored = 8;
  // Chosen to show rounding to two decimals: 1.006 prints as 1.01, where cutting off the digits
  // would give 1.00.
  r.elapsed_seconds = 1.006;
  EXPECT_EQ(scan::results_text(r, true),
            "✅ Scan complete!\n"
            "   Files discovered : 4\n"
            "   Files parsed     : 3\n"
            "   Entities         : 9\n"
            "   Relationships    : 5\n"
            "   Time             : 1.01s\n");

  r.files_skipped = 1;
  r.files_failed = 2;
  r.cross_file_relationships = 3;
  // Counts fall from 100 to 89 as the number in the name rises, so ordering by count keeps type0
  // to type9. Ordering by name would put type10 straight after type1 and fail the check that it is
  // absent.
  for (int i = 0; i < 12; ++i) r.entities_by_type["type" + std::to_string(i)] = 100 - i;
  for (int i = 0; i < 15; ++i) r.errors.push_back("e" + std::to_string(i));
  const auto text = scan::results_text(r, false);
  EXPECT_THAT(text, HasSubstr("   Files parsed     : 3\n   Files skipped    : 1 (incremental)\n"
                              "   Files failed     : 2\n   Entities         : 9\n"));
  EXPECT_THAT(text, HasSubstr("   Relationships    : 5\n      └─ cross-file  : 3\n   Vectors stored   : 8\n"));
  EXPECT_THAT(text, HasSubstr("\n📊 Entity types:\n   type0                100\n   type1                99\n"));
  EXPECT_THAT(text, HasSubstr("   type9                91\n   … and 2 more types\n"));
  EXPECT_THAT(text, Not(HasSubstr("type10")));
  EXPECT_THAT(text, HasSubstr("\n⚠️  Parse errors (first 10):\n   e0\n"));
  EXPECT_THAT(text, HasSubstr("   e9\n   … and 5 more\n"));
  // This text would also match inside "type10", so the check relies on the type list being cut at
  // ten as well.
  EXPECT_THAT(text, Not(HasSubstr("e10")));

  // Dropping the two smallest types and five errors leaves ten of each, the largest lists printed
  // whole. A cap that was off by one would print a "more" line here.
  r.entities_by_type.erase("type10");
  r.entities_by_type.erase("type11");
  r.errors.resize(10);
  const auto exactly_ten = scan::results_text(r, true);
  EXPECT_THAT(exactly_ten, Not(HasSubstr("more")));
  EXPECT_THAT(exactly_ten, Not(HasSubstr("Vectors stored")));

  // An incremental run's counts say they are the run's own, and files gone are counted.
  r.incremental = true;
  r.files_removed = 30;
  EXPECT_THAT(scan::results_text(r, true),
              HasSubstr("   Files skipped    : 1 (incremental)\n   Files removed    : 30\n   Files failed     : 2\n"
                        "   Entities         : 9 extracted by this run\n"
                        "   Relationships    : 5 extracted by this run\n"));
}

// Expects the exact block. Shares are cut to whole percents (2 of 3 is 66, not 67), and equal
// counts are ordered by name, hence go, python, rust. Cache lookups are the hits plus the vectors
// stored, 1 + 2 = 3. Of the status text only the VmHWM and VmRSS lines are kept, with their tabs
// but without the carriage return.
TEST(ScanMetricsTextTest, DistributionsCacheAndMemoryLines) {
  pipeline::PipelineResult r;
  r.entities_extracted = 3;
  r.entities_by_language = {{"rust", 1}, {"go", 1}, {"python", 1}};
  r.entities_by_type = {{"function", 2}, {"class", 1}};
  r.cache_hits = 1;
  r.vectors_stored = 2;
  EXPECT_EQ(scan::metrics_text(r, "Name:\tx\nVmPeak:\t  10 kB\nVmSize:\t 9 kB\nVmHWM:\t  7 kB\r\nVmRSS:\t  5 kB\n"),
            "\n📈 Quality metrics\n"
            "\n   Language distribution:\n"
            "   go                        1  (33%)\n"
            "   python                    1  (33%)\n"
            "   rust                      1  (33%)\n"
            "\n   Entity-type distribution:\n"
            "   function                  2  (66%)\n"
            "   class                     1  (33%)\n"
            "\n   Embedding cache hits : 1 / 3  (33%)\n"
            "   VmHWM:\t  7 kB\n"
            "   VmRSS:\t  5 kB\n");

  // No entities: every share is 0; no lookups: no cache line; no status file: nothing after.
  pipeline::PipelineResult empty;
  // A language with a count of zero still gets its row, so the share has to be worked out without
  // dividing by the zero total. The type map is empty, and its heading is left out with it.
  empty.entities_by_language = {{"rust", 0}};
  EXPECT_EQ(scan::metrics_text(empty, std::nullopt),
            "\n📈 Quality metrics\n\n   Language distribution:\n   rust                      0  (0%)\n");
}

// A small tree of real sources in three languages.
void write_tree(const fs::path& root) {
  // The tests below expect exactly three discovered files, so a file added to this list changes
  // their figures. The folder is made first because copy_file does not create missing parents.
  const auto sources = source_dir() / "tests/fixtures/extract/languages";
  fs::create_directories(root);
  for (const char* name : {"inventory.py", "queue.rs", "cart.js"}) fs::copy_file(sources / name, root / name);
}

// Asks the sqlite3 command-line tool, so the expected values do not pass through the program's own
// reading code. The result keeps its final newline, which std::stoull ignores; an empty result
// would make std::stoull throw.
std::string sql(const fs::path& database, const std::string& query) {
  const auto r = run_process({"sqlite3", database.string(), query});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The summary figure after `label`, e.g. "Entities".
std::uint64_t figure(const std::string& out, const std::string& label) {
  // The label goes into the pattern unescaped, so it must hold no regex characters. Exactly three
  // spaces after a newline are required, which keeps deeper lines such as cross-file from
  // matching. A missing line fails the test but returns 0, so the caller runs on.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex("\n   " + label + " +: (\\d+)"))) << label;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// Scans a fresh tree and rebuilds the whole expected output from the database, then compares stats
// and status with the same counts. Last, it edits one file and scans incrementally. The counts
// taken after the first scan are reused to the end, so nothing may change the database in between.
TEST(CliScanTest, SummaryMatchesTheDatabaseAndIncrementalParsesOnlyTheEdit) {
  const TempDir dir;
  write_tree(dir.path() / "src");
  const auto database = dir.path() / "larkspindle.db";
  const auto first = run_cli(dir.path(), {"scan", "src"}, "NO_COLOR=1");
  ASSERT_EQ(first.status, 0) << first.err;

  // The oracle for the figures: what the run stored.
  const auto entities = std::stoull(sql(database, "SELECT count(*) FROM entities;"));
  // Lays the rows out as the summary does, type padded to 20 and ties by name, so the result can
  // be pasted in whole, final newline included. This holds while the fixture has at most ten
  // types; beyond that the summary shortens its list.
  const auto per_type = sql(database,
                            "SELECT printf('   %-20s %d', type, count(*)) FROM entities GROUP BY type "
                            "ORDER BY count(*) DESC, type;");
  // Taken from the output itself, so the text comparison below proves nothing about this number.
  // The check against the relationships table further down does.
  const auto relationships = figure(first.out, "Relationships");
  std::smatch cross;
  // The cross-file line is printed only when there are such edges, so it is optional here. The
  // match begins with the newline that ends the previous line, and substr(1) drops it when the
  // summary is put together.
  const bool has_cross = std::regex_search(first.out, cross, std::regex("\n      └─ cross-file  : (\\d+)\n"));
  const std::string head = "\n🔍 Larkspindle Scan\n   Path     : src\n   Database : larkspindle.db\n   Free RAM : ";
  const std::string embeddings =
      " MB\n   Embeddings : ⏭  skipped — FTS5 keyword search available immediately\n   " + kTip + "\n\n";
  const std::string summary =
      "✅ Scan complete!\n   Files discovered : 3\n   Files parsed     : 3\n"
      "   Entities         : " +
      std::to_string(entities) + "\n   Relationships    : " + std::to_string(relationships) + "\n" +
      (has_cross ? cross.str().substr(1) : "") + "   Time             : T\n\n📊 Entity types:\n" + per_type +
      "\n💡 To enable semantic search, run:\n   larkspindle embed --database larkspindle.db\n";
  // Free memory and elapsed time differ from run to run, so both are replaced before the exact
  // comparison. The time pattern still insists on two decimals.
  const std::string out = std::regex_replace(first.out, std::regex("Free RAM : \\d+"), "Free RAM : ");
  EXPECT_EQ(std::regex_replace(out, std::regex("Time             : \\d+\\.\\d\\ds"), "Time             : T"),
            head + embeddings + summary);
  // Keeps the test from passing on an empty index, where output and database would agree on zero.
  EXPECT_GT(entities, 0u);

  // status and stats count what the scan reported.
  const auto stats = run_cli(dir.path(), {"stats"});
  const auto stored_relationships = sql(database, "SELECT count(*) FROM relationships;");
  // Going through std::stoull drops the newline that sqlite3 prints, which would otherwise end up
  // inside the JSON.
  EXPECT_EQ(stats.out, "{\"files\":3,\"entities\":" + std::to_string(entities) +
                           ",\"relationships\":" + std::to_string(std::stoull(stored_relationships)) + "}\n");
  const auto status = run_cli(dir.path(), {"status"});
  EXPECT_THAT(status.out,
              HasSubstr("  • Total files: 3\n  • Total entities: " + std::to_string(entities) +
                        "\n  • Total relationships: " + std::to_string(std::stoull(stored_relationships)) + "\n"));
  // The run counts what it stored.
  EXPECT_EQ(std::stoull(stored_relationships), relationships);

  // Appends one function to one file, so one file is parsed, two are skipped and the total grows
  // by exactly one. If the file's earlier entities were kept beside the new ones, the final count
  // would be higher.
  dir.write("src/queue.rs", read_file(dir.path() / "src/queue.rs") + "\nfn appended_later() {}\n");
  const auto again = run_cli(dir.path(), {"scan", "src", "--incremental"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(figure(again.out, "Files discovered"), 3u);
  EXPECT_EQ(figure(again.out, "Files parsed"), 1u);
  EXPECT_THAT(again.out, HasSubstr("   Files skipped    : 2 (incremental)\n"));
  EXPECT_TRUE(std::regex_search(again.out, std::regex("\n   Entities         : \\d+ extracted by this run\n")))
      << again.out;
  EXPECT_EQ(sql(database, "SELECT count(*) FROM entities WHERE name = 'appended_later';"), "1\n");
  EXPECT_EQ(std::stoull(sql(database, "SELECT count(*) FROM entities;")), entities + 1);
}

TEST(CliScanTest, MetricsBlockFollowsTheSummary) {
  const TempDir dir;
  write_tree(dir.path() / "src");
  const auto r = run_cli(dir.path(), {"scan", "src", "--metrics", "--skip-embeddings", "-d", "x.db"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With the explicit flag the header gives no tip: a blank line follows at once, unlike in the
  // default run above.
  EXPECT_THAT(r.out, HasSubstr("   Embeddings : ⏭  skipped — FTS5 keyword search available immediately\n\n"));
  EXPECT_THAT(r.out, HasSubstr("\n📈 Quality metrics\n\n   Language distribution:\n"));
  EXPECT_THAT(r.out, HasSubstr("\n   Entity-type distribution:\n"));
  // Only the shape is checked, as the values vary. The two lines must be adjacent and in this
  // order.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n   VmHWM:\\s+\\d+ kB\n   VmRSS:\\s+\\d+ kB\n")));
  EXPECT_THAT(r.out, Not(HasSubstr("VmPeak")));
  // Nothing was embedded, so there were no cache lookups to report.
  EXPECT_THAT(r.out, Not(HasSubstr("Embedding cache hits")));
  // The hint closes the output even after the metrics block, and it repeats the database path
  // given with -d.
  EXPECT_THAT(r.out,
              ::testing::EndsWith("\n💡 To enable semantic search, run:\n   larkspindle embed --database x.db\n"));
}

TEST(CliScanTest, BadPathsFailWithOneSanitisedLineBeforeAnyHeader) {
  const TempDir dir;
  dir.write("file.txt", "x");
  // Relative and absolute paths are both replaced by [PATH] in the message. In the last case the
  // scanned folder is valid, so the error can come only from the database path.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"scan", "missing"}, "Error: Validation error: Path does not exist: [PATH]\n"},
      {{"scan", (dir.path() / "gone" / "tree").string()}, "Error: Validation error: Path does not exist: [PATH]\n"},
      {{"scan", "file.txt"}, "Error: Validation error: Path is not a directory: [PATH]\n"},
      {{"scan", ".", "-d", "a/../x.db"},
       "Error: Validation error: Path contains dangerous pattern: parent directory reference (..)\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args[1]);
    const auto r = run_cli(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    // Empty standard output shows that the checks run before the scan header is printed; the
    // banner and the error both go to standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBanner + err);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "larkspindle.db"));
}

// Two dots count as a parent reference only when they are a whole path component. Both the scanned
// folder and the database file name are tried, as each path is checked.
TEST(CliScanTest, AFolderNameWithTwoDotsIsNoParentReference) {
  const TempDir dir;
  dir.write("my..proj/a.py", "def f():\n    return 1\n");
  const auto r = run_cli(dir.path(), {"scan", "my..proj", "--skip-embeddings", "-d", "my..proj/x..db"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(figure(r.out, "Files parsed"), 1u);
}

// Edges the store skips (a second call of one function, a cross-file edge that an in-file edge
// already is) are not counted; a file type no parser reads is skipped, not failed, and quietly.
TEST(CliScanTest, SummaryCountsWhatWasStoredAndSkipsUnsupportedFilesApart) {
  const TempDir dir;
  // The two calls in main give one stored edge, and the call in b.py reaches helper across files.
  // Both kinds are needed for the relationship and cross-file figures to be compared with the
  // tables.
  dir.write("src/a.py", "def helper():\n    return 1\n\ndef main():\n    return helper() + helper()\n");
  dir.write("src/b.py",
            "from a import helper\n\ndef other():\n    return helper()\n\ndef run():\n    return other()\n");
  dir.write("src/readme.rst", "Title\n=====\n\nSome text.\n");
  dir.write("src/guide.rst", "Guide\n=====\n");
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--incremental"}}) {
    std::vector<std::string> args = {"scan", "src", "--skip-embeddings"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Each pass must start without an index, or the incremental one would skip the unchanged files
    // and store nothing. On the first pass there is no file yet, and remove simply returns false.
    fs::remove(dir.path() / "larkspindle.db");
    const auto r = run_cli(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto database = dir.path() / "larkspindle.db";
    EXPECT_EQ(figure(r.out, "Relationships"), std::stoull(sql(database, "SELECT count(*) FROM relationships;")));
    std::smatch cross;
    ASSERT_TRUE(std::regex_search(r.out, cross, std::regex("\n      └─ cross-file  : (\\d+)\n"))) << r.out;
    // SQLite's json_extract returns a JSON true as the integer 1, hence the comparison with 1.
    EXPECT_EQ(std::stoull(cross[1]), std::stoull(sql(database,
                                                     "SELECT count(*) FROM relationships WHERE "
                                                     "json_extract(metadata, '$.cross_file') = 1;")));
    EXPECT_THAT(r.out, HasSubstr("\n   Files unsupported: 2 (no parser for their type, skipped)\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Files failed")));
    EXPECT_THAT(r.out, Not(HasSubstr("Parse errors")));
    EXPECT_EQ(r.err, kBanner);
  }
}

// `larkspindle -d DATABASE ARGS` in `dir` as a shell job whose output and exit status go to `log`.
std::string background_run(const std::string& database, const std::string& args, const std::string& log) {
  // Doubled braces are literal ones in the format string. The first redirection empties the log,
  // so a round does not see the previous round's text, and the exit status is appended after it.
  // Database, arguments and log are inserted unquoted, so they must be plain shell words.
  return fmt::format("{{ {} -d {} {} > {} 2>&1; echo \"exit $?\" >> {}; }} &", shell_quote(program_path().string()),
                     database, args, log, log);
}

// What a run that wrote beside another would show.
void expect_no_database_error(const std::string& output) {
  // Checked besides the exit status, because a run could report such an error and still end with
  // 0.
  for (const char* failure : {"FOREIGN KEY", "database is locked", "Database error", "UNIQUE constraint"})
    EXPECT_THAT(output, ::testing::Not(HasSubstr(failure)));
}

// Two scans of one database at once, full and incremental, and a scan beside an MCP server's
// background job: each run waits for the other instead of writing beside it, neither fails, and
// the index ends as a lone scan leaves it.
TEST(CliScanTest, RunsOfOneDatabaseAtOnceEndAsALoneScan) {
  const TempDir dir;
  write_index_fixture(dir.path() / "tree", 150, 40);
  ASSERT_EQ(run_cli(dir.path(), {"-d", "lone.db", "scan", "tree"}).status, 0);
  // The reference for every round: whatever order the two runs take, the shared database must dump
  // to this same text.
  const std::string expected = canonical_dump(dir.path() / "lone.db");
  const std::string job = shell_quote((source_dir() / "tests/cli/commands/analysis_job.py").string());
  struct Round {
    // Each must end in "&", so that the second starts while the first is still running and the two
    // can be joined with just a space.
    std::string first, second;  // shell commands
  };
  const std::vector<Round> rounds = {
      {background_run("shared.db", "scan tree", "a.log"), background_run("shared.db", "scan tree", "b.log")},
      {background_run("shared.db", "scan tree", "a.log"),
       background_run("shared.db", "scan tree --incremental", "b.log")},
      {background_run("shared.db", "scan tree", "a.log"),
       fmt::format("{{ /usr/bin/python3 {} {} shared.db tree > b.log 2>&1; echo \"exit $?\" >> b.log; }} &", job,
                   shell_quote(program_path().string()))},
  };
  // The shared database is kept between rounds. Only the first round builds it from nothing; the
  // later ones run over a filled index and must still end at the same dump.
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    SCOPED_TRACE(round);
    // The wait holds the shell until both jobs have written their logs. Without operands it
    // returns 0 whatever the jobs did, so their success is read from the "exit 0" lines instead.
    const auto both = run_shell("cd " + shell_quote(dir.path().string()) + " && { " + rounds[round].first + " " +
                                rounds[round].second + " wait; }");
    ASSERT_EQ(both.status, 0) << both.err;
    for (const char* log : {"a.log", "b.log"}) {
      const std::string output = read_file(dir.path() / log);
      EXPECT_THAT(output, HasSubstr("exit 0\n")) << log << ": " << output;
      expect_no_database_error(output);
    }
    // Only the last round has the server's job, whose own report must say it completed; the
    // script's exit status alone would not show that.
    if (round == 2) { EXPECT_THAT(read_file(dir.path() / "b.log"), HasSubstr("\"status\": \"completed\"")); }
    EXPECT_EQ(first_difference(canonical_dump(dir.path() / "shared.db"), expected), "");
  }
}

}  // namespace
}  // namespace larkspindle::testing
