#include <string>
#include <vector>

#include "cli/runner/runner.hpp"

// Read by jemalloc, the program's allocator, when it starts. By default it makes four arenas per
// core; the parse workers, each with its own thread cache, do not contend on four, and fewer
// arenas keep a scan's resident memory lower and spare a small run the faults of fresh ones.
extern "C" {
const char* malloc_conf = "narenas:4";
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return larkspindle::cli::run_main(args);
}
