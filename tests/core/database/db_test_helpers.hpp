// Helpers shared by the database tests: the sqlite3 command-line tool as an oracle, and checks of a
// whole file's consistency.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db::testing {

// Runs `script` through `sqlite3 {db}` and returns its standard output; fails the test on an error.
inline std::string sqlite3_cli(const std::filesystem::path& db, std::string_view script) {
  const auto result = larkspindle::testing::run_process({"sqlite3", "-bail", db.string()}, script);
  EXPECT_EQ(result.status, 0) << result.err << "\n" << script;
  EXPECT_EQ(result.err, "") << script;
  return result.out;
}

// Unwraps a Result in a test; an error fails the test and ends it (gtest reports the exception).
template <class T>
T ok(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().message();
    throw std::runtime_error(result.error().message());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// PRAGMA integrity_check, PRAGMA foreign_key_check and FTS5 integrity-check of every full-text
// table of `conn`'s file all pass.
inline void expect_consistent(Connection& conn) {
  EXPECT_EQ(ok(conn.query_value<std::string>("PRAGMA integrity_check")), "ok");
  const auto violations = ok(conn.query_map("PRAGMA foreign_key_check",
                                            [](Row row) -> Result<std::string> { return row.get<std::string>(0); }));
  EXPECT_TRUE(violations.empty()) << violations.size() << " foreign-key violations, first in " << violations.front();
  for (const auto* fts : {"entities_fts", "entity_names_fts", "context_notes_fts"}) {
    const auto checked = conn.execute_batch(fmt::format("INSERT INTO {0}({0}) VALUES('integrity-check')", fts));
    EXPECT_TRUE(checked) << fts << ": " << (checked ? "" : checked.error().message());
  }
}

// Makes every ROLLBACK and ROLLBACK TO on `conn` fail (interrupted) and leave the transaction
// open, as an I/O error can; other statements run as usual.
inline void refuse_rollbacks(Connection& conn) {
  sqlite3_progress_handler(
      conn.handle(), 1,
      [](void* db) -> int {
        for (sqlite3_stmt* s = sqlite3_next_stmt(static_cast<sqlite3*>(db), nullptr); s != nullptr;
             s = sqlite3_next_stmt(static_cast<sqlite3*>(db), s))
          if (const char* sql = sqlite3_sql(s);
              sql != nullptr && sqlite3_stmt_busy(s) && std::string_view(sql).starts_with("ROLLBACK"))
            return 1;
        return 0;
      },
      conn.handle());
}

}  // namespace larkspindle::db::testing
