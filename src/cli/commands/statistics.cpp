/*
 * Prints the two diagnostic pages on standard output. The cache page is fixed text; the
 * performance page measures as it prints. There, one monitor takes a checkpoint after each stage
 * and one profiler collects the timed warm-up loop, so both reports are printed last, once the
 * stages they describe have ended.
 */
#include "cli/commands/statistics.hpp"

#include <fmt/core.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "cli/commands/console.hpp"
#include "core/utils/performance.hpp"

namespace larkspindle::cli::commands {

namespace cache {

void stats() {
  fmt::print(
      "{}"
      "\nEmbedding cache (SQLite `embedding_cache` table):\n"
      "  Storage:       persistent (lives in the .db file)\n"
      "  Keyed by:      XXH3 of the entity text\n"
      "  Eviction:      none (grows unbounded; prune with `larkspindle clean`)\n"
      "\nIn-process caches (process-lifetime only):\n"
      "  Parser cache:  LRU cache, least recently used entries evicted — one tree-sitter `Language` handle per "
      "grammar\n"
      "  Embedding model: one shared inference plan, run by concurrent callers at once\n"
      "\nNote: in-process cache counters reset on each command invocation.\n",
      title_block("Cache Statistics"));
  std::fflush(stdout);
}

}  // namespace cache

namespace performance {

namespace {

// The loop's result is handed to an empty assembly block, so the compiler must compute every step.
void cpu_warmup() {
  std::uint64_t accumulator = 0x123456789ABCDEF0ULL;
  // Each step needs the previous value, so the rounds cannot be reordered or skipped; the unsigned
  // arithmetic wraps on overflow, which is well defined.
  for (std::uint64_t i = 0; i < 10'000'000; ++i) accumulator = std::rotl(accumulator * 31 + i, 7);
  asm volatile("" : : "r"(accumulator) : "memory");
}

}  // namespace

utils::CombinedReport self_check_report(const utils::PerformanceMonitor& monitor) {
  auto report = monitor.report();
  // With checkpoints peaking at 40 MB and a current reading of 42 MB, the report shows 42 MB for
  // both instead of a peak below the current figure.
  report.memory.peak = std::max(report.memory.peak, report.memory.current);
  return report;
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread. The call fails when the kernel's CPU mask is larger than
  // `cpu_set_t`, and the answer then falls back to 1.
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1U : static_cast<unsigned>(count);
}

void stats() {
  fmt::print("{}", title_block("Performance Statistics"));
  utils::PerformanceMonitor monitor("CLI Self-Check");
  utils::PerformanceProfiler profiler;

  fmt::print("\nSystem Resources:\n  CPU cores: {}\n", usable_processors());
  const std::uint64_t resident = utils::resident_memory_bytes();
  // Zero stands for "could not be read", since a running process has some resident memory.
  if (resident == 0) {
    fmt::print("  Current memory usage: (unavailable on this platform)\n");
  } else {
    fmt::print("  Current memory usage: {}\n", utils::format_bytes(resident));
  }
  monitor.checkpoint("system-info");

  {
    // The inner block destroys the timer before `profiler.report()` is read below; without it the
    // timer would still be running at that point.
    const utils::ScopedTimer timer("cpu_warmup", &profiler);
    cpu_warmup();
  }
  monitor.checkpoint("CPU warm-up benchmark");

  fmt::print("\nProfiler Report:\n{}\n", profiler.report().to_text());
  fmt::print("\n{}\n", self_check_report(monitor).to_text());
  std::fflush(stdout);
}

}  // namespace performance

}  // namespace larkspindle::cli::commands
