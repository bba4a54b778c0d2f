// How hard inference may push the machine: batches at once (sessions), texts per batch and matrix
// multiplication threads. Each function reads its environment variable at every call, else derives
// the figure from the available memory and the processors online, so that a busy machine embeds more
// slowly instead of running out of memory.
#pragma once

#include <cstdint>
#include <optional>

namespace larkspindle::embeddings {

inline constexpr std::uint64_t kMemoryReserveMib = 1936;
inline constexpr std::uint64_t kMemoryPerSessionMib = 400;
inline constexpr std::uint64_t kMaxSessions = 8;
inline constexpr std::uint64_t kMinDerivedBatch = 4;
inline constexpr std::uint64_t kMaxDerivedBatch = 32;
inline constexpr std::uint64_t kMaxBatch = 256;

// The two machine figures the derivations use.
struct MachineFigures {
  std::uint64_t available_bytes = 0;  // MemAvailable; 0 when it cannot be read
  long processors_online = 0;         // sysconf(_SC_NPROCESSORS_ONLN); below 2 (or -1) counts as one
};
MachineFigures current_machine_figures();

// A count from the environment: an optional "+" and ASCII digits that fit 64 bits, else nullopt.
std::optional<std::uint64_t> env_count(const char* name);

// LARKSPINDLE_EMBEDDING_SESSIONS clamped to 1..8, else the most sessions (up to min(processors, 8))
// that each have 400 MiB above the 1936 MiB reserve, at least 1.
std::uint64_t compute_session_count(const MachineFigures& machine);
// LARKSPINDLE_EMBEDDING_BATCH (not 0) up to 256, else usable MiB / sessions / 100 clamped to 4..32.
std::uint64_t compute_batch_size(const MachineFigures& machine);
// LARKSPINDLE_EMBEDDING_THREADS (not 0) as given, else processors / sessions, at least 1.
std::uint64_t compute_thread_count(const MachineFigures& machine);

inline std::uint64_t compute_session_count() { return compute_session_count(current_machine_figures()); }
inline std::uint64_t compute_batch_size() { return compute_batch_size(current_machine_figures()); }
inline std::uint64_t compute_thread_count() { return compute_thread_count(current_machine_figures()); }

}  // namespace larkspindle::embeddings
