// The RAII layer over the SQLite C API: typed binds and reads, the statement cache, transactions.
#include "core/database/sqlite.hpp"

#include <gtest/gtest.h>

#include "core/database/db_test_helpers.hpp"

namespace larkspindle::db {
namespace {

using testing::ok;

// GoogleTest builds a new fixture object for every test, so each one starts with its own in-memory
// database that holds nothing but the empty table t.
class SqliteLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = ok(Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY));
    ok(conn_->execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB);"));
  }
  std::unique_ptr<Connection> conn_;
};

TEST_F(SqliteLayerTest, BindsAndReadsEveryStorageClass) {
  const Blob blob = {std::byte{0}, std::byte{0xff}};
  // 4000000000 is above the int32 maximum of 2147483647 but within uint32, so it must be bound as
  // a 64-bit integer to come back positive; the same value makes the int32 read further down fail.
  ok(conn_->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::uint32_t{4000000000U}, 2.5, std::string("tëxt"),
                    blob));
  // The empty optional, nullptr and nullopt are three ways to bind NULL, while Blob{} binds a blob
  // of length zero.
  ok(conn_->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::optional<int>{}, nullptr, std::nullopt, Blob{}));

  auto stmt = ok(conn_->prepare("SELECT i, r, s, b FROM t ORDER BY rowid"));
  ASSERT_TRUE(ok(stmt.step()));
  const auto row = stmt.row();
  EXPECT_EQ(ok(row.get<std::uint32_t>("i")), 4000000000U);
  EXPECT_EQ(ok(row.get<double>(1)), 2.5);
  EXPECT_EQ(ok(row.get<std::string>("s")), "tëxt");
  EXPECT_EQ(ok(row.get<Blob>("b")), blob);
  EXPECT_EQ(ok(row.get<double>("i")), 4e9);  // reals accept integers

  // Strict storage classes: no silent conversions, and ranges are checked.
  EXPECT_EQ(row.get<std::string>("i").error().message(),
            "Database error: Invalid column type Integer at index: 0, name: i");
  // The index in the message counts from 0 even when the column was asked for by name: s is the
  // third column, so 2.
  EXPECT_EQ(row.get<std::int64_t>("s").error().message(),
            "Database error: Invalid column type Text at index: 2, name: s");
  EXPECT_FALSE(row.get<std::int32_t>("i"));
  EXPECT_EQ(row.get<int>("nope").error().message(), "Database error: Invalid column name: nope");
  EXPECT_FALSE(row.get<int>(9));

  ASSERT_TRUE(ok(stmt.step()));
  EXPECT_EQ(ok(stmt.row().get<std::optional<std::int64_t>>("i")), std::nullopt);
  EXPECT_EQ(ok(stmt.row().get<std::optional<std::string>>("s")), std::nullopt);
  EXPECT_EQ(ok(stmt.row().get<Blob>("b")), Blob{});  // an empty blob stays a blob, not NULL
  EXPECT_FALSE(ok(stmt.step()));
}

TEST_F(SqliteLayerTest, CachedStatementsAreReusedAndComeBackClean) {
  constexpr std::string_view sql = "SELECT ?1 + 1";
  // query_value gives its statement back to the cache when it returns, which is why one is counted
  // on the next line.
  EXPECT_EQ(ok(conn_->query_value<std::int64_t>(sql, 1)), 2);
  EXPECT_EQ(conn_->cached_statement_count(), 1U);
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = ok(conn_->prepare_cached(sql));
    first = stmt.handle();
    EXPECT_EQ(conn_->cached_statement_count(), 0U);  // taken out while in use
    // A second take of the same text while the first is out gets its own statement.
    auto other = ok(conn_->prepare_cached(sql));
    EXPECT_NE(other.handle(), first);
    // Bindings were cleared when the statement came back.
    ASSERT_TRUE(ok(stmt.step()));
    // With ?1 unbound the sum is NULL + 1, which is NULL; the 1 bound by the earlier query_value
    // would have given 2.
    EXPECT_EQ(ok(stmt.row().get<std::optional<std::int64_t>>(0)), std::nullopt);
  }
  // Both statements have come back at the end of the scope, so the cache can hold two entries with
  // the same text.
  EXPECT_EQ(conn_->cached_statement_count(), 2U);
  // Lowering the capacity evicts at once, from two statements to one, and the one left still
  // works.
  conn_->set_statement_cache_capacity(1);
  EXPECT_EQ(conn_->cached_statement_count(), 1U);
  EXPECT_EQ(ok(conn_->query_value<std::int64_t>(sql, 41)), 42);
}

TEST_F(SqliteLayerTest, QueryHelpersAndErrors) {
  ok(conn_->execute_batch("INSERT INTO t (i) VALUES (1), (2), (3);"));
  const std::vector<std::int64_t> ids = {1, 3};
  auto stmt = ok(conn_->prepare(fmt::format("SELECT i FROM t WHERE i IN ({}) ORDER BY i", placeholders(ids.size()))));
  // bind_range returns the next free parameter index: two values from index 1 take ?1 and ?2,
  // leaving 3.
  EXPECT_EQ(ok(stmt.bind_range(1, ids)), 3);
  std::vector<std::int64_t> seen;
  ok(stmt.for_each([&](Row row) -> Result<void> {
    seen.push_back(LS_TRY(row.get<std::int64_t>(0)));
    return {};
  }));
  EXPECT_EQ(seen, ids);
  EXPECT_EQ(placeholders(0), "");

  EXPECT_EQ(ok(conn_->query_optional<std::int64_t>("SELECT i FROM t WHERE i > ?1", 5)), std::nullopt);
  // The same empty result is nullopt from query_optional but an error from query_value, which
  // needs a row.
  EXPECT_FALSE(conn_->query_value<std::int64_t>("SELECT i FROM t WHERE i > ?1", 5));
  EXPECT_EQ(ok(conn_->execute("DELETE FROM t WHERE i < ?1", 3)), 2);

  const auto bad = conn_->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().as_sqlite()->code, SQLITE_ERROR);
  EXPECT_EQ(bad.error().message(), "Database error: near \"SELEC\": syntax error");
  const auto constraint = conn_->execute_batch("CREATE TABLE u (x UNIQUE); INSERT INTO u VALUES (1), (1);");
  ASSERT_FALSE(constraint);
  // This is SQLite's extended result code; the primary code would be plain SQLITE_CONSTRAINT and
  // would not tell which kind of constraint failed.
  EXPECT_EQ(constraint.error().as_sqlite()->code, SQLITE_CONSTRAINT_UNIQUE);
}

TEST_F(SqliteLayerTest, TransactionsCommitOrRollBack) {
  {
    // Leaving the scope without commit() rolls the insert back, so the count after it is 0.
    auto tx = ok(Transaction::begin(*conn_));
    ok(conn_->execute("INSERT INTO t (i) VALUES (1)"));
  }
  EXPECT_EQ(ok(conn_->query_value<std::int64_t>("SELECT COUNT(*) FROM t")), 0);
  {
    auto tx = ok(Transaction::begin(*conn_, "BEGIN IMMEDIATE"));
    ok(conn_->execute("INSERT INTO t (i) VALUES (1)"));
    ok(tx.commit());
  }
  EXPECT_EQ(ok(conn_->query_value<std::int64_t>("SELECT COUNT(*) FROM t")), 1);
  EXPECT_TRUE(conn_->is_autocommit());
}

}  // namespace
}  // namespace larkspindle::db
