#include "core/pipeline/run_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

Result<RunLock> lock_of(const fs::path& db) { return RunLock::acquire(db.string()); }

// A second holder, in this process or any, waits for the first and says so once; spellings of one
// file meet at one lock; a database that is no plain file locks nothing.
TEST(RunLock, ASecondRunWaitsForTheFirstUnderAnySpelling) {
  TempDir dir;
  const fs::path db = dir.write("index.db", "");
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(db, dir.path() / "link.db");
  EXPECT_EQ(RunLock::path_for((dir.path() / "sub/../index.db").string()), db.string() + ".indexing.lock");
  EXPECT_EQ(RunLock::path_for((dir.path() / "link.db").string()), RunLock::path_for(db.string()));

  std::optional<RunLock> first;
  {
    auto taken = lock_of(db);
    ASSERT_TRUE(taken) << taken.error().message();
    first.emplace(std::move(*taken));
  }
  const std::string other_process = "flock --nonblock " + db.string() + ".indexing.lock true";
  EXPECT_EQ(testing::run_shell(other_process).status, 1) << "another process must not get it while held";
  LogCapture log;
  std::atomic<bool> second_holds = false;
  std::thread second([&] {
    auto taken = lock_of(dir.path() / "link.db");
    ASSERT_TRUE(taken) << taken.error().message();
    second_holds = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!log.contains("waiting") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(log.contains("Another indexing run is writing " + (dir.path() / "link.db").string() +
                           "; waiting for it to finish"))
      << log.text();
  EXPECT_FALSE(second_holds);
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds);

  EXPECT_EQ(testing::run_shell(other_process).status, 0) << "free once both holders are gone";

  for (const char* no_file : {":memory:", "file:x.db?mode=memory"}) {
    auto none = RunLock::acquire(no_file);
    EXPECT_TRUE(none) << no_file;
  }
}

// The lock file goes only while no run holds it, and a run that waited on the removed file takes
// the one at the path instead, so that a later run still waits for it.
TEST(RunLock, TheLockFileIsRemovedOnlyWhenFreeAndAWaitingRunMovesToTheNewOne) {
  TempDir dir;
  const fs::path db = dir.write("index.db", "");
  const std::string lock_file = db.string() + ".indexing.lock";
  EXPECT_EQ(RunLock::remove_file(db.string()), true);  // none there
  {
    auto held = lock_of(db);
    ASSERT_TRUE(held);
    EXPECT_EQ(RunLock::remove_file(db.string()), false);
    EXPECT_TRUE(fs::exists(lock_file));
  }
  EXPECT_EQ(RunLock::remove_file(db.string()), true);
  EXPECT_FALSE(fs::exists(lock_file));

  // A remover holding the file while a run waits on it, then unlinking it.
  std::optional<RunLock> remover;
  {
    auto taken = lock_of(db);
    ASSERT_TRUE(taken);
    remover.emplace(std::move(*taken));
  }
  LogCapture log;
  std::atomic<bool> waiting_run_holds = false;
  std::optional<RunLock> waiting;
  std::thread run([&] {
    auto taken = lock_of(db);
    ASSERT_TRUE(taken) << taken.error().message();
    waiting.emplace(std::move(*taken));
    waiting_run_holds = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!log.contains("waiting") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove(lock_file);
  remover.reset();
  run.join();
  ASSERT_TRUE(waiting_run_holds);
  EXPECT_EQ(testing::run_shell("flock --nonblock " + lock_file + " true").status, 1)
      << "the waiting run holds the file at the path";
}

}  // namespace
}  // namespace larkspindle::pipeline
