// An incremental run that stores much of the tree, and so rebuilds the full-text index at its end,
// on a disk that fills up at that last step; then the commands a user runs next on the full disk,
// and the next run once there is room. Each step is a process of its own, as the program's commands
// are: a child of this test running the command line in place, over a fault-injecting file system
// (core/database/full_disk.hpp) for the files of the test's folder.
#include "core/database/full_disk.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "cli/runner/runner.hpp"
#include "core/database/sqlite.hpp"
#include "core/pipeline/run_context.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using db::testing::FullDisk;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kArgs = "LARKSPINDLE_FULL_DISK_ARGS";      // the command line, its words split by \x1f
constexpr const char* kFolder = "LARKSPINDLE_FULL_DISK_FOLDER";  // whose files the disk holds
constexpr const char* kRoom = "LARKSPINDLE_FULL_DISK_ROOM";      // bytes left to grow into
// When set: the room left once the run has written its rows and edges, before its manifest and
// its full-text rebuild.
constexpr const char* kRoomAtLastStep = "LARKSPINDLE_FULL_DISK_ROOM_AT_LAST_STEP";
constexpr std::int64_t kPlenty = std::int64_t{1} << 40;
// Enough for the manifest's rows and the records, not for a rebuilt full-text index.
constexpr std::int64_t kRoomLeft = 256 * 1024;

// One command, run as a child of the test below, on the disk its environment describes.
TEST(CliFullDiskChild, Command) {
  const char* words = std::getenv(kArgs);
  if (words == nullptr) GTEST_SKIP() << "runs only as a child of the full-disk test";
  const fs::path folder = std::getenv(kFolder);
  FullDisk disk(folder, std::stoll(std::getenv(kRoom)));
  if (const char* at_last_step = std::getenv(kRoomAtLastStep)) {
    const std::int64_t room = std::stoll(at_last_step);
    pipeline::set_test_point_hook([folder, room](std::string_view point) {
      if (point != "before-manifest-write") return;
      // What the run's write-ahead log already holds would be room to write into: the disk fills
      // up once it is emptied, as it is after a failed write.
      auto conn = db::Connection::open((folder / "larkspindle.db").string(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(conn && (*conn)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
      FullDisk::set_room(room);
    });
  }
  std::vector<std::string> argv{"larkspindle"};
  std::istringstream split(words);
  for (std::string word; std::getline(split, word, '\x1f');) argv.push_back(word);
  std::fflush(stdout);
  const int status = cli::run_main(argv);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);  // as the program ends, nothing closed on the way
}

ProcessResult on_full_disk(const TempDir& dir, const std::vector<std::string>& args, std::int64_t room,
                           std::optional<std::int64_t> room_at_last_step = std::nullopt, std::string_view input = {}) {
  std::string words;
  for (const auto& arg : args) words += (words.empty() ? "" : "\x1f") + arg;
  std::error_code ec;
  std::vector<std::string> argv = {"env", fmt::format("{}={}", kArgs, words),
                                   fmt::format("{}={}", kFolder, dir.path().string()),
                                   fmt::format("{}={}", kRoom, room), "NO_COLOR=1"};
  if (room_at_last_step) argv.push_back(fmt::format("{}={}", kRoomAtLastStep, *room_at_last_step));
  argv.push_back(fs::read_symlink("/proc/self/exe", ec).string());
  argv.push_back("--gtest_filter=CliFullDiskChild.Command");
  argv.push_back("--gtest_brief=1");
  // The child runs in the folder, as a user's command would.
  return run_shell("cd " + shell_quote(dir.path().string()) + " && " + [&] {
    std::string line;
    for (const auto& word : argv) line += shell_quote(word) + " ";
    return line;
  }() + (input.empty() ? "" : "< " + shell_quote(dir.write("input.jsonl", input).string())));
}

// `count` Python files named `prefix`_N.py of `functions` documented functions each.
void write_modules(const TempDir& dir, std::string_view prefix, int count, int functions) {
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int f = 0; f < functions; ++f)
      text += fmt::format(
          "def {0}_fn_{1}_{2}(value):\n    \"\"\"Scales {0} {1} {2} by its own factor.\"\"\"\n"
          "    return value * {2} + {1}\n\n\n",
          prefix, i, f);
    dir.write(fmt::format("tree/{}_{}.py", prefix, i), text);
  }
}

std::string sql(const fs::path& db, const std::string& query) {
  return run_process({"sqlite3", db.string(), query}).out;
}

const std::string kMcpSession = larkspindle::testing::mcp_tool_calls(
    {{"search_functions", {{"query", "base_fn_3_7"}}}, {"health_check", json::object()}});
TEST(CliFullDisk, AnIncrementalRunThatFillsTheDiskAtItsRebuildLeavesReadersTheLastCommit) {
  const TempDir dir;
  write_modules(dir, "base", 40, 30);
  ASSERT_EQ(run_cli(dir.path(), {"scan", "tree", "--skip-embeddings"}).status, 0);
  ASSERT_EQ(run_cli(dir.path(), {"context", "add", "-t", "kept", "-c", "a note kept through it all"}).status, 0);
  write_modules(dir, "added", 40, 30);
  const fs::path db = dir.path() / "larkspindle.db";

  const auto run = on_full_disk(dir, {"scan", "tree", "--incremental", "--skip-embeddings"}, kPlenty, kRoomLeft);
  EXPECT_THAT(run.err, HasSubstr("FTS5 rebuild failed: Database error: database or disk is full")) << run.out;
  ASSERT_EQ(sql(db, "SELECT count(*) FROM metadata WHERE key = 'bulk_load_in_progress'"), "1\n");
  ASSERT_EQ(sql(db, "SELECT count(*) FROM files"), "80\n") << "the run's rows are committed";
  ASSERT_EQ(sql(db, "SELECT count(*) FROM scan_manifest"), "80\n") << "the rebuild was the step that failed";

  // Each answers from what is stored, though the full-text index cannot be rebuilt on the full disk.
  const struct {
    std::string_view name;
    std::vector<std::string> args;
    std::string answer;  // a part of its standard output
  } readers[] = {
      {"search-function", {"search-function", "base_fn_3_7"}, "base_fn_3_7 (function)"},
      {"status", {"status"}, "Total files: 80"},
      {"context list", {"context", "list"}, "kept — a note kept through it all"},
      {"doctor", {"doctor"}, "✅  Database                  Open OK — "},
      {"mcp", {"-d", "larkspindle.db", "mcp"}, R"(\"name\":\"base_fn_3_7\")"},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    const auto read = on_full_disk(dir, reader.args, kRoomLeft, std::nullopt,
                                   reader.name == "mcp" ? std::string_view(kMcpSession) : std::string_view());
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_THAT(read.out, HasSubstr(reader.answer)) << read.err;
    EXPECT_THAT(read.err, HasSubstr("Could not rebuild the full-text index (database or disk is full)"));
  }

  // With room, the next run repairs the index: it equals a fresh scan of the tree.
  const auto next = run_cli(dir.path(), {"scan", "tree", "--incremental", "--skip-embeddings"});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(sql(db, "SELECT count(*) FROM metadata WHERE key = 'bulk_load_in_progress'"), "0\n");
  ASSERT_EQ(run_cli(dir.path(), {"-d", "fresh.db", "scan", "tree", "--skip-embeddings"}).status, 0);
  EXPECT_EQ(first_difference(canonical_dump(db), canonical_dump(dir.path() / "fresh.db")), "");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM context_notes"), "1\n");
}

}  // namespace
}  // namespace larkspindle::testing
