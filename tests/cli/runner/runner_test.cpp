// The frame around every command, seen from outside: statuses, banner, missing and unusable
// databases, the error report and the log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct StatusCase {
  std::vector<std::string> args;
  int status;
  bool help_on_stdout;
};

TEST(CliRunnerTest, ParserOutcomesEndWithTheirStatusesAndNoBanner) {
  const TempDir dir;
  const std::vector<StatusCase> cases = {
      {{}, 2, false},
      {{"--help"}, 0, true},
      {{"--version"}, 0, false},
      {{"--bogus"}, 2, false},
      {{"scan"}, 2, false},  // missing PATH
      {{"-v", "--database"}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = run_cli(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("LARKSPINDLE v")));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("LARKSPINDLE v")));
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr("Usage: larkspindle"));
    }
    if (c.help_on_stdout) {
      EXPECT_THAT(r.out, StartsWith("High-performance code analysis tool"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "larkspindle.db"));
}

TEST(CliRunnerTest, BannerComesBeforeEveryCommandButFive) {
  const TempDir dir;
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"clean"}, true},          {{"validate", "x.yaml"}, true},
      {{"cache-stats"}, true},    {{"profile", "list"}, false},
      {{"lsp", "status"}, false}, {{"mcp"}, false},
      {{"repl"}, false},          {{"context", "list"}, false},
  };
  for (const auto& [args, banner] : cases) {
    SCOPED_TRACE(args.front());
    const auto r = run_cli(dir.path(), args);
    if (banner) {
      EXPECT_THAT(r.out, StartsWith(kBanner));
    } else {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("LARKSPINDLE v")));
    }
  }
}

TEST(CliRunnerTest, LspRunsWithoutBannerOrDatabaseAndSharedDatabaseCommandsCreateTheSchema) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"lsp", "detect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xF0\x9F\x94\x8D LSP Detection\nNo languages detected in project.\n");  // no banner for lsp
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "larkspindle.db"));
  // A command on the shared database opens it, creating the schema in an empty file.
  dir.write("index.db", "");
  const auto search = run_cli(dir.path(), {"search", "x", "-d", "index.db"});
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_EQ(search.out, kBanner + "No results found.\n");
  EXPECT_EQ(run_process({"sqlite3", (dir.path() / "index.db").string(), "SELECT count(*) FROM entities;"}).out, "0\n");
}

TEST(CliRunnerTest, MissingSharedDatabaseNamesThePathAsTyped) {
  const TempDir dir;
  const std::string expected_default =
      "No database found at 'larkspindle.db'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"search", "foo"}, {"architecture-report"}}) {
    SCOPED_TRACE(args.front());
    const auto r = run_cli(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, expected_default);
  }
  // No "[PATH]" here: the message is not sanitised.
  const std::string typed = (dir.path() / "sub" / "missing.db").string();
  const auto r = run_cli(dir.path(), {"status", "--database", typed});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No database found at '" + typed +
                       "'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n");
  // Commands without the shared handle do not look for it.
  const auto doctor = run_cli(dir.path(), {"doctor"});
  EXPECT_EQ(doctor.status, 0);
}

// Sets up a real database with one row through the sqlite3 command-line shell.
std::filesystem::path make_database(const TempDir& dir, const std::string& relative) {
  const auto path = dir.path() / relative;
  std::filesystem::create_directories(path.parent_path());
  const auto r = run_process({"sqlite3", path.string(),
                              "PRAGMA journal_mode=WAL; CREATE TABLE keep(v TEXT); "
                              "INSERT INTO keep VALUES ('precious');"});
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

std::string kept_value(const std::filesystem::path& database) {
  return run_process({"sqlite3", database.string(), "SELECT v FROM keep;"}).out;
}

TEST(CliRunnerTest, CorruptDatabaseGivesOneErrorAndStaysAsItWas) {
  const TempDir dir;
  const auto bad = dir.write("bad.db", "this is not an SQLite file, just some words in it\n");
  const auto r = run_cli(dir.path(), {"search", "x", "--database", bad.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "Error: Database error: file is not a database\n\nCaused by:\n    file is not a database\n");
  EXPECT_EQ(read_file(bad), "this is not an SQLite file, just some words in it\n");
}

TEST(CliRunnerTest, DatabaseInReadOnlyFolderGivesOneErrorAndLosesNothing) {
  const TempDir dir;
  const auto database = make_database(dir, "ro/index.db");
  const std::string before = read_file(database);
  make_read_only(database.parent_path());
  const auto r = run_cli(dir.path(), {"search", "x", "-d", database.string()}, "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: Database error: attempt to write a readonly database\n"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
  EXPECT_EQ(read_file(database), before);
  EXPECT_EQ(kept_value(database), "precious\n");
}

TEST(CliRunnerTest, ErrorReportSanitisesPathsAndNumbersTwoCauses) {
  const TempDir dir;
  const auto database = make_database(dir, "ro/index.db");
  make_read_only(database.parent_path());
  const auto r = run_cli(dir.path(), {"clean", "-d", database.string()}, "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Failed to acquire cleanup lock; another process may be using the database\n"
            "\n"
            "Caused by:\n"
            "    0: Failed to open lock file [PATH]\n"
            "    1: Permission denied (os error 13)\n");
  EXPECT_EQ(kept_value(database), "precious\n");
}

TEST(CliRunnerTest, LogLinesFollowVerboseAndNoColor) {
  const TempDir dir;
  // clean logs at debug level when it removes a file SQLite cannot read.
  const auto bad = dir.write("bad.db", "not a database");
  const std::string line =
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z DEBUG larkspindle::commands::database: Removing .*)";

  auto quiet = run_cli(dir.path(), {"clean", "-d", bad.string()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  dir.write("bad.db", "not a database");
  auto plain = run_cli(dir.path(), {"clean", "-d", bad.string(), "-v"}, "NO_COLOR=1");
  EXPECT_EQ(plain.status, 0);
  EXPECT_TRUE(std::regex_match(plain.err, std::regex(line + "\n"))) << plain.err;

  dir.write("bad.db", "not a database");
  auto coloured = run_cli("/", {"-v", "clean", "-d", bad.string()}, "NO_COLOR=");
  EXPECT_THAT(coloured.err, HasSubstr("\x1b["));
  EXPECT_EQ(coloured.out, plain.out);
}

}  // namespace
}  // namespace larkspindle::testing
