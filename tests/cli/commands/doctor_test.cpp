// doctor, run as the built program with its own cache folder and database paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "cli/cli_run.hpp"
#include "support/damaged_index.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A repeated check name would appear twice in names but keep only its last line in lines, so
// comparing names with the expected list also catches duplicates. The counts feed
// expected_verdict, whose text is then compared with verdict.
struct Report {
  std::vector<std::string> names;            // in printed order
  std::map<std::string, std::string> lines;  // name -> whole line
  std::size_t failures = 0;
  std::size_t warnings = 0;
  std::string verdict;  // everything after the check lines
};

// Splits the report into its check lines, checking the fixed layout of each as it goes.
Report parse_report(const std::string& out) {
  const std::string head = "\n🏥 Larkspindle Health Check\n\n";
  // The expectations in this function are non-fatal: ASSERT_* cannot be used where a value is
  // returned, so parsing goes on after a mismatch and the test is still marked failed.
  EXPECT_EQ(out.substr(0, head.size()), head);
  Report report;
  std::istringstream lines(out.substr(head.size()));
  // std::regex compares bytes, so the multi-byte marks are alternatives in a group rather than a
  // character class. The name fills exactly 25 bytes and one more space parts it from the detail:
  // "Database" is followed by 17 spaces of padding and the separator, 18 in all.
  const std::regex check("(✅|⚠️|❌)  (.{25}) (.+)");
  std::string line;
  // The blank line that ends the checks is consumed here, so what stays in the stream is the
  // verdict alone.
  while (std::getline(lines, line) && !line.empty()) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, check)) << line;
    // A line that did not match has no groups to read. It has already failed the test and is left
    // out of the counts.
    if (m.empty()) continue;
    std::string name = m[2].str();
    name.erase(name.find_last_not_of(' ') + 1);
    report.names.push_back(name);
    report.lines[name] = line;
    report.failures += m[1] == "❌";
    report.warnings += m[1] == "⚠️";
  }
  std::ostringstream rest;
  rest << lines.rdbuf();
  report.verdict = rest.str();
  return report;
}

// Errors outrank warnings, yet the error text counts both: 1 failure and 2 warnings give "1
// error(s), 2 warning(s) found.". Working from the parsed counts keeps the tests valid on a host
// whose disk or memory check adds a mark of its own.
std::string expected_verdict(const Report& r) {
  if (r.failures > 0) {
    return "❌  " + std::to_string(r.failures) + " error(s), " + std::to_string(r.warnings) +
           " warning(s) found.\n   Some features may not work correctly.\n\n";
  }
  if (r.warnings > 0)
    return "⚠️  " + std::to_string(r.warnings) + " warning(s) found — larkspindle should still work.\n\n";
  return "✅  All checks passed — larkspindle is ready!\n\n";
}

TEST(CliDoctorTest, FreshFolderReportsNoDatabaseWithoutMakingOneAndFiveChecksInOrder) {
  const TempDir dir;
  fs::create_directory(dir.path() / "cache");
  const auto r = run_cli(dir.path(), {"doctor"}, "XDG_CACHE_HOME=" + (dir.path() / "cache").string());
  EXPECT_EQ(r.status, 0) << r.err;
  auto report = parse_report(r.out);
  EXPECT_EQ(report.names,
            (std::vector<std::string>{"Embedding model", "Database", "Disk space", "Memory", "Tree-sitter grammars"}));
  EXPECT_EQ(
      report.lines["Database"],
      "⚠️  Database                  No database at larkspindle.db — run `larkspindle scan <path>` to build one");
  EXPECT_EQ(report.lines["Tree-sitter grammars"], "✅  Tree-sitter grammars      Parser initialised successfully");
  // Disk and memory figures belong to the host, so only the fixed wording around them is matched.
  EXPECT_THAT(report.lines["Disk space"], HasSubstr(" GB free on / ("));
  EXPECT_THAT(report.lines["Memory"], HasSubstr(" GB total"));
  EXPECT_EQ(report.verdict, expected_verdict(report));
  // Looking for a database must not leave an empty one behind.
  EXPECT_FALSE(fs::exists(dir.path() / "larkspindle.db"));
}

TEST(CliDoctorTest, ModelCheckReadsTheCacheFolder) {
  const TempDir dir;
  const fs::path cache = dir.path() / "cache";
  const fs::path model = cache / "larkspindle" / "models" / "jina-embeddings-v2-base-code";
  fs::create_directories(cache);
  // Each call runs doctor afresh and so sees the files written since the last one. If the line is
  // missing, operator[] yields an empty string and the comparison fails.
  const auto model_line = [&] {
    const auto r = run_cli(dir.path(), {"doctor"}, "XDG_CACHE_HOME=" + cache.string());
    EXPECT_EQ(r.status, 0);
    return parse_report(r.out).lines["Embedding model"];
  };
  EXPECT_EQ(model_line(), "⚠️  Embedding model           Not downloaded (" + model.string() +
                              ") — will be fetched (Hugging Face, mirror fallback) on first scan/embed");
  dir.write(model.lexically_relative(dir.path()) / "tokenizer.json", "{}");
  dir.write(model.lexically_relative(dir.path()) / "config.json", "");  // empty counts as missing
  EXPECT_EQ(model_line(), "⚠️  Embedding model           Incomplete model cache at " + model.string() +
                              " — missing files will be re-fetched on first use");
  // Adds the two files still absent and overwrites the empty config.json. One byte each is enough
  // for "Ready", although "x" is neither JSON nor a model: the check does not depend on the
  // content being loadable.
  for (const char* file : {"onnx/model_quantized.onnx", "config.json", "tokenizer_config.json"}) {
    dir.write(model.lexically_relative(dir.path()) / file, "x");
  }
  EXPECT_EQ(model_line(), "✅  Embedding model           Ready at " + model.string());
}

TEST(CliDoctorTest, FileThatIsNoDatabaseIsAFailureButNotAnError) {
  const TempDir dir;
  const auto junk = dir.write("junk.db", "not a database\n");
  const auto r = run_cli(dir.path(), {"doctor", "-d", "junk.db"}, "XDG_CACHE_HOME=" + dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  auto report = parse_report(r.out);
  EXPECT_EQ(report.lines["Database"],
            "❌  Database                  Failed to open database: Database error: file is not a database — " +
                kDamagedDatabaseWayOut);
  // At least one rather than exactly one, because another check may fail on the host too.
  EXPECT_GE(report.failures, 1u);
  EXPECT_EQ(report.verdict, expected_verdict(report));
  // The failed open must leave the file byte for byte as it was.
  EXPECT_EQ(read_file(junk), "not a database\n");
}

// Damage a statement may never meet, found by the checks of the whole file: bits flipped in an
// index's page (which the quick check sees too), an index entry naming another row (which it does
// not: a stale entry lets a duplicate edge in), a row naming a parent that is gone. The doctor says
// so with the way out, and writes the verdict: the next write is refused.
TEST(CliDoctorTest, DamageTheFullChecksFindIsReportedAndRefusesTheNextWrite) {
  // SQLite numbers pages from 1, so with 4096-byte pages page 5 starts at 4 × 4096 = 16384 and the
  // flipping at 16392. XOR with a non-zero value changes each byte it touches. The script closes
  // its connection before it edits the file directly.
  const auto flip_cell_offsets = [](const fs::path& db) {
    const auto spoil = run_process({"/usr/bin/python3", "-c", R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
page = db.execute("SELECT rootpage FROM sqlite_master WHERE name = 'idx_entities_name'").fetchone()[0]
size = db.execute('PRAGMA page_size').fetchone()[0]
db.close()
with open(sys.argv[1], 'r+b') as f:
    at = (page - 1) * size + 8  # past the header: the cell offsets
    f.seek(at)
    flipped = bytes(b ^ 0x5a for b in f.read(64))
    f.seek(at)
    f.write(flipped)
)",
                                    db.string()});
    // A failed ASSERT_EQ only leaves this lambda; ASSERT_NO_FATAL_FAILURE in the loop below is
    // what ends the test.
    ASSERT_EQ(spoil.status, 0) << spoil.err;
  };
  const struct {
    std::string_view damage;
    std::function<void(const fs::path&)> spoil;
    bool quick_check_sees_it;
    std::string_view found;  // how the Database line begins after its name
  } cases[] = {
      {"cell offsets flipped", flip_cell_offsets, true, "Integrity check found damage: "},
      {"an entry naming another row",
       [](const fs::path& db) { mismatch_index_entry(db, "sqlite_autoindex_relationships_1"); }, false,
       "Integrity check found damage: row "},
      {"an edge naming an entity that is gone",
       [](const fs::path& db) {
         // SQLite does not enforce foreign keys unless a connection asks for it, so the delete
         // goes through and the edge from alpha keeps pointing at the missing row.
         ASSERT_EQ(run_process({"sqlite3", db.string(), "DELETE FROM entities WHERE name = 'beta'"}).status, 0);
       },
       false, "Foreign key check found damage: relationships row "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.damage));
    const TempDir dir;
    dir.write("src/a.py", "def alpha():\n    return beta()\n\n\ndef beta():\n    return 2\n");
    ASSERT_EQ(run_cli(dir.path(), {"scan", "src", "--skip-embeddings"}).status, 0);
    const fs::path db = dir.path() / "larkspindle.db";
    ASSERT_NO_FATAL_FAILURE(c.spoil(db));
    // Pins down which damage the quick check misses: it must print exactly "ok" for those cases
    // and something else for the flipped offsets.
    EXPECT_EQ(run_process({"sqlite3", db.string(), "PRAGMA quick_check;"}).out == "ok\n", !c.quick_check_sees_it);

    const auto r = run_cli(dir.path(), {"doctor"}, "XDG_CACHE_HOME=" + dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    auto report = parse_report(r.out);
    EXPECT_THAT(report.lines["Database"],
                ::testing::StartsWith("❌  Database                  " + std::string(c.found)));
    EXPECT_THAT(report.lines["Database"], ::testing::EndsWith(" — " + kDamagedDatabaseWayOut));
    EXPECT_EQ(report.verdict, expected_verdict(report));

    const auto note = run_cli(dir.path(), {"context", "add", "-t", "t", "-c", "c"});
    EXPECT_EQ(note.status, 1);
    EXPECT_THAT(note.err, ::testing::EndsWith(kDamagedDatabaseWayOut + "\n"));
    // The exit status alone would not show that the refused note was never stored.
    EXPECT_EQ(run_process({"sqlite3", db.string(), "SELECT count(*) FROM context_notes"}).out, "0\n");
  }
}

// A schema SQLite cannot read is damage too: the same way out.
TEST(CliDoctorTest, AMalformedSchemaGetsTheWayOut) {
  const TempDir dir;
  dir.write("src/a.py", "def alpha():\n    return 1\n");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "src", "--skip-embeddings"}).status, 0);
  const fs::path db = dir.path() / "larkspindle.db";
  // writable_schema lets sqlite_master be updated like an ordinary table. The stored statement now
  // stops after its opening parenthesis, which is noticed when a later connection parses the
  // schema, so this command itself still succeeds.
  ASSERT_EQ(run_process({"sqlite3", db.string(),
                         "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE files(' "
                         "WHERE name = 'files';"})
                .status,
            0);
  const auto r = run_cli(dir.path(), {"doctor"}, "XDG_CACHE_HOME=" + dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_report(r.out).lines["Database"],
            "❌  Database                  Failed to open database: Database error: malformed database schema (files) - "
            "incomplete input — " +
                kDamagedDatabaseWayOut);
  const auto note = run_cli(dir.path(), {"context", "add", "-t", "t", "-c", "c"});
  EXPECT_EQ(note.status, 1);
  EXPECT_THAT(note.err, ::testing::EndsWith(kDamagedDatabaseWayOut + "\n"));
}

}  // namespace
}  // namespace larkspindle::testing
