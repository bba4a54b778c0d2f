#include "core/pipeline/parse_stream.hpp"

#include <sched.h>

namespace larkspindle::pipeline {

std::size_t effective_parse_concurrency(std::uint64_t configured) {
  if (configured != 0) return configured;
  // The cores the process may use (taskset, cpusets), not every core of the machine.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return usable < 3 ? 2 : static_cast<std::size_t>(usable);
}

}  // namespace larkspindle::pipeline
