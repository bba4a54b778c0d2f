// The cache-stats and perf-stats commands: diagnostics printed on standard output.
#pragma once

#include "core/utils/performance.hpp"

namespace larkspindle::cli::commands {

namespace cache {
// A fixed description of the caches the program keeps; measures nothing.
void stats();
}  // namespace cache

namespace performance {
// A short self-check: processors, resident memory, a timed CPU warm-up loop, then the profiler
// table and the timer and memory report.
void stats();

// The monitor's report as perf-stats prints it. The monitor's peak covers its checkpoints only, and
// the figure read for "Current" after the last one may be higher: the peak shown is at least that.
utils::CombinedReport self_check_report(const utils::PerformanceMonitor& monitor);

// The processors this process may run on (what `nproc` prints), at least 1.
unsigned usable_processors();
}  // namespace performance

}  // namespace larkspindle::cli::commands
