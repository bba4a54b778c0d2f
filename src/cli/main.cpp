#include <malloc.h>

#include <string>
#include <vector>

#include "cli/runner/runner.hpp"

int main(int argc, char** argv) {
  // glibc gives every thread a heap arena of its own (up to eight per core); the parse workers
  // free millions of small tree nodes, and each arena keeps its free memory. Four arenas keep
  // the workers from contending and a large scan's resident memory about a quarter lower.
  mallopt(M_ARENA_MAX, 4);
  const std::vector<std::string> args(argv, argv + argc);
  return larkspindle::cli::run_main(args);
}
