// The sqlite-vec extension beside the executable loads into Debian's SQLite and answers k-NN queries.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/utils/runtime_paths.hpp"

namespace {

struct Db {
  sqlite3* handle = nullptr;
  ~Db() { sqlite3_close(handle); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }
};

TEST(SqliteVecTest, LoadsAndAnswersCosineNearestNeighbours) {
  Db db;
  ASSERT_EQ(sqlite3_open(":memory:", &db.handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db.handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr), SQLITE_OK);
  char* err = nullptr;
  const auto path = larkspindle::utils::vec0_extension_path();
  ASSERT_EQ(sqlite3_load_extension(db.handle, path.c_str(), "sqlite3_vec_init", &err), SQLITE_OK)
      << (err ? err : "") << " " << path;

  db.exec("CREATE VIRTUAL TABLE v USING vec0(embedding float[3] distance_metric=cosine)");
  db.exec("INSERT INTO v(rowid, embedding) VALUES (1, '[1,0,0]'), (2, '[0,1,0]'), (3, '[0.9,0.1,0]')");
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.handle,
                               "SELECT rowid, distance FROM v WHERE embedding MATCH '[1,0,0]' AND k = 2 ORDER BY distance",
                               -1, &stmt, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db.handle);
  std::vector<std::pair<int, double>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) rows.emplace_back(sqlite3_column_int(stmt, 0), sqlite3_column_double(stmt, 1));
  sqlite3_finalize(stmt);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].first, 1);
  EXPECT_NEAR(rows[0].second, 0.0, 1e-6);
  EXPECT_EQ(rows[1].first, 3);
  EXPECT_GT(rows[1].second, 0.0);
}

}  // namespace
