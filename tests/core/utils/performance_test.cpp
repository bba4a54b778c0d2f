/*
 * Pins down the text and figures of the timing, memory and profiling reports. Reports built from
 * fixed durations and monitors fed by a scripted memory source make the output repeatable, while
 * tests that sleep or read the process's own memory check bounds instead of exact measurements. A
 * PerformanceProfiler gets durations from record or from a ScopedTimer, which records when it goes
 * out of scope, so timers must end and threads be joined before the timings are read.
 */
#include "core/utils/performance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace larkspindle::utils {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Each unit runs up to 1023 of itself and 1024 starts the next, so 1536 bytes are 1.50 KB. TB is
// the last unit and simply grows: the largest 64-bit value is about 2^64 / 2^40 = 16777216 TB.
TEST(FormatBytesTest, StepsUnitsAt1024) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 B"},
      {512, "512.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {kMiB, "1.00 MB"},
      {kMiB * kMiB, "1.00 TB"},
      {kMiB * kMiB * 1024, "1024.00 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(TimerReportTest, CheckpointsShowIncrements) {
  EXPECT_EQ((TimerReport{"scan", {}, 3s}).to_text(), "Performance Report: scan\n  Total Time: 3.000s\n");
  // Checkpoints hold the time since the start, not since the previous one. The report subtracts:
  // `store` at 2.5s after `parse` at 1s shows +1.500s.
  const TimerReport report{"scan", {{"parse", 1s}, {"store", 2500ms}}, 2750ms};
  EXPECT_EQ(report.to_text(),
            "Performance Report: scan\n"
            "  Total Time: 2.750s\n"
            "  Checkpoints:\n"
            "    parse: 1.000s (+1.000s)\n"
            "    store: 2.500s (+1.500s)\n");
}

TEST(PerformanceTimerTest, CheckpointsAreTakenInOrder) {
  PerformanceTimer timer("t");
  timer.checkpoint("a");
  // sleep_for waits at least the time given, so the gap has a firm lower bound but no upper one
  // that a test could rely on.
  std::this_thread::sleep_for(2ms);
  timer.checkpoint("b");
  const auto report = timer.report();
  ASSERT_EQ(report.checkpoints.size(), 2u);
  EXPECT_EQ(report.checkpoints[0].first, "a");
  EXPECT_GE(report.checkpoints[1].second - report.checkpoints[0].second, 2ms);
  EXPECT_GE(report.total, report.checkpoints[1].second);
  EXPECT_EQ(timer.report().checkpoints.size(), 2u);  // reporting leaves the timer as it was
}

// A resident-memory source that plays back fixed readings, then repeats the last one.
ResidentSource readings(std::vector<std::uint64_t> values) {
  // The position lives behind a shared pointer so that copies of the source continue one sequence,
  // and so that the lambda can advance it without being mutable. Pass at least one value, since
  // the last index is taken as size() - 1.
  return [values = std::move(values), next = std::make_shared<std::size_t>(0)] {
    const auto i = std::min(*next, values.size() - 1);
    ++*next;
    return values[i];
  };
}

TEST(MemoryMonitorTest, PeakComesFromCheckpointsOnly) {
  // The readings are used up in order: 2 MiB at construction, 3 at `load`, 1.5 at `free` and 4
  // when the report is made. An extra or missing query anywhere would shift the later figures.
  PerformanceMonitor monitor("m", readings({2 * kMiB, 3 * kMiB, 3 * kMiB / 2, 4 * kMiB}));
  monitor.checkpoint("load");
  monitor.checkpoint("free");
  const auto memory = monitor.report().memory;
  // The 4 MiB read for the report does not raise the peak, so `current` may exceed it.
  EXPECT_EQ(memory.peak, 3 * kMiB);
  EXPECT_EQ(memory.current, 4 * kMiB);  // grew after the last checkpoint
  EXPECT_EQ(memory.to_text(),
            "Memory Usage Report:\n"
            "  Initial: 2.00 MB\n"
            "  Current: 4.00 MB\n"
            "  Peak: 3.00 MB\n"
            "  Delta: +2.00 MB\n"
            "  Checkpoints:\n"
            "    load: 3.00 MB\n"
            "    free: 1.50 MB\n");
}

TEST(MemoryMonitorTest, DeltaSignAndFailedReadings) {
  const auto text = [](std::vector<std::uint64_t> values) {
    return MemoryMonitor(readings(std::move(values))).report().to_text();
  };
  // With no checkpoints the peak is the initial reading, 5 MiB, and the delta is 4 - 5 = -1 MiB.
  EXPECT_EQ(text({5 * kMiB, 4 * kMiB}),
            "Memory Usage Report:\n  Initial: 5.00 MB\n  Current: 4.00 MB\n  Peak: 5.00 MB\n  Delta: -1.00 MB\n");
  // The single value is played back for the report as well, so nothing changes; a zero delta is
  // written with a plus sign.
  EXPECT_EQ(text({1000}),
            "Memory Usage Report:\n  Initial: 1000.00 B\n  Current: 1000.00 B\n  Peak: 1000.00 B\n  Delta: +0.00 B\n");
  // A reading that fails gives 0, so the delta is minus the initial figure.
  const auto failed = MemoryMonitor(readings({1536, 0})).report();
  // The delta is signed: 0 - 1536 must not wrap round as an unsigned subtraction would.
  EXPECT_EQ(failed.delta, -1536);
  EXPECT_NE(failed.to_text().find("  Delta: -1.50 KB\n"), std::string::npos);
}

TEST(CombinedReportTest, TwoEmptyLinesBetweenReports) {
  // The memory figures are initial, current, peak and delta, followed by an empty checkpoint list.
  const CombinedReport report{{"x", {}, 1s}, {1024, 1024, 1024, 0, {}}};
  EXPECT_EQ(report.to_text(),
            "Performance Report: x\n  Total Time: 1.000s\n\n\n"
            "Memory Usage Report:\n  Initial: 1.00 KB\n  Current: 1.00 KB\n  Peak: 1.00 KB\n  Delta: +0.00 B\n");
}

// Resident memory is what the kernel reports as VmRSS, and follows memory the process touches.
TEST(ResidentMemoryTest, AgreesWithProcStatus) {
  const auto vm_rss = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // The kernel gives this figure in kB; stoull skips the leading blanks and stops before the
      // unit.
      if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0ULL;
  };
  // The two readings come one after the other and the process may allocate in between, so up to 1
  // MiB of difference is accepted.
  EXPECT_NEAR(static_cast<double>(resident_memory_bytes()), static_cast<double>(vm_rss()), 1.0 * kMiB);
  const auto before = resident_memory_bytes();
  // Filling with 1 writes to each page, which makes the memory resident; space that is merely
  // reserved would not count.
  std::vector<char> block(32 * kMiB, 1);
  const auto after = resident_memory_bytes();
  // Two of the 32 MiB are left as slack for other memory the process may give back meanwhile.
  EXPECT_GE(after, before + 30 * kMiB);
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(vm_rss()), 1.0 * kMiB);
  // Reads the block after the measurements, so it is still in use while they are taken.
  EXPECT_EQ(block[block.size() / 2], 1);
}

constexpr const char* kProfileHeader =
    "Performance Profile Report:\n"
    "  Function                            Calls        Total          Avg          Max\n"
    "  --------------------------------------------------------------------------------\n";

TEST(PerformanceProfilerTest, RowsKeepTotalsAndExtremes) {
  PerformanceProfiler profiler;
  // With nothing recorded the report is the header alone, without a placeholder row.
  EXPECT_EQ(profiler.report().to_text(), kProfileHeader);
  for (auto d : {2s, 1s, 3s}) profiler.record("parse", d);
  profiler.record("función", 500ms);
  // Names are padded by characters, not bytes: `función` takes 7 columns although it is 8 bytes in
  // UTF-8, so its numbers line up with those of `parse`.
  profiler.record("解析", 250ms);
  const auto timings = profiler.get_all_timings();
  // Looks the entry up by name because the order of get_all_timings is not something this test
  // relies on. The three calls sum to 6s, which over 3 calls gives the average of 2s.
  const auto parse = std::ranges::find(timings, std::string("parse"), &FunctionTiming::name);
  ASSERT_NE(parse, timings.end());
  EXPECT_EQ(parse->calls, 3u);
  EXPECT_EQ(parse->total_time, 6s);
  EXPECT_EQ(parse->avg_time, 2s);
  EXPECT_EQ(parse->min_time, 1s);
  EXPECT_EQ(parse->max_time, 3s);
  // Report rows go from the largest total to the smallest: 6s, 0.5s, 0.25s.
  EXPECT_EQ(profiler.report().to_text(),
            std::string(kProfileHeader) +
                "  parse                                   3       6.000s       2.000s       3.000s\n"
                "  función                                 1       0.500s       0.500s       0.500s\n"
                "  解析                                      1       0.250s       0.250s       0.250s\n");
}

TEST(PerformanceProfilerTest, EqualTotalsKeepTheirOrderAndLongNamesStayWhole) {
  PerformanceProfiler profiler;
  const std::string long_name(40, 'n');
  for (const auto& name : {std::string("b"), std::string("a"), long_name, std::string("c")}) {
    profiler.record(name, name == "c" ? 2s : 1s);
  }
  // `c` has the largest total, 2s, and must come first. The other three tie at 1s and must keep
  // the order in which get_all_timings gives them, whatever that is, so the expected list is built
  // from it.
  std::vector<std::string> expected{"c"};
  for (const auto& t : profiler.get_all_timings()) {
    if (t.name != "c") expected.push_back(t.name);
  }
  std::vector<std::string> order;
  for (const auto& t : profiler.report().timings) order.push_back(t.name);
  EXPECT_EQ(order, expected);
  // Forty characters overrun the name column. The name is kept whole and the calls column follows
  // at its full width, pushing the row to the right.
  EXPECT_NE(profiler.report().to_text().find("  " + long_name + "          1"), std::string::npos);
}

TEST(ScopedTimerTest, RecordsIntoItsProfilerFromManyThreads) {
  PerformanceProfiler profiler;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&profiler] {
      // The timer is the loop body, so it is destroyed and recorded on each pass: 8 threads with
      // 200 passes give the 1600 calls checked below.
      for (int i = 0; i < 200; ++i) ScopedTimer timer("step", &profiler);
    });
  }
  for (auto& t : threads) t.join();
  {
    // The enclosing block ends the timer before the timings are read; without it `slow` would not
    // be recorded yet.
    ScopedTimer slow("slow", &profiler);
    std::this_thread::sleep_for(5ms);
  }
  { ScopedTimer unrecorded("nowhere", nullptr); }
  const auto timings = profiler.get_all_timings();
  // Just `step` and `slow`: a timer given a null profiler leaves no entry.
  ASSERT_EQ(timings.size(), 2u);
  const auto step = std::ranges::find(timings, std::string("step"), &FunctionTiming::name);
  EXPECT_EQ(step->calls, 1600u);
  EXPECT_LE(step->min_time, step->avg_time);
  EXPECT_LE(step->avg_time, step->max_time);
  const auto slow = std::ranges::find(timings, std::string("slow"), &FunctionTiming::name);
  EXPECT_GE(slow->min_time, 5ms);
}

}  // namespace
}  // namespace larkspindle::utils
