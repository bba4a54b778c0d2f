// The frame around every command, seen from outside: statuses, banner, missing and unusable
// databases, the error report and the log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "support/model_cache.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One command line and the status it has to end with. The help flag is separate from a zero status
// because --version also ends with 0 but shows no help text.
struct StatusCase {
  std::vector<std::string> args;
  int status;
  bool help_on_stdout;
};

// The six runs share one empty folder, so the single check after the loop covers them together: no
// parser outcome may leave a database behind.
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
  // The whole argument list goes into the trace, since the cases with no arguments or a lone
  // option have no command name to tell them apart by.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = run_cli(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("LARKSPINDLE v")));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("LARKSPINDLE v")));
    // A usage error leaves standard output empty, so a program reading the pipe gets nothing, and
    // the usage text goes to standard error.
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

// Statuses are left unchecked on purpose: x.yaml does not exist in the empty folder, and validate
// has to print its banner all the same.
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
    // StartsWith demands that the banner is the very first thing on standard error, ahead of any
    // message the command adds.
    if (banner) {
      EXPECT_THAT(r.err, StartsWith(kBanner));
    } else {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("LARKSPINDLE v")));
    }
  }
}

// The banner goes to standard error, so what a command prints for programs reads as it is.
TEST(CliRunnerTest, MachineOutputOnStandardOutputReadsAsItIs) {
  const TempDir dir;
  dir.write("proj/app.py", "def helper():\n    return 1\n\n\ndef main():\n    return helper()\n");
  // The cases below name no database, so they read the default larkspindle.db that this scan makes
  // in the same folder. Without it architecture-report, for one, would end with status 1.
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj", "--skip-embeddings"}).status, 0);
  // json.load raises on anything but a single JSON document, text before or after it included, and
  // the uncaught exception makes Python end with a non-zero status.
  const std::vector<std::string> python_json = {"/usr/bin/python3", "-c", "import json, sys; json.load(sys.stdin)"};
  // Each command is paired with a real consumer of its format, whose exit status is the verdict.
  // For the DOT case Graphviz has to parse the graph and render it; the picture itself is thrown
  // away.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> reader;
  } cases[] = {
      {{"stats"}, python_json},
      {{"analyze", "-p", "proj", "-k", "all", "-o", "json"}, python_json},
      {{"call-graph", "--entity", "main", "-f", "json"}, python_json},
      {{"architecture-report", "-p", "proj", "-f", "json"}, python_json},
      {{"call-graph", "--entity", "main", "-f", "dot"}, {"dot", "-Tsvg", "-o", "/dev/null"}},
  };
  for (const auto& c : cases) {
    const auto r = run_cli(dir.path(), c.args);
    // A fatal check, because feeding the output of a failed command to the reader would only add a
    // second, misleading failure.
    ASSERT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
    EXPECT_THAT(r.err, StartsWith(kBanner)) << c.args.front();
    // The captured output becomes the reader's standard input, as in a shell pipe. A failure shows
    // both the reader's complaint and the text it was given.
    const auto read = run_process(c.reader, r.out);
    EXPECT_EQ(read.status, 0) << c.args.front() << ": " << read.err << r.out;
  }
}

// Two opposite cases in one folder: lsp detect must leave no database behind, while search must
// turn an existing empty file into a usable index.
TEST(CliRunnerTest, LspRunsWithoutBannerOrDatabaseAndSharedDatabaseCommandsCreateTheSchema) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"lsp", "detect"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole of standard output is compared, so one extra line before or after the report fails
  // the test.
  EXPECT_EQ(r.out, "\xF0\x9F\x94\x8D LSP Detection\nNo languages detected in project.\n");  // no banner for lsp
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "larkspindle.db"));
  // A command on the shared database opens it, creating the schema in an empty file.
  dir.write("index.db", "");
  // The file has to exist beforehand: search on a missing path stops with "No database found"
  // instead of creating one. Zero bytes are enough, as SQLite treats an empty file as an empty
  // database.
  const auto search = run_cli(dir.path(), {"search", "x", "-d", "index.db"});
  EXPECT_EQ(search.status, 0) << search.err;
  // Finding nothing is a success with a message on standard output, not an error.
  EXPECT_EQ(search.out, "No results found.\n");
  // Asked through the sqlite3 shell, independently of the program. "0" can only be printed if the
  // entities table exists and is empty; a missing table would give an error and no output.
  EXPECT_EQ(run_process({"sqlite3", (dir.path() / "index.db").string(), "SELECT count(*) FROM entities;"}).out, "0\n");
}

// Checks that the message repeats the path exactly: the bare default name when no option is given,
// and the full absolute path when one was typed.
TEST(CliRunnerTest, MissingSharedDatabaseNamesThePathAsTyped) {
  const TempDir dir;
  const std::string expected_default =
      "No database found at 'larkspindle.db'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n";
  // Neither command is given a database, so both fall back to larkspindle.db in the empty folder.
  for (const auto& args : std::vector<std::vector<std::string>>{{"search", "foo"}, {"architecture-report"}}) {
    SCOPED_TRACE(args.front());
    const auto r = run_cli(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Full equality also shows that this message comes without the "Error: " prefix that database
    // failures carry in the tests below.
    EXPECT_EQ(r.err, kBanner + expected_default);
  }
  // No "[PATH]" here: the message is not sanitised.
  const std::string typed = (dir.path() / "sub" / "missing.db").string();
  // Not even the folder "sub" exists here, and the outcome is still the plain missing-database
  // message rather than an SQLite error.
  const auto r = run_cli(dir.path(), {"status", "--database", typed});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kBanner + "No database found at '" + typed +
                       "'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n");
  // Commands without the shared handle do not look for it.
  const auto doctor = run_cli(dir.path(), {"doctor"});
  // Run in the same folder, where there is still no larkspindle.db; a command that looked for it
  // would have ended with status 1.
  EXPECT_EQ(doctor.status, 0);
}

// Sets up a real database with one row through the sqlite3 command-line shell.
std::filesystem::path make_database(const TempDir& dir, const std::string& relative) {
  const auto path = dir.path() / relative;
  // SQLite creates a missing database file but not the folders above it.
  std::filesystem::create_directories(path.parent_path());
  // WAL mode is recorded in the file itself, so whoever opens it later gets it too. The table
  // "keep" is no part of the index, which makes its row a marker that shows whether the program
  // lost or replaced the data.
  const auto r = run_process({"sqlite3", path.string(),
                              "PRAGMA journal_mode=WAL; CREATE TABLE keep(v TEXT); "
                              "INSERT INTO keep VALUES ('precious');"});
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// Returns "precious" with the newline the shell adds while the row is intact. If the table is gone
// the shell only reports an error, and the result is empty.
std::string kept_value(const std::filesystem::path& database) {
  return run_process({"sqlite3", database.string(), "SELECT v FROM keep;"}).out;
}

TEST(CliRunnerTest, CorruptDatabaseGivesOneErrorAndStaysAsItWas) {
  const TempDir dir;
  // SQLite tells its files by their header, which these words do not have. The text is compared
  // again at the end.
  const auto bad = dir.write("bad.db", "this is not an SQLite file, just some words in it\n");
  const auto r = run_cli(dir.path(), {"search", "x", "--database", bad.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The cause is said once: SQLite's text is the end of the message already.
  EXPECT_EQ(r.err, kBanner + "Error: Database error: file is not a database\n" + kDamagedDatabaseWayOut + "\n");
  // Only clean may remove a damaged file. A reader such as search has to leave every byte for the
  // user to decide about.
  EXPECT_EQ(read_file(bad), "this is not an SQLite file, just some words in it\n");
}

// A file without the index's tables needs them made, which a read-only file cannot take.
TEST(CliRunnerTest, DatabaseInReadOnlyFolderThatNeedsTheSchemaGivesOneErrorAndLosesNothing) {
  // Root ignores permission bits, so the refusal can only be provoked by running the program as
  // another user, who must be able to reach the executable.
  if (!unprivileged_can_run()) GTEST_SKIP() << "the unprivileged user cannot reach " << program_path();
  const TempDir dir;
  const auto database = make_database(dir, "ro/index.db");
  // Taken after the sqlite3 shell has finished and before the program runs, so a difference at the
  // end can only come from the program.
  const std::string before = read_file(database);
  make_read_only(database.parent_path());
  // The last argument selects the run as the unprivileged user that the skip above asks about; the
  // empty string before it adds nothing to the environment.
  const auto r = run_cli(dir.path(), {"search", "x", "-d", database.string()}, "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith(kBanner));
  // Only the end is fixed, which leaves room for other lines after the banner. The leading newline
  // makes sure that the error starts a line of its own.
  EXPECT_THAT(r.err, ::testing::EndsWith("\nError: Database error: attempt to write a readonly database\n"));
  EXPECT_EQ(read_file(database), before);
  EXPECT_EQ(kept_value(database), "precious\n");
}

// A database the tests' user may read but not write: 0444 in a folder it cannot write.
class ReadOnlyDatabaseTest : public ::testing::Test {
 protected:
  // The order matters: the index and the note are written while the folder is still writable, then
  // the file and the folder are locked, and the snapshots come last so that they record the state
  // the test starts from.
  void SetUp() override {
    if (!unprivileged_can_run())
      GTEST_SKIP() << "the unprivileged user cannot reach " << program_path() << " and its libraries";
    dir_.write("src/cache.py", "def get(key):\n    return key\n\nclass Cache:\n    pass\n");
    // Made by hand because scan does not create a missing folder for its database; it fails to
    // open the file instead.
    std::filesystem::create_directory(dir_.path() / "ro");
    const auto scan = run_cli(dir_.path(), {"scan", "src", "--skip-embeddings", "-d", "ro/index.db"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // One note, so that listing the notes has something to count.
    ASSERT_EQ(run_cli(dir_.path(), {"context", "add", "-t", "T", "-c", "C", "-d", "ro/index.db"}).status, 0);
    std::filesystem::permissions(database(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
    // The folder is locked as well as the file, since SQLite may want to create journal or
    // shared-memory files beside a database it opens.
    make_read_only(dir_.path() / "ro");
    before_ = read_file(database());
    entries_before_ = entries();
  }
  // Runs after each test of the fixture, so readers and failing writers alike are held to leaving
  // the file and its folder unchanged.
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp has skipped or failed. The snapshot is still empty
    // then, and there is nothing to compare.
    if (before_.empty()) return;
    EXPECT_EQ(read_file(database()), before_);
    EXPECT_EQ(entries(), entries_before_);  // nothing made beside the database
  }
  // The names in the database's folder, sorted.
  std::vector<std::filesystem::path> entries() const {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "ro"))
      names.push_back(entry.path().filename());
    // A directory iterator gives names in no particular order, so two listings of the same folder
    // compare equal only once sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path database() const { return dir_.path() / "ro" / "index.db"; }
  // Takes the arguments by value in order to append the database option; the relative path
  // resolves because the program runs in the fixture's folder.
  ProcessResult run(std::vector<std::string> args) const {
    args.insert(args.end(), {"-d", "ro/index.db"});
    return run_cli(dir_.path(), args, "", true);
  }

  TempDir dir_;
  // The database's bytes at the end of SetUp. Empty means that SetUp did not get that far.
  std::string before_;
  std::vector<std::filesystem::path> entries_before_;
};

TEST_F(ReadOnlyDatabaseTest, ReadersOpenAndRead) {
  // The expected fragments follow from SetUp: one source file gives the count of 1 in stats and
  // status, its class is what search-class finds, and the single note gives "1 total".
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"stats"}, "{\"files\":1,\"entities\":"},
      {{"status"}, "  • Total files: 1\n"},
      {{"search-class", "Cache"}, "Cache"},
      {{"context", "list"}, "Context Notes (1 total shown):\n"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args.front();
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error"))) << c.args.front();
  }
}

TEST_F(ReadOnlyDatabaseTest, WritersFailAtOnceWithTheCause) {
  // Only the first list spells out its type. The element type of the range is deduced from it, and
  // the second list is then converted to the same type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan", "src", "--skip-embeddings"}, {"context", "add", "-t", "U", "-c", "D"}}) {
    const auto started = std::chrono::steady_clock::now();
    const auto r = run(args);
    // The pool's connection time-out is 30 s; failing at once takes a fraction of a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << args.front();
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_THAT(r.err, HasSubstr("Error: Database error: attempt to write a readonly database\n")) << args.front();
    // Giving up on the pool would hide the real reason, so its message must not appear even beside
    // the right one.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Connection pool"))) << args.front();
  }
}

// Before, each of these waited out the pool's 30-second connection time-out.
TEST(CliRunnerTest, OpensThatCannotSucceedFailAtOnceWithTheirCause) {
  const TempDir dir;
  dir.write("src/a.py", "def f():\n    return 1\n");
  dir.write("junk.db", "this is not an SQLite file, just some words in it\n");
  // Two different reasons for a hopeless open: a file that exists but is no database, and a path
  // whose folder is missing, so that SQLite cannot create the file.
  const struct {
    std::string database;
    std::string cause;
  } cases[] = {
      {"junk.db", "Error: Database error: file is not a database\n" + kDamagedDatabaseWayOut + "\n"},
      {"nosuch/x.db", "Error: Database error: unable to open database file\n"},
  };
  for (const auto& c : cases) {
    // A steady clock cannot be moved by a change of the system time, so the limit measures real
    // waiting.
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_cli(dir.path(), {"scan", "src", "--skip-embeddings", "-d", c.database});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.database;
    EXPECT_EQ(r.status, 1) << c.database;
    EXPECT_EQ(r.err, kBanner + c.cause) << c.database;
  }
  // The failed scan must not have created the folder on the way.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nosuch"));
}

// The database is given by its absolute path, yet the report shows [PATH] in its place, unlike the
// missing-database message, which keeps the path as typed.
TEST(CliRunnerTest, ErrorReportSanitisesPathsAndNamesTheCause) {
  if (!unprivileged_can_run()) GTEST_SKIP() << "the unprivileged user cannot reach " << program_path();
  const TempDir dir;
  const auto database = make_database(dir, "ro/index.db");
  make_read_only(database.parent_path());
  // The folder admits no new files, so clean is stopped at its lock, before it can touch the
  // database.
  const auto r = run_cli(dir.path(), {"clean", "-d", database.string()}, "", true);
  EXPECT_EQ(r.status, 1);
  // No lock file could be made: the folder is the cause, not another process.
  EXPECT_EQ(r.err, kBanner +
                       "Error: Failed to open lock file [PATH]\n"
                       "\n"
                       "Caused by:\n"
                       "    Permission denied (os error 13)\n");
  // A clean that could not take its lock must not have removed anything.
  EXPECT_EQ(kept_value(database), "precious\n");
}

TEST(CliRunnerTest, LogLinesFollowVerboseAndNoColor) {
  const TempDir dir;
  // clean logs at debug level when it removes a file SQLite cannot read.
  const auto bad = dir.write("bad.db", "not a database");
  // Matches a UTC time with six decimals, such as 2026-01-01T00:00:00.000000Z, then level, module
  // and message. The final ".*" stops at a line break, so the whole-text match further down
  // accepts exactly one log line.
  const std::string line =
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z DEBUG larkspindle::commands::database: Removing .*)";

  // The same removal without -v: standard error holds the banner and nothing else.
  auto quiet = run_cli(dir.path(), {"clean", "-d", bad.string()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, kBanner);

  // The first clean removed the file. Without a new one the second run would have nothing to
  // remove and so nothing to log.
  dir.write("bad.db", "not a database");
  auto plain = run_cli(dir.path(), {"clean", "-d", bad.string(), "-v"}, "NO_COLOR=1");
  EXPECT_EQ(plain.status, 0);
  // Fatal, because cutting the banner off a shorter text would make substr throw.
  ASSERT_THAT(plain.err, StartsWith(kBanner));
  EXPECT_TRUE(std::regex_match(plain.err.substr(kBanner.size()), std::regex(line + "\n"))) << plain.err;
}

// Runs the program with standard output (`terminal` 1) or standard error (2) a terminal, or
// neither (0), the other streams pipes, and NO_COLOR unset or set to `no_color`.
ProcessResult run_on_terminal(int terminal, const std::optional<std::string>& no_color,
                              const std::vector<std::string>& args) {
  // The script closes its own copy of the terminal once the child has it, so reading the
  // controller ends when the child does; otherwise the thread would wait for ever. The thread
  // drains the terminal while the child runs, so that a long output cannot block it. With terminal
  // 0 nobody holds the terminal and the thread ends at once.
  static const std::string script =
      "import os, pty, subprocess, sys, threading\n"
      "terminal, no_color, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]\n"
      "env = dict(os.environ)\n"
      "env.pop('NO_COLOR', None)\n"
      "if no_color != 'unset': env['NO_COLOR'] = no_color[1:]\n"
      "controller, tty = pty.openpty()\n"
      "streams = {'stdout': subprocess.PIPE, 'stderr': subprocess.PIPE}\n"
      "if terminal: streams['stdout' if terminal == 1 else 'stderr'] = tty\n"
      "child = subprocess.Popen(command, stdin=subprocess.DEVNULL, env=env, **streams)\n"
      "os.close(tty)\n"
      "shown = bytearray()\n"
      "def show():\n"
      "    while True:\n"
      "        try: chunk = os.read(controller, 4096)\n"
      "        except OSError: return\n"
      "        if not chunk: return\n"
      "        shown.extend(chunk)\n"
      "reader = threading.Thread(target=show)\n"
      "reader.start()\n"
      "out, err = child.communicate()\n"
      "reader.join()\n"
      "sys.stdout.buffer.write(bytes(shown) if terminal == 1 else out)\n"
      "sys.stderr.buffer.write(bytes(shown) if terminal == 2 else err)\n"
      "sys.exit(child.returncode)\n";
  // The "=" in front tells an empty value from none: no value is passed as "unset", an empty one
  // as "=", and "1" as "=1". The script drops the first character again.
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script, std::to_string(terminal),
                                no_color ? "=" + *no_color : "unset", program_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

// Log lines on standard error and styled text on standard output carry colour only where a
// terminal shows them (not through `| less` or `2>&1 | tee log`), and not under a non-empty NO_COLOR.
TEST(CliRunnerTest, ColourOnlyWhereATerminalReadsIt) {
  const TempDir dir;
  const auto bad = dir.path() / "bad.db";
  const auto empty = dir.path() / "empty";
  std::filesystem::create_directories(empty);
  // Each number is both the stream to look at and the value run_on_terminal takes for it. With
  // three NO_COLOR states and pipe or terminal, that makes twelve runs.
  for (const int stream : {1, 2}) {
    for (const std::optional<std::string>& no_color : {std::optional<std::string>(), std::optional<std::string>(""),
                                                       std::optional<std::string>("1")}) {
      for (const bool terminal : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "stream " << stream << (terminal ? " a terminal" : " a pipe")
                                          << ", NO_COLOR " << (no_color ? "'" + *no_color + "'" : "unset"));
        // clean logs at debug level when it removes a file SQLite cannot read; lsp detect styles
        // what it found.
        dir.write("bad.db", "not a database");
        // A pipe run passes 0, so that neither stream is a terminal. Standard output is tried with
        // lsp detect on an empty folder, standard error with a verbose clean.
        const auto r = run_on_terminal(terminal ? stream : 0, no_color,
                                       stream == 1 ? std::vector<std::string>{"lsp", "detect", empty.string()}
                                                   : std::vector<std::string>{"-v", "clean", "-d", bad.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string& shown = stream == 1 ? r.out : r.err;
        // Shows that the text under test was printed at all, without which a missing colour code
        // would prove nothing.
        EXPECT_THAT(shown, HasSubstr(stream == 1 ? "No languages detected in project." : "DEBUG"));
        // An empty NO_COLOR counts as unset. On a terminal, unset and "" give colour and "1" does
        // not; through a pipe none of the three does.
        const bool coloured = terminal && (!no_color || no_color->empty());
        // ESC followed by "[" opens a terminal colour sequence. The comparison works both ways:
        // colour must be there when expected and absent otherwise.
        EXPECT_EQ(shown.find("\x1b[") != std::string::npos, coloured) << shown;
      }
    }
  }
}

// Standard error sent to a file (as the background embed run's log is) gets no colour codes.
TEST(CliRunnerTest, LogLinesWrittenToAFileCarryNoColour) {
  const TempDir dir;
  const auto bad = dir.write("bad.db", "not a database");
  const auto log = dir.path() / "run.log";
  // The shell's redirection hands the program the file itself as standard error. NO_COLOR is set
  // but empty, which does not turn colour off, so the plain text must come from the file not being
  // a terminal.
  const auto r = run_shell("env NO_COLOR= " + shell_quote(program_path().string()) + " -v clean -d " +
                           shell_quote(bad.string()) + " 2>" + shell_quote(log.string()));
  EXPECT_EQ(r.status, 0);
  const auto text = read_file(log);
  EXPECT_THAT(text, HasSubstr("DEBUG larkspindle::commands::database: Removing "));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\x1b[")));
}

// Runs the program in `cwd` with standard output a pipe whose reader has already gone, as after
// `| head` has read its fill: every write to standard output fails with EPIPE.
ProcessResult run_into_closed_pipe(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                   const std::string& env) {
  // The read end is closed before the program starts, so there is no race with a reader that is
  // about to leave. After 60 seconds timeout stops a command that hangs and ends with a non-zero
  // status. Death by a signal shows too, as Python reports it as a negative return code.
  std::string command = "cd " + shell_quote(cwd.string()) + " && env " + env + " timeout 60 /usr/bin/python3 -c " +
                        shell_quote(
                            "import os, subprocess, sys\n"
                            "r, w = os.pipe()\n"
                            "os.close(r)\n"
                            "sys.exit(subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=w).returncode)") +
                        " " + shell_quote(program_path().string());
  // Every argument is quoted separately, so that the shell passes it on unchanged.
  for (const auto& arg : args) command += " " + shell_quote(arg);
  return run_shell(command);
}

// Every command that writes to standard output ends quietly with status 0 when its reader has gone.
TEST(CliRunnerTest, AClosedStandardOutputEndsEveryCommandQuietly) {
  const TempDir dir;
  dir.write("proj/app.py",
            "class Thing:\n    def run(self):\n        return helper()\n\n\ndef helper():\n    return 1\n\n\n"
            "def main():\n    return helper()\n");
  dir.write("config.yaml", "database:\n  pool_size: 4\n");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj", "--skip-embeddings"}).status, 0);
  ASSERT_EQ(run_cli(dir.path(), {"context", "add", "-t", "Parser", "-c", "notes"}).status, 0);
  // A second index for the clean case to delete, which leaves the default one to the other
  // commands.
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj", "--skip-embeddings", "-d", "spare.db"}).status, 0);
  const ModelCache no_model{std::filesystem::path{}};
  // The cases run in order and share their files: scan fills other.db before watch uses it. watch
  // normally runs until interrupted, so here it has to end by itself when its output fails.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--version"},
      {"scan", "proj", "--skip-embeddings", "-d", "other.db"},
      {"watch", "proj", "-d", "other.db"},
      {"analyze", "-k", "dead-code"},
      {"analyze", "-k", "all", "-o", "json"},
      {"search", "helper"},
      {"search", "-s", "semantic", "helper"},
      {"status"},
      {"call-graph", "-e", "main"},
      {"call-graph", "-e", "main", "-f", "dot"},
      {"architecture-report"},
      {"validate", "config.yaml"},
      {"search-function", "helper"},
      {"search-class", "Thing"},
      {"find-similar", "helper"},
      {"search-pattern", "help"},
      {"cache-stats"},
      {"perf-stats"},
      {"template", "list"},
      {"template", "show", "devops_infrastructure"},
      {"profile", "list"},
      {"repl"},
      {"lsp", "status"},
      {"lsp", "detect", "proj"},
      {"lsp", "check", "pyright"},
      {"lsp", "batch-check", "pyright"},
      {"context", "add", "-t", "T", "-c", "C"},
      {"context", "list"},
      {"context", "search", "notes"},
      {"context", "show", "1"},
      {"embed", "--status"},
      {"doctor"},
      {"stats"},
      {"clean", "-d", "spare.db"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = run_into_closed_pipe(dir.path(), args, no_model.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error")));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Broken pipe")));
    // The C++ runtime's message for an uncaught exception begins with this word.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("terminate")));
  }
}

}  // namespace
}  // namespace larkspindle::testing
