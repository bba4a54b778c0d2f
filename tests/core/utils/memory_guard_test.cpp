/*
 * Drives MemoryGuard with made-up memory figures, then compares the real readers with the system's
 * own numbers. A FakeMemory hands the guard a source function and keeps the figures behind it, so
 * a test can change them or count queries after the guard exists. Pressure checks look at memory
 * on every fifth call while critical checks look each time, so the number and order of calls
 * matter in these tests. The fixture silences the process-wide log sinks around each of its tests,
 * and those that check messages open a LogCapture.
 */
#include "core/utils/memory_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "support/test_support.hpp"

namespace larkspindle::utils {
namespace {

using testing::LogCapture;
using testing::run_process;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Memory figures the test sets, and how often a guard asked for them.
class FakeMemory {
 public:
  MemorySource source() {
    // The lambda holds its own reference to the state, so the source sees later set calls and
    // stays valid even if the guard outlives this FakeMemory.
    return [state = state_] {
      ++state->queries;
      return state->figures;
    };
  }
  // The total stays at 32 GiB whatever is available, so these figures alone would put an adaptive
  // guard on its highest level.
  void set_available_mb(std::uint64_t mb) { state_->figures = MemoryFigures{32768 * kMiB, mb * kMiB}; }
  // Everything counts as available, so a test of the levels depends on the total alone.
  void set_total_mb(std::uint64_t mb) { state_->figures = MemoryFigures{mb * kMiB, mb * kMiB}; }
  void set(std::optional<MemoryFigures> figures) { state_->figures = figures; }
  int queries() const { return state_->queries; }

 private:
  // Shared between the FakeMemory and each source made from it. The counter is atomic but the
  // figures are not, so set the figures before starting threads that query a guard.
  struct State {
    std::optional<MemoryFigures> figures;
    std::atomic<int> queries{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The guard logs each low-memory answer; these tests provoke many, so standard error is kept out.
class MemoryGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A logger created while a LogCapture is active resets the capture's pattern, so make it first.
    log::get("larkspindle_core::utils::memory_guard");
    // The sink list belongs to the whole process. It is saved before being emptied so that
    // TearDown can give later tests their output back.
    saved_ = log::process_sink()->sinks();
    log::process_sink()->set_sinks({});
  }
  void TearDown() override { log::process_sink()->set_sinks(saved_); }

 private:
  std::vector<std::shared_ptr<spdlog::sinks::sink>> saved_;
};

// The level changes just above 4096, 8192 and 16384 MiB: a total of 4096 still gets a threshold of
// 512, while 4097 gets 1024. The last row shows that the threshold stops growing at 3072.
TEST_F(MemoryGuardTest, AdaptiveLevelsFollowTotalMemory) {
  const struct {
    std::uint64_t total_mb, threshold_mb, hard_stop_mb;
  } cases[] = {
      {1024, 512, 256},   {4096, 512, 256},    {4097, 1024, 512},   {8192, 1024, 512},
      {8193, 2048, 1024}, {16384, 2048, 1024}, {16385, 3072, 1536}, {1 << 20, 3072, 1536},
  };
  for (const auto& c : cases) {
    FakeMemory memory;
    memory.set_total_mb(c.total_mb);
    const auto guard = MemoryGuard::new_adaptive(memory.source());
    EXPECT_EQ(guard.threshold_mb(), c.threshold_mb) << c.total_mb;
    EXPECT_EQ(guard.hard_stop_mb(), c.hard_stop_mb) << c.total_mb;
    EXPECT_EQ(guard.check_every(), 5u);
  }
  // Total memory one byte short of 4097 MiB still counts as 4096.
  FakeMemory memory;
  memory.set(MemoryFigures{4097 * kMiB - 1, 0});
  EXPECT_EQ(MemoryGuard::new_adaptive(memory.source()).threshold_mb(), 512u);
}

TEST_F(MemoryGuardTest, HardStopIsHalfTheThresholdRoundedDown) {
  FakeMemory memory;
  memory.set_available_mb(0);
  // 1001 / 2 is 500 in whole MiB. The same division turns a threshold of 1 into a hard stop of 0.
  EXPECT_EQ(MemoryGuard(1001, memory.source()).hard_stop_mb(), 500u);
  const MemoryGuard tiny(1, memory.source());
  EXPECT_EQ(tiny.hard_stop_mb(), 0u);
  EXPECT_FALSE(tiny.is_critical());  // nothing is below 0 MiB
}

TEST_F(MemoryGuardTest, LevelsAreStrictlyBelow) {
  const struct {
    std::uint64_t available_mb;
    bool pressure, critical;
  } cases[] = {
      {2000, false, false}, {1000, false, false}, {999, true, false},
      {500, true, false},   {499, true, true},    {0, true, true},
  };
  for (const auto& c : cases) {
    FakeMemory memory;
    memory.set_available_mb(c.available_mb);
    // Each row needs a fresh guard: the first pressure call queries memory, but calls two to five
    // on the same guard would answer false without looking.
    const MemoryGuard guard(1000, memory.source());
    EXPECT_EQ(guard.is_under_pressure(), c.pressure) << c.available_mb;
    EXPECT_EQ(guard.is_critical(), c.critical) << c.available_mb;
  }
  // Available memory is counted in whole MiB: 1,048,575 bytes are 0 MiB.
  FakeMemory memory;
  memory.set(MemoryFigures{8192 * kMiB, kMiB - 1});
  // 0 MiB is below the threshold of 1; rounding up to 1 MiB would make this false.
  EXPECT_TRUE(MemoryGuard(1, memory.source()).is_under_pressure());
}

TEST_F(MemoryGuardTest, PressureIsCheckedOnEveryFifthCall) {
  FakeMemory memory;
  memory.set_available_mb(10);
  const MemoryGuard guard(1000, memory.source());
  std::vector<bool> answers;
  for (int call = 1; call <= 11; ++call) {
    answers.push_back(guard.is_under_pressure());
    // Critical checks in between query every time and do not move the count.
    EXPECT_TRUE(guard.is_critical());
    EXPECT_TRUE(guard.is_critical());
  }
  // Calls 1, 6 and 11 query memory and find 10 MiB below 1000. The calls between them answer false
  // although memory is just as low, so false does not mean that memory was checked.
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false, false, true, false, false, false, false, true}));
  // Three pressure calls that query plus two critical checks in each of 11 rounds make 25 queries.
  EXPECT_EQ(memory.queries(), 3 + 2 * 11);
}

TEST_F(MemoryGuardTest, ConcurrentCallersShareTheCount) {
  FakeMemory memory;
  memory.set_available_mb(100000);
  const MemoryGuard guard(1000, memory.source());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&guard] {
      for (int i = 0; i < 500; ++i) EXPECT_FALSE(guard.is_under_pressure());
    });
  }
  for (auto& t : threads) t.join();
  // 4000 calls with one query in five give exactly 800, however the threads interleave. A lost or
  // repeated count could change the number.
  EXPECT_EQ(memory.queries(), 8 * 500 / 5);
}

TEST_F(MemoryGuardTest, LogsEachTrueAnswer) {
  FakeMemory memory;
  memory.set_available_mb(100);
  const MemoryGuard guard(512, memory.source());
  // Starts after the guard is built, so the expected text covers the two checks alone: a warning
  // against the threshold of 512 and an error against its half, 256.
  const LogCapture capture;
  EXPECT_TRUE(guard.is_under_pressure());
  EXPECT_TRUE(guard.is_critical());
  EXPECT_EQ(capture.text(),
            "[warning] larkspindle_core::utils::memory_guard: MemoryGuard: free RAM 100 MB < threshold 512 MB — "
            "throttling\n"
            "[error] larkspindle_core::utils::memory_guard: MemoryGuard CRITICAL: free RAM 100 MB < hard_stop 256 "
            "MB — stopping work\n");
}

// Unknown memory is not low memory: the guard says so once and never throttles.
TEST_F(MemoryGuardTest, UnreadableFiguresAreNotPressure) {
  FakeMemory memory;
  memory.set(std::nullopt);
  const LogCapture capture;
  const auto guard = MemoryGuard::new_adaptive(memory.source());
  // With no total to go by, the guard takes the same threshold as the smallest machines.
  EXPECT_EQ(guard.threshold_mb(), 512u);
  // Twelve rounds make pressure calls 1, 6 and 11 query, and each critical check too, so the
  // source fails many times while the message below appears once.
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(guard.is_under_pressure());
    EXPECT_FALSE(guard.is_critical());
  }
  EXPECT_EQ(capture.text(),
            "[warning] larkspindle_core::utils::memory_guard: MemoryGuard: memory figures cannot be read — not "
            "throttling\n");
  // Figures that come back are used again.
  memory.set_available_mb(10);
  // A critical check queries each time, so it sees the new 10 MiB at once. The next pressure call
  // is the thirteenth and would not look; the sixteenth would.
  EXPECT_TRUE(guard.is_critical());
}

TEST(ReadMeminfoTest, TakesAvailableNotFree) {
  TempDir dir;
  // MemFree is far smaller than MemAvailable here, so reading the wrong line cannot pass. The
  // file's figures are in kB, which the reader multiplies by 1024.
  const auto file = dir.write("meminfo",
                              "MemTotal:       24682084 kB\n"
                              "MemFree:          868160 kB\n"
                              "MemAvailable:   14231864 kB\n"
                              "Buffers:           1000 kB\n");
  const auto figures = read_meminfo(file);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->total_bytes, 24682084ULL * 1024);
  EXPECT_EQ(figures->available_bytes, 14231864ULL * 1024);

  // Kernels older than 3.14 have no MemAvailable; a missing figure is unknown, not zero.
  EXPECT_FALSE(read_meminfo(dir.write("old", "MemTotal: 1000 kB\nMemFree: 10 kB\n")));
  // A figure that is present but not a number makes the whole result empty, even though the other
  // line is valid.
  EXPECT_FALSE(read_meminfo(dir.write("bad", "MemTotal: lots\nMemAvailable: 10 kB\n")));
  EXPECT_FALSE(read_meminfo(dir.path() / "missing"));
}

// `free -m` prints "Mem: total used free shared buff/cache available" in MiB.
TEST(FreeRamTest, AgreesWithFreeAvailableColumn) {
  const auto r = run_process({"free", "-m"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string label;
    std::uint64_t used, free, shared, cache;
    // The header and the swap row carry other first words and are skipped. The columns before the
    // last are read just to reach `available`.
    if (fields >> label && label == "Mem:") fields >> total >> used >> free >> shared >> cache >> available;
  }
  ASSERT_GT(available, 0u) << r.out;
  const auto ours = free_ram_mb();
  ASSERT_TRUE(ours);
  // The two readings are taken at different moments and available memory moves, hence 16 MiB of
  // slack. The total is steady, so the next check allows just 1 MiB for rounding.
  EXPECT_NEAR(static_cast<double>(*ours), static_cast<double>(available), 16.0);
  EXPECT_NEAR(static_cast<double>(to_mib(system_memory()->total_bytes)), static_cast<double>(total), 1.0);
}

}  // namespace
}  // namespace larkspindle::utils
