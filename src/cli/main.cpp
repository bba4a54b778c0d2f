#include <string>
#include <vector>

#include "cli/app/runner.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return larkspindle::cli::run_main(args);
}
