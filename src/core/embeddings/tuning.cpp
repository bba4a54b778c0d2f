/*
 * Turns available memory and the number of processors into session, batch and thread counts,
 * letting an environment variable override each. The batch size and the thread count both divide
 * by the session count, so overriding the sessions shifts the other two as well.
 */
#include "core/embeddings/tuning.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/utils/memory_guard.hpp"

namespace larkspindle::embeddings {

namespace {

constexpr std::uint64_t kMib = 1024 * 1024;

std::uint64_t usable_mib(const MachineFigures& machine) {
  const std::uint64_t available = machine.available_bytes / kMib;
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge figure
  // below the reserve.
  return available > kMemoryReserveMib ? available - kMemoryReserveMib : 0;
}

std::uint64_t processors(const MachineFigures& machine) {
  // Testing before the cast keeps sysconf's -1 from becoming a huge unsigned count.
  return machine.processors_online < 2 ? 1 : static_cast<std::uint64_t>(machine.processors_online);
}

}  // namespace

MachineFigures current_machine_figures() {
  const auto memory = utils::system_memory();
  return {memory ? memory->available_bytes : 0, ::sysconf(_SC_NPROCESSORS_ONLN)};
}

std::optional<std::uint64_t> env_count(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 does not fit, so it counts as unset.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t compute_session_count(const MachineFigures& machine) {
  // A value of 0 becomes 1 session here, whereas 0 for batch or threads selects the derived
  // figure.
  if (const auto sessions = env_count("LARKSPINDLE_EMBEDDING_SESSIONS"))
    return std::clamp<std::uint64_t>(*sessions, 1, kMaxSessions);
  const std::uint64_t usable = usable_mib(machine);
  const std::uint64_t cpus = processors(machine);
  if (cpus < 2) return 1;
  // With 8 processors and 3000 MiB usable, 8 sessions need 3200 MiB, so the loop stops at 7 (2800
  // MiB).
  std::uint64_t sessions = std::min(cpus, kMaxSessions);
  while (sessions > 1 && sessions * kMemoryPerSessionMib > usable) --sessions;
  return sessions;
}

std::uint64_t compute_batch_size(const MachineFigures& machine) {
  if (const auto batch = env_count("LARKSPINDLE_EMBEDDING_BATCH"); batch && *batch != 0)
    return std::min(*batch, kMaxBatch);
  const std::uint64_t sessions = compute_session_count(machine);
  // 12000 MiB usable over 8 sessions gives 1500 each, hence a batch of 15.
  return std::clamp<std::uint64_t>(usable_mib(machine) / sessions / 100, kMinDerivedBatch, kMaxDerivedBatch);
}

std::uint64_t compute_thread_count(const MachineFigures& machine) {
  if (const auto threads = env_count("LARKSPINDLE_EMBEDDING_THREADS"); threads && *threads != 0) return *threads;
  // The lower bound matters when sessions outnumber processors: 4 / 8 would give 0 threads.
  return std::max<std::uint64_t>(1, processors(machine) / compute_session_count(machine));
}

}  // namespace larkspindle::embeddings
