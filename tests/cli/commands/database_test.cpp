// clean, run as the built program on real database files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "cli/cli_run.hpp"
#include "core/sanitize.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Another process's view of the database: a write-ahead-log connection kept open.
class OpenConnection {
 public:
  // Opens the file, creating it if it is missing, and adds one 'precious' row each time. While the
  // object lives, the -wal and -shm files stand beside the database and other processes find it in
  // use.
  explicit OpenConnection(const fs::path& path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Taken over whether or not the open succeeded, since sqlite3_open usually returns a handle on
    // failure as well and that handle must be closed.
    db_.reset(raw);
    exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS keep(v TEXT); INSERT INTO keep VALUES ('precious');");
  }
  void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // Closing the last connection moves the log into the database and removes the -wal and -shm
  // files. No exec may follow, as the handle is then null.
  void close() { db_.reset(); }

 private:
  // The deleter is a function pointer, so it has to be given here along with the null handle.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, sqlite3_close};
};

// Gives bare names, sorted because directory_iterator promises no order. It does not go into
// subfolders, so a folder counts as one entry.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CliCleanTest, RemovesDatabaseSidecarsLockAndTrash) {
  const TempDir dir;
  const auto database = dir.path() / "larkspindle.db";
  // The temporary is closed within this statement, which leaves a real database that nobody holds.
  OpenConnection(database).close();
  // Written after the close, because a closing connection would deal with the sidecars itself.
  // Their text is no real log, so clean has to remove them by name.
  dir.write("larkspindle.db-wal", "w");
  dir.write("larkspindle.db-shm", "s");
  dir.write("larkspindle.db.indexing.lock", "");  // as every indexing run leaves it
  dir.write("other.txt", "stays");
  const auto r = run_cli(dir.path(), {"clean"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Database cleared successfully\n");
  // The banner goes to standard error on success too, so standard output holds just the result.
  EXPECT_EQ(r.err, kBanner);
  // Compares the whole folder, so anything clean makes for its own use must be gone as well, while
  // the unrelated file stays.
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"other.txt"});
}

TEST(CliCleanTest, MissingDatabaseTakesSidecarsAndSaysWhatWasThere) {
  const TempDir dir;
  // A sidecar without its database, in a subfolder, so that the files made next to the database
  // can be told from those made in the working folder.
  dir.write("sub/index.sqlite-wal", "w");
  const auto r = run_cli(dir.path(), {"clean", "--database", "sub/index.sqlite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ No database at sub/index.sqlite; its leftover -wal/-shm files were removed\n");
  // The lock file (sub/index.db.lock) and the trash folder were made in sub/ and are gone again.
  EXPECT_TRUE(entries(dir.path() / "sub").empty());
  EXPECT_TRUE(entries(dir.path()) == std::vector<fs::path>{"sub"});

  // The first run took the sidecar, so the same command now finds nothing and still ends with
  // status 0.
  const auto again = run_cli(dir.path(), {"clean", "--database", "sub/index.sqlite"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Nothing to clean: no database at sub/index.sqlite\n");
  EXPECT_TRUE(entries(dir.path() / "sub").empty());
}

TEST(CliCleanTest, MissingFolderIsNamedAsTheCause) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"clean", "--database", "nosuch/x.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The lock file lies next to the database, so a missing folder shows first as a failure to open
  // the lock.
  EXPECT_EQ(r.err, kBanner +
                       "Error: Failed to open lock file nosuch/x.db.lock\n\nCaused by:\n"
                       "    No such file or directory (os error 2)\n");
  // The missing folder must not be created on the way to the error.
  EXPECT_TRUE(entries(dir.path()).empty());
}

// The refusal names the process that holds the database (here this test) and how to stop it.
TEST(CliCleanTest, RefusesWhileAnotherProcessHasTheDatabaseOpen) {
  const TempDir dir;
  const auto database = dir.path() / "index.db";
  OpenConnection other(database);
  const auto pid = std::to_string(::getpid());
  // First the connection is merely open, then it is inside a write transaction. A check that only
  // tried to take the database lock could miss the idle case.
  for (const char* state : {"idle", "writing"}) {
    SCOPED_TRACE(state);
    // The transaction stays open past the loop and is committed only after both refusals.
    if (std::string_view(state) == "writing") other.exec("BEGIN IMMEDIATE; INSERT INTO keep VALUES ('pending');");
    const auto r = run_cli(dir.path(), {"clean", "-d", database.string()});
    EXPECT_EQ(r.status, 1);
    // The start and the end of the message are checked separately, because the command line of the
    // test process between them varies.
    EXPECT_THAT(r.err, StartsWith(kBanner + "Error: Database [PATH] is held open by a running process: "));
    EXPECT_THAT(r.err, EndsWith(" (pid " + pid + "). Stop it and run clean again (an MCP server stops with the client "
                                "that started it; `kill " + pid + "` stops it at once)\n"));
    EXPECT_TRUE(fs::exists(database));
    // The log of a live connection may hold rows that are not yet in the database file, so a
    // refusal must leave it in place.
    EXPECT_TRUE(fs::exists(dir.path() / "index.db-wal"));
  }
  other.exec("COMMIT;");
  other.close();
  // One row from the constructor and one committed after the refusals: the refused runs lost
  // neither.
  EXPECT_EQ(run_process({"sqlite3", database.string(), "SELECT count(*) FROM keep;"}).out, "2\n");

  // The same command succeeds once the holder has closed.
  const auto r = run_cli(dir.path(), {"clean", "-d", database.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A running MCP server holds its database: clean names it.
TEST(CliCleanTest, NamesTheRunningServerThatHoldsTheDatabase) {
  const TempDir dir;
  const auto database = dir.path() / "larkspindle.db";
  OpenConnection(database).close();
  // The server reads its requests from a named pipe it holds open itself, so it waits for more
  // after the handshake; its answer says it has the database open.
  const auto requests = dir.path() / "requests";
  ASSERT_EQ(::mkfifo(requests.c_str(), 0600), 0);
  // Opening the pipe with <> gives the server a writing end too, so its open does not block and it
  // sees no end of input when the test closes its own end. The shell prints the background
  // process's id, which becomes the server's pid here.
  const auto started = run_shell("cd " + shell_quote(dir.path().string()) + " && (" +
                                 shell_quote(program_path().string()) +
                                 " -d larkspindle.db mcp >answers 2>/dev/null <>requests & echo $!)");
  const auto server = std::stoi(started.out);
  // Opening a pipe for writing blocks until a reader has it open, so this also waits for the
  // server's redirection to happen.
  const int pipe = ::open(requests.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  ASSERT_EQ(::write(pipe, kMcpHandshake.data(), kMcpHandshake.size()), static_cast<ssize_t>(kMcpHandshake.size()));
  ::close(pipe);
  // Waits for the first answer for at most 100 * 100 ms = 10 seconds.
  for (int attempt = 0; attempt < 100 && read_file(dir.path() / "answers").empty(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Clean has to run while the server lives, and the server is stopped before the checks, so a
  // failed check does not leave it running.
  const auto err = run_cli(dir.path(), {"clean"}).err;
  ::kill(server, SIGTERM);
  const auto pid = std::to_string(server);
  // The command line as it was started, its program's path shown as every path is shown (masked
  // under a home folder or /tmp, where a clone may well be).
  const auto command = sanitize_message(program_path().string()) + " -d larkspindle.db mcp";
  EXPECT_THAT(err, HasSubstr(command + " (pid " + pid + "). Stop it and run clean again (an MCP server stops with the "
                             "client that started it; `kill " + pid + "` stops it at once)"));
  // The user must be told which process to stop, not be shown SQLite's bare lock error.
  EXPECT_THAT(err, Not(HasSubstr("database is locked")));
  EXPECT_TRUE(fs::exists(database));
}

TEST(CliCleanTest, RemovesAFileThatIsNotADatabase) {
  const TempDir dir;
  // These bytes lack SQLite's file header, so clean has to work without reading the file as a
  // database.
  dir.write("larkspindle.db", "garbage");
  const auto r = run_cli(dir.path(), {"clean"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(CliCleanTest, InvalidPathFailsBeforeAnythingIsTouched) {
  const TempDir dir;
  // Without the .. the path would name a file in this same folder, but it is refused for its form
  // before a lock file is made.
  const auto r = run_cli(dir.path(), {"clean", "-d", "a/../larkspindle.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            kBanner + "Error: Validation error: Path contains dangerous pattern: parent directory reference (..)\n");
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A database the program made, with rows put in through the sqlite3 shell.
fs::path indexed_database(const TempDir& dir) {
  // Scanning an empty folder creates the tables without any rows, so the counts start from zero.
  fs::create_directory(dir.path() / "empty");
  const auto scan = run_cli(dir.path(), {"scan", "empty", "--skip-embeddings"});
  EXPECT_EQ(scan.status, 0) << scan.err;
  const auto stats = run_cli(dir.path(), {"stats"});
  EXPECT_EQ(stats.out, "{\"files\":0,\"entities\":0,\"relationships\":0}\n");
  const auto database = dir.path() / "larkspindle.db";
  // The values go in by position with no column list, so a column added to files makes this insert
  // fail until a value is added here.
  const auto r =
      run_process({"sqlite3", database.string(),
                   "INSERT INTO files VALUES ('f1', 'a.rs', 'rust', 1, 1, 'h', 't', 't', 't', NULL, NULL, NULL);"});
  EXPECT_EQ(r.status, 0) << r.err;
  return database;
}

TEST(CliStatusTest, CountsAreTheWholeDatabasesWithOrWithoutAProject) {
  const TempDir dir;
  indexed_database(dir);
  fs::create_directory(dir.path() / "proj");
  const std::string rule = "════════════════════════════════════════════════════════════";
  // The block shared by both forms of status below, so a count that changed with the project would
  // fail the second check.
  const std::string counts = "\n📊 Statistics:\n  • Total files: 1\n  • Total entities: 0\n  • Total relationships: 0\n";

  const auto plain = run_cli(dir.path(), {"status"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "\n" + rule + "\n Database Status\n" + rule + "\n📁 Database: larkspindle.db\n" + counts);

  // The one file, a.rs, does not lie under proj, yet it is still counted: --path changes the title
  // and adds the project line only.
  const auto project = run_cli(dir.path(), {"status", "--path", "proj"});
  EXPECT_EQ(project.status, 0) << project.err;
  EXPECT_EQ(project.out, "\n" + rule + "\n Database Statistics\n" + rule +
                             "\n\n📁 Project: proj\n📁 Database: larkspindle.db\n" + counts);

  const auto json = run_cli(dir.path(), {"stats"});
  EXPECT_EQ(json.out, "{\"files\":1,\"entities\":0,\"relationships\":0}\n");

  // doctor gives the same counts, entities first.
  const auto doctor = run_cli(dir.path(), {"doctor"});
  EXPECT_THAT(doctor.out,
              ::testing::HasSubstr("Database                  Open OK — 0 entities, 0 relationships, 1 files\n"));

  // A file that exists but is no folder gets its own message, with the path masked.
  dir.write("proj/file.txt", "x");
  const auto not_dir = run_cli(dir.path(), {"status", "-p", "proj/file.txt"});
  EXPECT_EQ(not_dir.status, 1);
  EXPECT_EQ(not_dir.err, kBanner + "Error: Validation error: Path is not a directory: [PATH]\n");
}

TEST(CliStatsTest, MissingDatabaseIsReportedAndNotCreated) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"stats", "-d", "typo.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kBanner +
                       "No database found at 'typo.db'.\nRun `larkspindle scan <path>` first to build the "
                       "knowledge graph.\n");
  // Opening a missing file with SQLite's default flags would create it, so a mistyped name must be
  // caught before that.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(CliStatsTest, UnopenableDatabaseIsReportedWithItsContext) {
  const TempDir dir;
  dir.write("junk.db", "not a database");
  const auto r = run_cli(dir.path(), {"stats", "-d", "junk.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The outer error says what was being done and the cause gives SQLite's text, followed by the
  // advice for a damaged database.
  EXPECT_EQ(r.err,
            kBanner + "Error: Failed to open database\n\nCaused by:\n    Database error: file is not a database\n" +
                kDamagedDatabaseWayOut + "\n");
}

}  // namespace
}  // namespace larkspindle::testing
