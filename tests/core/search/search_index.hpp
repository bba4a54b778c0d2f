// One index for the search tests, built once per test binary by the real `scan` of a real tree:
// the semver package, a few modules of Python's standard library and a file of unusual names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/database/connection.hpp"
#include "support/test_support.hpp"

namespace larkspindle::search::testing {

namespace fs = std::filesystem;

struct SearchIndex {
  larkspindle::testing::TempDir dir;
  fs::path database;
  std::optional<db::ConnectionPool> pool;
};

// Copies the tree and scans it into a new database file; empty `pool` when something is missing.
inline std::unique_ptr<SearchIndex> build_search_index(std::string& why_not) {
  auto index = std::make_unique<SearchIndex>();
  const fs::path tree = index->dir.path() / "tree";
  fs::create_directories(tree);
  const fs::path source = larkspindle::testing::source_dir();
  fs::copy(source / "third_party/node_modules/semver", tree / "semver", fs::copy_options::recursive);
  fs::remove(tree / "semver/README.md");
  fs::copy(source / "tests/fixtures/search/tree", tree / "odd", fs::copy_options::recursive);
  const fs::path python = "/usr/lib/python3.11";
  fs::create_directories(tree / "py");
  for (const auto* module : {"configparser.py", "argparse.py", "_collections_abc.py", "json/decoder.py"}) {
    std::error_code ec;
    fs::copy(python / module, tree / "py" / fs::path(module).filename(), ec);
    if (ec) {
      why_not = "no " + (python / module).string();
      return index;
    }
  }
  index->database = index->dir.path() / "index.db";
  const auto scan = larkspindle::testing::run_process(
      {larkspindle::testing::program_path().string(), "-d", index->database.string(), "scan", tree.string()});
  if (scan.status != 0) {
    why_not = "scan failed: " + scan.err;
    return index;
  }
  auto pool = db::ConnectionPool::open(index->database.string(), 4);
  if (!pool) {
    why_not = pool.error().message();
    return index;
  }
  index->pool = std::move(*pool);
  return index;
}

// The shared index; a test skips itself when it could not be built.
inline SearchIndex& search_index() {
  static std::string why_not;
  static const std::unique_ptr<SearchIndex> index = build_search_index(why_not);
  EXPECT_TRUE(index->pool) << why_not;
  return *index;
}

}  // namespace larkspindle::search::testing
