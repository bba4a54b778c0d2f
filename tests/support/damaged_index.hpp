// A database file damaged as a failing disk or a stray write leaves it: one index page that SQLite
// cannot read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace larkspindle::testing {

// Writes over the kind byte of the root page of the index `index` of `db`, which then names no kind
// of page. The file still opens; a statement that reads the index fails with "database disk image
// is malformed", others still answer. No connection may have the file open.
inline void damage_index(const std::filesystem::path& db, const std::string& index = "idx_entities_name") {
  const auto found = run_process(
      {"sqlite3", db.string(), "SELECT rootpage FROM sqlite_master WHERE name = '" + index + "'; PRAGMA page_size;"});
  ASSERT_EQ(found.status, 0) << found.err;
  std::istringstream lines(found.out);
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  ASSERT_TRUE(lines >> page >> page_size) << found.out;
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * page_size);
  file.put('\xff');
  ASSERT_TRUE(file.good());
}

}  // namespace larkspindle::testing
