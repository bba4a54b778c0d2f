/*
 * Measures elapsed time and resident memory and renders both as text reports. PerformanceTimer and
 * MemoryMonitor collect labelled checkpoints, which PerformanceMonitor records in both under one
 * name. PerformanceProfiler instead sums durations per name; a ScopedTimer feeds it from its
 * destructor, so a scope is counted however it is left. The report methods take a snapshot of the
 * figures, and each to_text formats such a snapshot without touching the live objects.
 */
#include "core/utils/performance.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "core/utils/utf8.hpp"

namespace larkspindle::utils {
namespace {

// Never negative, so sums and reports need not handle a negative duration.
Nanos elapsed_since(PerfClock::time_point start) { return std::max(Nanos{0}, PerfClock::now() - start); }

double seconds(Nanos d) { return std::chrono::duration<double>(d).count(); }

// Left-aligns in `width` characters (Unicode scalar values, as the names are counted); fmt pads by
// display width, which counts East Asian characters twice.
std::string pad_right(const std::string& text, std::size_t width) {
  const std::size_t chars = count_chars(text);
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

}  // namespace

std::uint64_t resident_memory_bytes() {
  // statm: size resident shared text lib data dt, in pages.
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  // An unreadable or malformed file gives 0, which callers cannot tell from a real reading.
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string format_bytes(std::uint64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so larger values just grow: 1536 bytes become "1.50 KB", while 2048 TB
  // stay "2048.00 TB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string TimerReport::to_text() const {
  std::string out = fmt::format("Performance Report: {}\n  Total Time: {:.3f}s\n", name, seconds(total));
  if (checkpoints.empty()) return out;
  out += "  Checkpoints:\n";
  // Checkpoints hold the time since the start, so the step is the difference from the one before:
  // marks at 1.0 s and 1.5 s print the second as "1.500s (+0.500s)".
  Nanos previous{0};
  for (const auto& [label, at] : checkpoints) {
    out += fmt::format("    {}: {:.3f}s (+{:.3f}s)\n", label, seconds(at), seconds(at - previous));
    previous = at;
  }
  return out;
}

std::string MemoryReport::to_text() const {
  // Negated as unsigned, since negating the smallest signed value would overflow. The sign is
  // printed separately because format_bytes takes unsigned sizes.
  const std::uint64_t magnitude =
      delta < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
  std::string out = fmt::format("Memory Usage Report:\n  Initial: {}\n  Current: {}\n  Peak: {}\n  Delta: {}{}\n",
                                format_bytes(initial), format_bytes(current), format_bytes(peak), delta < 0 ? "-" : "+",
                                format_bytes(magnitude));
  if (checkpoints.empty()) return out;
  out += "  Checkpoints:\n";
  for (const auto& [label, bytes] : checkpoints) out += fmt::format("    {}: {}\n", label, format_bytes(bytes));
  return out;
}

std::string ProfilerReport::to_text() const {
  std::string out = "Performance Profile Report:\n";
  out += fmt::format("  {} {:>10} {:>12} {:>12} {:>12}\n", pad_right("Function", 30), "Calls", "Total", "Avg", "Max");
  // 80 is the table's width: columns of 30, 10, 12, 12 and 12 plus four spaces. The rows below use
  // 11 digits and an "s" to fill each 12.
  out += "  " + std::string(80, '-') + "\n";
  for (const auto& t : timings) {
    out += fmt::format("  {} {:>10} {:>11.3f}s {:>11.3f}s {:>11.3f}s\n", pad_right(t.name, 30), t.calls,
                       seconds(t.total_time), seconds(t.avg_time), seconds(t.max_time));
  }
  return out;
}

std::string CombinedReport::to_text() const { return timer.to_text() + "\n\n" + memory.to_text(); }

PerformanceTimer::PerformanceTimer(std::string name) : name_(std::move(name)), start_(PerfClock::now()) {}

// Takes no lock, unlike MemoryMonitor's checkpoint.
void PerformanceTimer::checkpoint(std::string name) {
  checkpoints_.emplace_back(std::move(name), elapsed_since(start_));
}

TimerReport PerformanceTimer::report() const { return {name_, checkpoints_, elapsed_since(start_)}; }

// Members are initialised in the order the class declares them, so source_ must be declared before
// initial_bytes_, and that before peak_bytes_.
MemoryMonitor::MemoryMonitor(ResidentSource source)
    : source_(std::move(source)), initial_bytes_(source_()), peak_bytes_(initial_bytes_) {}

void MemoryMonitor::checkpoint(std::string name) {
  // The source is read before either lock is taken, and the two locks are held one after the
  // other, never together, so they cannot deadlock. Concurrent checkpoints may therefore be stored
  // in another order than they were read.
  const std::uint64_t now = source_();
  {
    std::lock_guard lock(peak_mutex_);
    peak_bytes_ = std::max(peak_bytes_, now);
  }
  std::lock_guard lock(checkpoints_mutex_);
  checkpoints_.emplace_back(std::move(name), now);
}

std::vector<std::pair<std::string, std::uint64_t>> MemoryMonitor::checkpoints() const {
  std::lock_guard lock(checkpoints_mutex_);
  return checkpoints_;
}

MemoryReport MemoryMonitor::report() const {
  MemoryReport r;
  r.initial = initial_bytes_;
  // A fresh reading that is not added to the peak, which covers the first reading and the
  // checkpoints.
  r.current = source_();
  {
    std::lock_guard lock(peak_mutex_);
    r.peak = peak_bytes_;
  }
  r.delta = static_cast<std::int64_t>(r.current) - static_cast<std::int64_t>(r.initial);
  r.checkpoints = checkpoints();
  return r;
}

PerformanceMonitor::PerformanceMonitor(std::string name, ResidentSource source)
    : timer_(std::move(name)), memory_(std::move(source)) {}

void PerformanceMonitor::checkpoint(const std::string& name) {
  timer_.checkpoint(name);
  memory_.checkpoint(name);
}

CombinedReport PerformanceMonitor::report() const { return {timer_.report(), memory_.report()}; }

void PerformanceProfiler::record(const std::string& name, Nanos elapsed) {
  std::lock_guard lock(mutex_);
  // The first duration seeds the minimum and maximum; a minimum starting at zero would stay there.
  // Total and calls start at zero because the lines below add this call as well. Durations of 2 s
  // and then 4 s give total 6, calls 2, average 3, minimum 2 and maximum 4.
  auto [it, inserted] = timings_.try_emplace(name, FunctionTiming{name, {}, {}, elapsed, elapsed, 0});
  FunctionTiming& t = it->second;
  t.total_time += elapsed;
  t.calls += 1;
  t.avg_time = t.total_time / static_cast<Nanos::rep>(t.calls);
  t.min_time = std::min(t.min_time, elapsed);
  t.max_time = std::max(t.max_time, elapsed);
}

std::vector<FunctionTiming> PerformanceProfiler::get_all_timings() const {
  // Copies under the lock, so report can sort its own list without holding up record.
  std::lock_guard lock(mutex_);
  std::vector<FunctionTiming> out;
  out.reserve(timings_.size());
  for (const auto& [name, timing] : timings_) out.push_back(timing);
  return out;
}

ProfilerReport PerformanceProfiler::report() const {
  auto timings = get_all_timings();
  // Largest total first; equal totals keep the order in which the map yielded them.
  std::ranges::stable_sort(timings, std::ranges::greater{}, &FunctionTiming::total_time);
  return {std::move(timings)};
}

ScopedTimer::ScopedTimer(std::string name, PerformanceProfiler* profiler)
    : name_(std::move(name)), start_(PerfClock::now()), profiler_(profiler) {}

ScopedTimer::~ScopedTimer() {
  // Without a profiler the timer measures but records nothing. A given profiler must outlive the
  // timer, which keeps just the pointer.
  if (profiler_ != nullptr) profiler_->record(name_, elapsed_since(start_));
}

}  // namespace larkspindle::utils
