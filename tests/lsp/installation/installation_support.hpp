// Helpers of the installation tests: archives made by make_archive.py, a sentinel folder that no
// extraction may touch, file modes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::lsp::installation::testing {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;

inline fs::path helper(std::string_view name) { return t::source_dir() / "tests/lsp/installation" / name; }

// Writes archive KIND to `out`; hostile kinds aim at `outside`.
inline void make_archive(const std::string& kind, const fs::path& out, const fs::path& outside = "/nonexistent") {
  const auto result =
      t::run_process({"/usr/bin/python3", helper("make_archive.py").string(), kind, out.string(), outside.string()});
  ASSERT_EQ(result.status, 0) << kind << ": " << result.err;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Everything under a folder: "path type mode [content or link text]" per entry, sorted.
inline std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    std::string line = fs::relative(path, root).string() + " " + std::to_string(mode_of(path));
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(path).string();
    } else if (it->is_regular_file()) {
      line += " " + t::read_file(path);
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A destination folder and, beside it, a sentinel folder holding one file.
struct Workspace {
  Workspace() {
    fs::create_directories(destination);
    root.write("outside/secret", "secret\n");
    before = snapshot(outside);
  }
  void expect_outside_untouched() const { EXPECT_EQ(snapshot(outside), before); }

  t::TempDir root;
  fs::path destination = root.path() / "dest";
  fs::path outside = root.path() / "outside";
  std::vector<std::string> before;
};

}  // namespace larkspindle::lsp::installation::testing
