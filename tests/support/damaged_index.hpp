// A database file damaged as a failing disk or a stray write leaves it: one index page that SQLite
// cannot read, or one entry of an index naming another row than its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::testing {

// The page `page_query` names (a number from 1) and the file's page size, asked of the sqlite3 shell.
inline void find_page(const std::filesystem::path& db, const std::string& page_query, std::int64_t& page,
                      std::int64_t& page_size) {
  const auto found = run_process({"sqlite3", db.string(), page_query + "; PRAGMA page_size;"});
  ASSERT_EQ(found.status, 0) << found.err;
  std::istringstream lines(found.out);
  ASSERT_TRUE(lines >> page >> page_size) << found.out;
}

// Writes over the kind byte of the root page of the index `index` of `db`, which then names no kind
// of page. The file still opens; a statement that reads the index fails with "database disk image
// is malformed", others still answer. No connection may have the file open.
inline void damage_index(const std::filesystem::path& db, const std::string& index = "idx_entities_name") {
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  ASSERT_NO_FATAL_FAILURE(
      find_page(db, "SELECT rootpage FROM sqlite_master WHERE name = '" + index + "'", page, page_size));
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * page_size);
  file.put('\xff');
  ASSERT_TRUE(file.good());
}

// Flips the low bit of the row id an entry of a leaf page of the index `index` of `db` ends with. Every page stays well formed, so SQLite's quick check finds nothing; the integrity
// check finds the table's row missing from the index. No connection may have the file open.
inline void mismatch_index_entry(const std::filesystem::path& db, const std::string& index) {
  ASSERT_EQ(run_process({"sqlite3", db.string(), "PRAGMA wal_checkpoint(TRUNCATE);"}).status, 0);
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  ASSERT_NO_FATAL_FAILURE(find_page(
      db, "SELECT pageno FROM dbstat WHERE name = '" + index + "' AND pagetype = 'leaf' LIMIT 1", page, page_size));
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(page_size));
  file.seekg((page - 1) * page_size);
  file.read(reinterpret_cast<char*>(bytes.data()), page_size);
  ASSERT_TRUE(file.good());
  // The b-tree page layout and record format of sqlite.org/fileformat2.html.
  const std::size_t header = page == 1 ? 100 : 0;
  ASSERT_EQ(bytes[header], 0x0a) << "a leaf page of an index";
  const auto u16 = [&](std::size_t at) { return std::size_t{bytes[at]} << 8 | bytes[at + 1]; };
  const auto varint = [&](std::size_t& at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      const unsigned char b = bytes[at++];
      if (i == 8) return value << 8 | b;
      value = value << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    return value;
  };
  // The first cell whose entry ends with a row id stored in bytes (row ids 0 and 1 take none).
  const std::size_t cells = u16(header + 3);
  std::size_t last_byte = 0;
  for (std::size_t cell = 0; cell < cells && last_byte == 0; ++cell) {
    std::size_t at = u16(header + 8 + 2 * cell);
    (void)varint(at);  // its payload's size: small entries have no overflow
    const std::size_t record = at;
    const std::uint64_t header_size = varint(at);
    std::uint64_t body = 0;
    std::uint64_t last_type = 0;
    while (at < record + header_size) {
      last_type = varint(at);
      static constexpr std::uint64_t kIntegerSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
      body += last_type < 10 ? kIntegerSizes[last_type] : (last_type - 12 - last_type % 2) / 2;
    }
    if (last_type >= 1 && last_type <= 6) last_byte = record + header_size + body - 1;
  }
  ASSERT_NE(last_byte, 0U) << "an entry of the page ends with a row id stored as an integer";
  bytes[last_byte] ^= 1;
  file.seekp((page - 1) * page_size);
  file.write(reinterpret_cast<const char*>(bytes.data()), page_size);
  ASSERT_TRUE(file.good());
}

}  // namespace larkspindle::testing
