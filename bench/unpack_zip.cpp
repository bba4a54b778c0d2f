// Unpacks one ZIP archive with the installer's extract_zip, for unpack_memory.sh to measure.
// Usage: unpack_zip ARCHIVE DESTINATION
#include <cstdio>
#include <filesystem>

#include "lsp/installation/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unpack_zip ARCHIVE DESTINATION\n");
    return 2;
  }
  const auto result = larkspindle::lsp::installation::extract_zip(argv[1], argv[2]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    return 1;
  }
  return 0;
}
