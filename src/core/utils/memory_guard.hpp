// The RAM watchdog that long loops consult: cheap answers to "is available memory low?" and
// "is it critically low?". The guard only answers; callers decide to pause or to go without.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace larkspindle::utils {

// The machine's memory in bytes. "Available" is the kernel's estimate of memory that can be had
// without swapping (MemAvailable: free pages plus reclaimable cache), not the free pages alone.
struct MemoryFigures {
  std::uint64_t total_bytes = 0;      // MemTotal
  std::uint64_t available_bytes = 0;  // MemAvailable
};

// Where a guard reads the figures; nothing when they cannot be read. Tests pass their own.
using MemorySource = std::function<std::optional<MemoryFigures>()>;

// MemTotal and MemAvailable of a meminfo file; nothing when the file cannot be read or lacks either.
std::optional<MemoryFigures> read_meminfo(const std::filesystem::path& file = "/proc/meminfo");

// The machine's figures now, from /proc/meminfo. Cheap enough to call per check, so no cache.
std::optional<MemoryFigures> system_memory();

// Bytes to MiB, remainder dropped.
constexpr std::uint64_t to_mib(std::uint64_t bytes) { return bytes / (1024 * 1024); }

// Available memory in MiB now; nothing when it cannot be read.
std::optional<std::uint64_t> free_ram_mb();

class MemoryGuard {
 public:
  // Pressure below `threshold_mb` of available memory, critical below half of it (rounded down).
  explicit MemoryGuard(std::uint64_t threshold_mb, MemorySource source = system_memory);
  // Levels by total memory: up to 4096 MiB -> 512, up to 8192 -> 1024, up to 16384 -> 2048,
  // more -> 3072 (critical at half). Unknown total memory takes the lowest level.
  static MemoryGuard new_adaptive(MemorySource source = system_memory);

  MemoryGuard(const MemoryGuard&) = delete;
  MemoryGuard& operator=(const MemoryGuard&) = delete;

  // Checks memory on the first call and on every check_every()-th call after it (calls 1, 6,
  // 11, ...); the others return false at once. Logs a warning on each true answer.
  bool is_under_pressure() const;
  // Checks memory on every call without moving the pressure count. Logs an error on each true answer.
  bool is_critical() const;

  std::uint64_t threshold_mb() const { return threshold_mb_; }
  std::uint64_t hard_stop_mb() const { return hard_stop_mb_; }
  std::uint64_t check_every() const { return check_every_; }

 private:
  // Available MiB, or nothing (logged once per guard) when unknown: unknown is not pressure.
  std::optional<std::uint64_t> available_mb() const;

  const std::uint64_t threshold_mb_;
  const std::uint64_t hard_stop_mb_;
  const std::uint64_t check_every_ = 5;
  mutable std::atomic<std::uint64_t> call_count_{0};
  MemorySource source_;
  mutable std::atomic<bool> unknown_reported_{false};
};

}  // namespace larkspindle::utils
