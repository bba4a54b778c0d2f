/*
 * Checks which file events count as relevant, then runs a live watcher over temporary trees and
 * looks at what it reports. The live tests follow one path: the test thread edits files, the
 * watcher re-runs the pipeline on its own thread, its callback records the rerun under a mutex,
 * and the test thread collects the records after a fixed wait. The waits are real time, so they
 * belong to what is being tested. The watch's final result can be read only after stopping and
 * joining its thread.
 */
#include "core/pipeline/code_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = FileEvent::Kind;

TEST(CodeWatcherRelevance, Table) {
  struct Case {
    Kind kind;
    const char* path;
    bool relevant;
  };
  // The rows come in contrasting pairs. The path src/a.py counts when modified but not when merely
  // accessed, so the kind alone can rule an event out. The extension matches in any case, as A.PY
  // shows, unlike folder names.
  const Case cases[] = {
      {Kind::modify, "src/a.py", true},
      {Kind::create, "src/A.PY", true},
      {Kind::remove, "lib/util.rs", true},
      {Kind::access, "src/a.py", false},
      {Kind::modify, "node_modules/x/index.js", false},
      {Kind::modify, "src/.git/config.py", false},
      {Kind::modify, "Build/a.py", true},  // folder names compare case-sensitively
      {Kind::modify, "src/a.py~", false},
      {Kind::modify, "src/.a.py.swp", false},
      {Kind::modify, "src/a.tmp", false},
      {Kind::modify, "src/notes.unknownext", false},
      {Kind::modify, "src/.py", false},  // a leading dot is no extension
      {Kind::modify, "Makefile", true},
      {Kind::create, "go.work", true},  // project manifests, of any type
      {Kind::remove, "web/App.csproj", true},
  };
  for (const Case& c : cases) EXPECT_EQ(event_is_relevant(FileEvent{c.kind, {c.path}}), c.relevant) << c.path;
  // An event without paths is irrelevant, and with several paths one relevant path is enough: b.go
  // carries the event although a.swp would be ignored.
  EXPECT_FALSE(event_is_relevant(FileEvent{Kind::modify, {}}));
  EXPECT_TRUE(event_is_relevant(FileEvent{Kind::modify, {"a.swp", "b.go"}}));
}

// A watcher over a tree on its own thread, counting re-runs and when they ended.
class RunningWatcher {
 public:
  explicit RunningWatcher(const fs::path& root, const fs::path& database) {
    PipelineConfig config;
    config.database_config.path = database.string();
    config.incremental = true;
    auto pipeline = CodebasePipeline::create(config);
    EXPECT_TRUE(pipeline);
    watcher_.root = root;
    watcher_.pipeline = std::make_shared<const CodebasePipeline>(std::move(*pipeline));
    // The tree is indexed before the watch begins and outside the callback, so this first run
    // never appears among the recorded reruns.
    EXPECT_TRUE(watcher_.pipeline->analyze_directory(root));
    thread_ = std::jthread([this](std::stop_token stop) {
      outcome_ = watcher_.run(
          [this](const PipelineResult& result) {
            std::lock_guard lock(mutex_);
            runs_.push_back({Clock::now(), result.files_parsed});
          },
          stop);
    });
    // A change made before the watches exist could go unnoticed, and nothing signals that they do,
    // hence the fixed pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // watches in place
  }

  struct Rerun {
    Clock::time_point at;
    std::uint64_t parsed;
  };

  // Sleeps without holding the mutex, so the callback can record meanwhile. Taking the list also
  // empties it, so a later call sees only reruns recorded since this one.
  std::vector<Rerun> runs_after(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    std::lock_guard lock(mutex_);
    return std::exchange(runs_, {});
  }

  // Callable once, since a joined thread cannot be joined again. If the watch already ended with
  // an error, the join just collects it.
  Result<void> stop() {
    thread_.request_stop();
    thread_.join();
    return outcome_;
  }

 private:
  CodeWatcher watcher_;
  std::mutex mutex_;
  std::vector<Rerun> runs_;
  // Written by the watcher thread without the mutex; the join in stop() is what makes reading it
  // sound.
  Result<void> outcome_;
  // Declared last so that it is destroyed first: its destructor requests a stop and joins while
  // the members the thread uses still exist.
  std::jthread thread_;
};

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller's next step.
void write(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::trunc) << text; }

TEST(CodeWatcher, EditorSavesTriggerOneRerunAfterTheBurst) {
  testing::TempDir dir;
  // The root sits below a folder named like an ignored one: only names below the root count.
  const fs::path root = dir.path() / "build/proj";
  fs::create_directories(root / "src");
  write(root / "src/a.py", "def a():\n    return 1\n");
  RunningWatcher watcher(root, dir.path() / "w.db");

  // vim-style: swap file, write a temporary file, rename it over the original, drop the swap.
  const auto burst_end = [&] {
    write(root / "src/.a.py.swp", "swap");
    write(root / "src/a.py.tmp", "def a():\n    return 2\n");
    fs::rename(root / "src/a.py.tmp", root / "src/a.py");
    // Shorter than the 400 ms of quiet expected below, so the writes on both sides of the pause
    // must still merge into one rerun.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    write(root / "src/b.py", "def b():\n    return a()\n");
    fs::remove(root / "src/.a.py.swp");
    return Clock::now();
  }();
  const auto runs = watcher.runs_after(std::chrono::milliseconds(1000));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].parsed, 2u);
  // The recorded time is taken when the rerun has finished, so both bounds cover the quiet period
  // plus the run itself.
  EXPECT_GE(runs[0].at - burst_end, std::chrono::milliseconds(400));
  EXPECT_LT(runs[0].at - burst_end, std::chrono::milliseconds(1000));

  // Temporary files alone and new folders: a folder appearing with a file gets watched.
  write(root / "src/c.py.swp", "x");
  EXPECT_TRUE(watcher.runs_after(std::chrono::milliseconds(600)).empty());
  fs::create_directories(root / "src/pkg/deep");
  write(root / "src/pkg/deep/d.py", "def d():\n    pass\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  write(root / "src/pkg/deep/d.py", "def d():\n    return 4\n");
  // The two writes of d.py, 100 ms apart, also count as a single burst.
  EXPECT_EQ(watcher.runs_after(std::chrono::milliseconds(800)).size(), 1u);
  EXPECT_TRUE(watcher.stop());
}

TEST(CodeWatcher, GitCheckoutOfAnotherBranchTriggersOneRerun) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "repo";
  fs::create_directories(root);
  // The ASSERT inside leaves only the lambda, not the test. A second git command chained within
  // args needs its own -c options, as those given here reach only the first.
  const auto git = [&](const std::string& args) {
    ASSERT_EQ(testing::run_shell("cd '" + root.string() + "' && git -c user.name=t -c user.email=t@t " + args +
                                 " >/dev/null 2>&1")
                  .status,
              0)
        << args;
  };
  git("init -q -b main .");
  for (int i = 0; i < 20; ++i) write(root / fmt::format("m{}.py", i), fmt::format("def m{}():\n    pass\n", i));
  git("add -A && git -c user.name=t -c user.email=t@t commit -qm one");
  git("checkout -q -b other");
  for (int i = 0; i < 20; ++i) write(root / fmt::format("m{}.py", i), fmt::format("def o{}():\n    return {}\n", i, i));
  fs::create_directories(root / "lib");
  write(root / "lib/extra.go", "package lib\n\nfunc Extra() {}\n");
  git("add -A && git -c user.name=t -c user.email=t@t commit -qm two");
  git("checkout -q main");
  // Started once both branches are committed and main is checked out, so the only change it sees
  // is the checkout that follows.
  RunningWatcher watcher(root, dir.path() / "w.db");
  git("checkout -q other");
  const auto runs = watcher.runs_after(std::chrono::milliseconds(1300));
  ASSERT_EQ(runs.size(), 1u);
  // The 20 m*.py files differ between the branches and lib/extra.go exists only on the other one:
  // 20 + 1 = 21.
  EXPECT_EQ(runs[0].parsed, 21u);
  EXPECT_TRUE(watcher.stop());
}

// A database removed under the watch (`git clean -fdx`, `git stash -u`) or replaced by another
// file: the next change ends the watch with an error naming it, before anything is written to the
// file nothing reads any more.
TEST(CodeWatcher, ADatabaseRemovedOrReplacedEndsTheWatchAtTheNextChange) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    testing::TempDir dir;
    const fs::path root = dir.path() / "src";
    fs::create_directories(root);
    write(root / "a.py", "def a():\n    return 1\n");
    const fs::path db = dir.path() / "w.db";
    RunningWatcher watcher(root, db);
    if (replaced) {
      // The copy has the same bytes, so after the rename only the file's identity tells it from
      // the database the watcher opened.
      fs::copy_file(db, dir.path() / "copy.db");
      fs::rename(dir.path() / "copy.db", db);
    } else {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    }
    write(root / "a.py", "def a():\n    return 2\n");
    EXPECT_TRUE(watcher.runs_after(std::chrono::milliseconds(1000)).empty());
    const auto outcome = watcher.stop();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "File watcher error: the database " + db.string() + " was removed or replaced: watching stopped");
  }
}

TEST(CodeWatcher, RootThatCannotBeWatched) {
  CodeWatcher watcher;
  watcher.root = "/no/such/folder";
  std::stop_source stop;
  // Runs on the test's own thread and returns without a stop request; the empty callback is fine
  // because no rerun is ever reached.
  const auto outcome = watcher.run({}, stop.get_token());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "File watcher error: failed to watch /no/such/folder: No such file or directory");
}

}  // namespace
}  // namespace larkspindle::pipeline
