/*
 * Reads total and available memory from a meminfo file and turns the figures into yes or no
 * answers about memory pressure. new_adaptive takes one reading to choose a threshold from the
 * total; after that, both checks go through available_mb, which asks the guard's source afresh and
 * yields nothing if the figures are unknown. Both checks then answer false, so work goes on where
 * memory cannot be measured.
 */
#include "core/utils/memory_guard.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "core/log.hpp"

namespace larkspindle::utils {
namespace {

const log::Logger logger{"larkspindle_core::utils::memory_guard"};

struct Level {
  std::uint64_t max_total_mb;
  std::uint64_t threshold_mb;
};
// Sorted by rising limit, because new_adaptive takes the first row that fits. The last row's limit
// is the largest value there is, so the search cannot run off the end and its result is used
// unchecked.
constexpr std::array<Level, 4> kLevels{{
    {4096, 512},
    {8192, 1024},
    {16384, 2048},
    {std::numeric_limits<std::uint64_t>::max(), 3072},
}};

}  // namespace

std::optional<MemoryFigures> read_meminfo(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::optional<std::uint64_t> total_kb;
  std::optional<std::uint64_t> available_kb;
  // Lines read "MemTotal:       24682084 kB".
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name(line.data(), colon);
    auto* slot = name == "MemTotal" ? &total_kb : name == "MemAvailable" ? &available_kb : nullptr;
    if (slot == nullptr) continue;
    try {
      *slot = std::stoull(line.substr(colon + 1));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // A file that could not be opened gave no lines and ends here too.
  if (!total_kb || !available_kb) return std::nullopt;
  return MemoryFigures{*total_kb * 1024, *available_kb * 1024};
}

std::optional<MemoryFigures> system_memory() { return read_meminfo(); }

std::optional<std::uint64_t> free_ram_mb() {
  const auto figures = system_memory();
  if (!figures) return std::nullopt;
  return to_mib(figures->available_bytes);
}

MemoryGuard::MemoryGuard(std::uint64_t threshold_mb, MemorySource source)
    : threshold_mb_(threshold_mb), hard_stop_mb_(threshold_mb / 2), source_(std::move(source)) {}

MemoryGuard MemoryGuard::new_adaptive(MemorySource source) {
  const auto figures = source();
  // Unknown memory counts as 0 MiB, which matches the first row.
  const std::uint64_t total_mb = figures ? to_mib(figures->total_bytes) : 0;
  const auto level = std::ranges::find_if(kLevels, [&](const Level& l) { return total_mb <= l.max_total_mb; });
  return MemoryGuard(level->threshold_mb, std::move(source));
}

std::optional<std::uint64_t> MemoryGuard::available_mb() const {
  const auto figures = source_();
  if (figures) return to_mib(figures->available_bytes);
  // exchange returns the old flag, so even among concurrent callers just one logs the warning.
  if (!unknown_reported_.exchange(true)) {
    logger()->warn("MemoryGuard: memory figures cannot be read — not throttling");
  }
  return std::nullopt;
}

bool MemoryGuard::is_under_pressure() const {
  // fetch_add returns the count before this call: 0, 5 and 10 go on to read memory.
  if (call_count_.fetch_add(1) % check_every_ != 0) return false;
  const auto free_mb = available_mb();
  if (!free_mb || *free_mb >= threshold_mb_) return false;
  logger()->warn("MemoryGuard: free RAM {} MB < threshold {} MB — throttling", *free_mb, threshold_mb_);
  return true;
}

bool MemoryGuard::is_critical() const {
  const auto free_mb = available_mb();
  if (!free_mb || *free_mb >= hard_stop_mb_) return false;
  logger()->error("MemoryGuard CRITICAL: free RAM {} MB < hard_stop {} MB — stopping work", *free_mb, hard_stop_mb_);
  return true;
}

}  // namespace larkspindle::utils
