// Measuring the program itself: a wall-clock timer with named checkpoints, a monitor of the
// process's resident memory, both joined, a per-function profiler fed by scope timers, and the
// printable reports of each.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace larkspindle::utils {

using PerfClock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// Resident memory of this process in bytes (/proc/self/statm), 0 when it cannot be read.
std::uint64_t resident_memory_bytes();
// Where a memory monitor reads resident memory; tests pass their own.
using ResidentSource = std::function<std::uint64_t()>;

// "512.00 B", "1.50 KB", ... up to TB (larger values stay in TB).
std::string format_bytes(std::uint64_t bytes);

struct TimerReport {
  std::string name;
  std::vector<std::pair<std::string, Nanos>> checkpoints;  // (name, elapsed since start)
  Nanos total{};

  // "Performance Report: {name}", "  Total Time: 1.234s", then the checkpoints with increments.
  std::string to_text() const;
};

struct MemoryReport {
  std::uint64_t initial = 0;
  std::uint64_t current = 0;
  std::uint64_t peak = 0;  // highest checkpoint reading; `current` is not folded in
  std::int64_t delta = 0;  // current - initial
  std::vector<std::pair<std::string, std::uint64_t>> checkpoints;  // (name, resident bytes)

  std::string to_text() const;
};

struct FunctionTiming {
  std::string name;
  Nanos total_time{};
  Nanos avg_time{};
  Nanos min_time{};
  Nanos max_time{};
  std::uint64_t calls = 0;
};

struct ProfilerReport {
  std::vector<FunctionTiming> timings;  // by total time, longest first

  // A table of name, calls, total, average and maximum seconds.
  std::string to_text() const;
};

struct CombinedReport {
  TimerReport timer;
  MemoryReport memory;

  // The timer report, two empty lines, the memory report.
  std::string to_text() const;
};

class PerformanceTimer {
 public:
  explicit PerformanceTimer(std::string name);
  void checkpoint(std::string name);
  TimerReport report() const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, Nanos>> checkpoints_;
  PerfClock::time_point start_;
};

// Thread-safe: checkpoints may be taken from several threads.
class MemoryMonitor {
 public:
  explicit MemoryMonitor(ResidentSource source = resident_memory_bytes);
  void checkpoint(std::string name);
  std::vector<std::pair<std::string, std::uint64_t>> checkpoints() const;
  // Initial, current (read now), peak and checkpoints.
  MemoryReport report() const;

 private:
  ResidentSource source_;
  std::uint64_t initial_bytes_;
  mutable std::mutex peak_mutex_;  // never held together with checkpoints_mutex_
  std::uint64_t peak_bytes_;
  mutable std::mutex checkpoints_mutex_;
  std::vector<std::pair<std::string, std::uint64_t>> checkpoints_;
};

class PerformanceMonitor {
 public:
  explicit PerformanceMonitor(std::string name, ResidentSource source = resident_memory_bytes);
  // The timer's checkpoint, then the memory monitor's, under one name.
  void checkpoint(const std::string& name);
  CombinedReport report() const;

 private:
  PerformanceTimer timer_;
  MemoryMonitor memory_;
};

// Shared by reference between threads; each update holds the one mutex for a single lookup.
class PerformanceProfiler {
 public:
  // Adds one timing of `name`.
  void record(const std::string& name, Nanos elapsed);
  std::vector<FunctionTiming> get_all_timings() const;
  // get_all_timings() stably sorted by total time, longest first.
  ProfilerReport report() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FunctionTiming> timings_;
};

// Records the time from its creation to its end into the profiler, when there is one.
class ScopedTimer {
 public:
  ScopedTimer(std::string name, PerformanceProfiler* profiler);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  std::string name_;
  PerfClock::time_point start_;
  PerformanceProfiler* profiler_;
};

}  // namespace larkspindle::utils
