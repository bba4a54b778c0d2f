// watch, run as the built program in the background: the header, the initial run, a re-run after
// an edit, and the interrupt signal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "cli/cli_run.hpp"
#include "cli/commands/scan.hpp"
#include "core/utils/memory_guard.hpp"
#include "support/damaged_index.hpp"
#include "support/model_cache.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The program running in `cwd` with its output going to files there; killed if still running
// at the end.
class RunningCli {
 public:
  RunningCli(const fs::path& cwd, std::vector<std::string> args) : out_(cwd / "out.txt"), err_(cwd / "err.txt") {
    args.insert(args.begin(), program_path().string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~RunningCli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunningCli(const RunningCli&) = delete;
  RunningCli& operator=(const RunningCli&) = delete;

  std::string out() const { return fs::exists(out_) ? read_file(out_) : ""; }
  std::string err() const { return fs::exists(err_) ? read_file(err_) : ""; }

  // Waits until standard output holds `text`, at most `limit`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = 5s) const {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return out().find(text) != std::string::npos;
  }

  // Waits for the program to end by itself, at most `limit`; its exit status, or none while it runs.
  std::optional<int> ended(std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; pid_ > 0;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Sends the interrupt signal and returns the exit status (128 + signal when killed by one).
  int interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

void write_tree(const fs::path& root) {
  const auto sources = source_dir() / "tests/fixtures/extract/languages";
  fs::create_directories(root);
  for (const char* name : {"inventory.py", "queue.rs", "cart.js"}) fs::copy_file(sources / name, root / name);
}

constexpr std::string_view kPrompt = "   Watching for changes… press Ctrl-C to stop.\n\n";

TEST(CliWatchTest, AnEditGivesTheRerunLineAndInterruptEndsWithStatusZero) {
  const TempDir dir;
  write_tree(dir.path() / "src");
  RunningCli watch(dir.path(), {"watch", "src", "--debounce-ms", "50"});
  ASSERT_TRUE(watch.wait_for(kPrompt)) << watch.out() << watch.err();
  EXPECT_TRUE(std::regex_search(
      watch.out(), std::regex("\n👁  Larkspindle Watch\n   Path      : src\n   Database  : larkspindle\\.db\n"
                              "   Embeddings: structural only\n   Debounce  : 50 ms\n\n"
                              "✅ Initial scan: 3 files \\(3 parsed, 0 unchanged, 0 removed\\); this run extracted "
                              "[1-9]\\d* entities, [1-9]\\d* relationships\n")))
      << watch.out();

  // The watch is set up on the watcher's own thread; edit until a re-run shows it saw one.
  const auto file = dir.path() / "src/queue.rs";
  const std::string original = read_file(file);
  bool rerun = false;
  for (int edit = 0; edit < 10 && !rerun; ++edit) {
    dir.write("src/queue.rs", original + "\nfn added_" + std::to_string(edit) + "() {}\n");
    rerun = watch.wait_for("🔄 Updated: ", 1s);
  }
  ASSERT_TRUE(rerun) << watch.out() << watch.err();
  ASSERT_TRUE(watch.wait_for(")\n"));
  EXPECT_TRUE(std::regex_search(
      watch.out(),
      std::regex("🔄 Updated: 1 parsed, 2 unchanged, 0 removed; this run extracted [1-9]\\d* entities, [1-9]\\d* "
                 "relationships \\(\\d+\\.\\d\\ds\\)\n")))
      << watch.out();
  // A file removed is counted as such, not hidden among the unchanged.
  fs::remove(dir.path() / "src/cart.js");
  ASSERT_TRUE(watch.wait_for("🔄 Updated: 0 parsed, 2 unchanged, 1 removed; this run extracted 0 entities", 10s))
      << watch.out() << watch.err();

  EXPECT_EQ(watch.interrupt(), 0) << watch.err();
  EXPECT_THAT(watch.out(), EndsWith("\n🛑 Stopping watcher.\n"));
  EXPECT_EQ(run_process({"sqlite3", (dir.path() / "larkspindle.db").string(),
                         "SELECT count(*) > 0 FROM entities WHERE name LIKE 'added_%';"})
                .out,
            "1\n");
}

// The index taken away from under the watch (`git clean -fdx`, `git stash -u`), replaced by another
// file, or found damaged by a re-run: the watch ends at the next change with an error saying so,
// and status 1.
TEST(CliWatchTest, ADatabaseRemovedReplacedOrDamagedEndsTheWatchWithStatusOne) {
  const std::string gone = "Error: File watcher error: the database larkspindle.db was removed or replaced: "
                           "watching stopped\n";
  const struct {
    std::string_view name;
    std::function<void(const fs::path&)> spoil;  // the database, after the watch started
    std::string error;                           // what standard error ends with
  } cases[] = {
      {"removed",
       [](const fs::path& db) {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
       },
       gone},
      {"replaced",
       [](const fs::path& db) {
         fs::copy_file(db, db.string() + ".copy");
         fs::rename(db.string() + ".copy", db);
       },
       gone},
      {"damaged", nullptr, "Error: Database error: database disk image is malformed\n" + kDamagedDatabaseWayOut + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_tree(dir.path() / "src");
    const fs::path db = dir.path() / "larkspindle.db";
    if (!c.spoil) {
      ASSERT_EQ(run_cli(dir.path(), {"scan", "src", "--skip-embeddings"}).status, 0);
      ASSERT_NO_FATAL_FAILURE(damage_index(db));
    }
    RunningCli watch(dir.path(), {"watch", "src", "--debounce-ms", "50"});
    ASSERT_TRUE(watch.wait_for(kPrompt)) << watch.out() << watch.err();
    if (c.spoil) c.spoil(db);
    // The watch is set up on the watcher's own thread; edit until it ends.
    std::optional<int> status;
    for (int edit = 0; edit < 10 && !status; ++edit) {
      dir.write("src/inventory.py", "def added_" + std::to_string(edit) + "():\n    return 1\n");
      status = watch.ended(1s);
    }
    EXPECT_EQ(status, 1) << watch.out() << watch.err();
    EXPECT_THAT(watch.err(), EndsWith(c.error));
    EXPECT_EQ(watch.out().find("🔄 Updated: "), std::string::npos) << watch.out();
  }
}

// A first scan that fails ends the watch at once with its error and status 1: no re-run could do
// better, and a watch that promised to watch would only wait for the first change to fail again.
// Here the database holds another program's table of the name the manifest has (a damaged file
// the first scan meets ends it alike: ADatabaseRemovedReplacedOrDamagedEndsTheWatchWithStatusOne).
TEST(CliWatchTest, AFirstScanThatFailsEndsTheWatchAtOnce) {
  const TempDir dir;
  write_tree(dir.path() / "src");
  ASSERT_EQ(run_process({"sqlite3", (dir.path() / "larkspindle.db").string(), "CREATE TABLE scan_manifest(a)"}).status,
            0);
  RunningCli watch(dir.path(), {"watch", "src", "--debounce-ms", "50"});
  EXPECT_EQ(watch.ended(20s), 1) << watch.out() << watch.err();
  EXPECT_THAT(watch.err(), EndsWith("Error: Database error: no such column: path\n"));
  EXPECT_THAT(watch.out(), ::testing::Not(HasSubstr("Watching for changes")));
}

TEST(CliWatchTest, EmbedRequestKeepsTheModelResidentAndDefaultDebounceShows) {
  const TempDir dir;
  write_tree(dir.path() / "src");
  const ModelCache cache;
  const ScopedEnv xdg("XDG_CACHE_HOME", cache.root().string());
  const ScopedEnv hub("LARKSPINDLE_HF_BASE_URL", kClosedLoopbackUrl);
  const ScopedEnv mirror("LARKSPINDLE_MODEL_MIRROR_URL", kClosedLoopbackUrl);
  const bool enough_memory = utils::free_ram_mb().value_or(0) >= cli::commands::scan::kInlineEmbeddingMinRamMb;
  RunningCli watch(dir.path(), {"watch", "src", "--embed", "-d", "w.db"});
  ASSERT_TRUE(watch.wait_for(kPrompt)) << watch.out() << watch.err();
  EXPECT_THAT(watch.out(), HasSubstr(std::string("   Database  : w.db\n   Embeddings: ") +
                                     (enough_memory ? "inline (model resident)" : "structural only") +
                                     "\n   Debounce  : 400 ms\n\n"));
  EXPECT_EQ(watch.interrupt(), 0) << watch.err();
  EXPECT_THAT(watch.out(), EndsWith(std::string(kPrompt) + "\n🛑 Stopping watcher.\n"));
  if (!enough_memory) return;
  const auto vectors = run_process(
      {"sqlite3", "-bail", (dir.path() / "w.db").string()},
      ".load " + (program_path().parent_path() / "vec0.so").string() + "\nSELECT count(*) > 0 FROM entity_vectors;\n");
  EXPECT_EQ(vectors.out, "1\n") << vectors.err;
}

TEST(CliWatchTest, InvalidRootFailsBeforeTheHeader) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"watch", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kBanner + "Error: Validation error: Path does not exist: [PATH]\n");
}

}  // namespace
}  // namespace larkspindle::testing
