// cache-stats and perf-stats, run as the built program.
#include "cli/commands/statistics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "cli/commands/golden_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::StartsWith;

// The same text in any folder, with or without a database there.
TEST(CacheStatsCommandTest, FixedText) {
  // The file bears the default database name but holds plain text, so a command that tried to read
  // it as a database could hardly give the same output as in the other folder.
  const TempDir dir;
  dir.write("larkspindle.db", "not a database");
  for (const fs::path& cwd : {dir.path(), fs::path("/")}) {
    const auto r = run_cli(cwd, {"cache-stats"});
    EXPECT_EQ(r.status, 0);
    expect_golden("cache_stats", r, "{none}");
  }
}

// The report starts with text that can be predicted and is compared exactly; times and sizes
// differ from run to run, so the remainder is matched by its form.
TEST(PerfStatsCommandTest, SelfCheckReport) {
  const TempDir dir;
  const auto r = run_cli(dir.path(), {"perf-stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kBanner);
  // The output of nproc ends with a newline, which also closes the "CPU cores" line of the
  // expected head.
  const auto nproc = run_process({"nproc"});
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "═";
  const std::string head =
      "\n" + rule + "\n Performance Statistics\n" + rule + "\n\nSystem Resources:\n  CPU cores: " + nproc.out;
  EXPECT_THAT(r.out, StartsWith(head));

  const std::string seconds = R"(\d+\.\d{3})";
  // The parentheses keep the alternatives for the unit together when this piece is pasted into the
  // longer pattern.
  const std::string size = R"(\d+\.\d\d (B|KB|MB|GB|TB))";
  // A count in braces binds to the single character before it: "-{80}" is a rule of 80 dashes, and
  // " {20}" is twenty blanks after the name, not the name twenty times.
  const std::regex rest("  Current memory usage: " + size +
                        "\n\nProfiler Report:\nPerformance Profile Report:\n"
                        "  Function                            Calls        Total          Avg          Max\n"
                        "  -{80}\n"
                        "  cpu_warmup {20}          1 +" +
                        seconds + "s +" + seconds + "s +" + seconds +
                        "s\n"
                        "\n\nPerformance Report: CLI Self-Check\n"
                        "  Total Time: " +
                        seconds +
                        "s\n"
                        "  Checkpoints:\n"
                        "    system-info: " +
                        seconds + "s \\(\\+" + seconds +
                        "s\\)\n"
                        "    CPU warm-up benchmark: " +
                        seconds + "s \\(\\+" + seconds +
                        "s\\)\n"
                        "\n\nMemory Usage Report:\n"
                        "  Initial: " +
                        size + "\n  Current: " + size + "\n  Peak: " + size + "\n  Delta: [+-]" + size +
                        "\n"
                        "  Checkpoints:\n"
                        "    system-info: " +
                        size + "\n    CPU warm-up benchmark: " + size + "\n\n");
  // regex_match has to consume the whole remainder, so extra text after the last checkpoint also
  // fails.
  EXPECT_TRUE(std::regex_match(r.out.substr(head.size()), rest)) << r.out.substr(head.size());
}

// Memory that grows after the last checkpoint: the peak printed is not below the current figure.
TEST(PerfStatsCommandTest, PeakShownIsNeverBelowCurrent) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::vector<std::uint64_t> readings;  // initial, checkpoint, report
    std::uint64_t peak;
  };
  // With 2, 3 and 4 MiB the highest reading comes with the report itself, so the peak has to rise
  // from 3 to 4. With 2, 5 and 4 the checkpoint's 5 has to survive a lower current figure.
  for (const auto& c :
       std::vector<Case>{{{2 * kMiB, 3 * kMiB, 4 * kMiB}, 4 * kMiB}, {{2 * kMiB, 5 * kMiB, 4 * kMiB}, 5 * kMiB}}) {
    // The counter is shared through a pointer, so copies of the callable advance the same
    // position.
    auto next = std::make_shared<std::size_t>(0);
    // The index is capped at 2, so further readings repeat the last value instead of running past
    // the vector's end.
    utils::PerformanceMonitor monitor("m", [&c, next] { return c.readings[std::min((*next)++, std::size_t{2})]; });
    monitor.checkpoint("work");
    const auto report = cli::commands::performance::self_check_report(monitor);
    EXPECT_EQ(report.memory.current, 4 * kMiB);
    EXPECT_EQ(report.memory.peak, c.peak);
  }
}

}  // namespace
}  // namespace larkspindle::testing
