#include <cstring>

#include <fmt/core.h>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    fmt::print("larkspindle {}\n", LARKSPINDLE_VERSION);
    return 0;
  }
  fmt::print(stderr, "Usage: larkspindle [OPTIONS] <COMMAND>\n");
  return 2;
}
