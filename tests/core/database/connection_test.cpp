// The shared connection pool: one pool per file, connection settings, regexp, sizes and time-outs.
#include "core/database/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "core/database/database.hpp"
#include "core/database/journal_vfs.hpp"
#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::ok;

class ConnectionPoolTest : public ::testing::Test {
 protected:
  static PoolSettings small(std::uint32_t size = 2) {
    PoolSettings settings;
    settings.max_size = size;
    return settings;
  }
  larkspindle::testing::TempDir dir_;
};

TEST_F(ConnectionPoolTest, OneFileSharesOnePoolUnderItsCanonicalPath) {
  const auto canonical = (dir_.path() / "shared.db").string();
  const auto spelled = (dir_.path() / "." / "shared.db").string();
  // Before the file exists the key is the text as passed.
  const auto early = ok(ConnectionPool::open(spelled, small(2)));
  EXPECT_TRUE(std::filesystem::exists(canonical));
  // Now the same text resolves to the canonical path, which has no pool yet.
  const auto later = ok(ConnectionPool::open(spelled, small(1)));
  EXPECT_FALSE(later.same_pool(early));
  EXPECT_EQ(later.max_size(), 1U);
  const auto again = ok(ConnectionPool::open(canonical, 7));
  EXPECT_TRUE(again.same_pool(later));
  EXPECT_EQ(again.max_size(), 1U);  // a cached pool keeps its size

  // Removing by the early spelling drops both entries; holders keep working pools.
  ConnectionPool::remove_from_cache(spelled);
  const auto fresh = ok(ConnectionPool::open(canonical, small(1)));
  EXPECT_FALSE(fresh.same_pool(later));
  EXPECT_EQ(ok(ok(early.get())->query_value<std::int64_t>("SELECT 1")), 1);
  ConnectionPool::remove_from_cache((dir_.path() / "never-opened.db").string());  // no entry: nothing happens
}

TEST_F(ConnectionPoolTest, ConnectionsComeWithTheirSettings) {
  const auto pool = ok(ConnectionPool::open((dir_.path() / "settings.db").string(), small(1)));
  auto conn = ok(pool.get());
  const auto pragma = [&](std::string_view name) {
    return ok(conn->query_value<std::int64_t>(fmt::format("PRAGMA {}", name)));
  };
  EXPECT_EQ(pragma("busy_timeout"), 5000);
  EXPECT_EQ(ok(conn->query_value<std::string>("PRAGMA journal_mode")), "wal");
  EXPECT_EQ(pragma("synchronous"), 1);  // NORMAL
  EXPECT_EQ(pragma("cache_size"), adaptive_cache_size());
  EXPECT_EQ(pragma("temp_store"), 1);  // FILE
  EXPECT_EQ(pragma("foreign_keys"), 1);
  EXPECT_EQ(ok(conn->query_value<std::string>("SELECT vec_version()")), "v0.1.9");
}

// Open descriptors of this process on `file` itself (not its -wal or -shm companions).
std::size_t descriptors_on(const std::filesystem::path& file) {
  std::size_t count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == file) ++count;
  }
  return count;
}

TEST_F(ConnectionPoolTest, ConnectionsOpenWhenFirstNeededUpToTheMaximum) {
  const auto file = std::filesystem::canonical(dir_.path()) / "lazy.db";
  auto settings = small(3);
  settings.connection_timeout = std::chrono::milliseconds(200);
  const auto pool = ok(ConnectionPool::open(file.string(), settings));
  EXPECT_EQ(descriptors_on(file), 1U);
  ok(ok(pool.get())->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES ('kept');"));
  EXPECT_EQ(descriptors_on(file), 1U);  // the idle one is reused

  std::vector<PooledConnection> held;
  for (int i = 0; i < 3; ++i) held.push_back(ok(pool.get()));
  EXPECT_EQ(descriptors_on(file), 3U);
  for (const auto& conn : held) {
    // Each later connection sees the committed rows and got the same preparation.
    EXPECT_EQ(ok(conn->query_value<std::string>("SELECT x FROM t")), "kept");
    EXPECT_EQ(ok(conn->query_value<std::int64_t>("PRAGMA foreign_keys")), 1);
    EXPECT_EQ(ok(conn->query_value<std::int64_t>("PRAGMA cache_size")), adaptive_cache_size());
    EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT x REGEXP '^ke' FROM t")), 1);
    EXPECT_EQ(ok(conn->query_value<std::string>("SELECT vec_version()")), "v0.1.9");
  }
  const auto fourth = pool.get();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().message(), "Connection pool error: timed out waiting for connection");
  EXPECT_EQ(descriptors_on(file), 3U);
}

TEST_F(ConnectionPoolTest, RegexpSearchesAnywhereAndRejectsBadInput) {
  const auto pool = ok(ConnectionPool::open((dir_.path() / "regexp.db").string(), small(1)));
  auto conn = ok(pool.get());
  const auto matches = [&](std::string_view sql) { return conn->query_value<std::int64_t>(sql); };
  EXPECT_EQ(ok(matches("SELECT 'abc' REGEXP 'b'")), 1);
  EXPECT_EQ(ok(matches("SELECT 'abc' REGEXP '^b'")), 0);
  EXPECT_EQ(ok(matches("SELECT 'GetUser' REGEXP '(?i)^get'")), 1);

  // The pattern is compiled once per statement and reused across rows.
  ok(conn->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES ('ab'), ('cd'), ('abd');"));
  EXPECT_EQ(ok(matches("SELECT COUNT(*) FROM t WHERE x REGEXP 'b'")), 2);

  const auto null_text = matches("SELECT NULL REGEXP 'b'");
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().as_sqlite()->message, "Invalid function parameter type Null at index 1");
  const auto bad_pattern = matches("SELECT 'abc' REGEXP '('");
  ASSERT_FALSE(bad_pattern);
  EXPECT_EQ(bad_pattern.error().as_sqlite()->message.rfind("invalid regexp: ", 0), 0U) << bad_pattern.error().message();
}

TEST_F(ConnectionPoolTest, CheckOutWaitsForAFreeConnectionThenTimesOut) {
  auto settings = small(1);
  settings.connection_timeout = std::chrono::milliseconds(200);
  const auto pool = ok(ConnectionPool::open((dir_.path() / "busy.db").string(), settings));
  {
    auto held = ok(pool.get());
    const auto waited = pool.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(), "Connection pool error: timed out waiting for connection");
  }
  // Given back by another thread while this one waits.
  auto held = std::make_optional(ok(pool.get()));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  EXPECT_TRUE(pool.get());
  releaser.join();
}

TEST_F(ConnectionPoolTest, ManyThreadsShareASmallPool) {
  const auto pool = ok(ConnectionPool::open((dir_.path() / "threads.db").string(), small(3)));
  ok(ok(pool.get())->execute_batch("CREATE TABLE t(x INTEGER);"));
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&pool, w] {
      for (int i = 0; i < 25; ++i) {
        auto conn = ok(pool.get());
        ok(conn->execute("INSERT INTO t VALUES (?1)", w * 100 + i));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(ok(ok(pool.get())->query_value<std::int64_t>("SELECT COUNT(DISTINCT x) FROM t")), 200);
}

TEST_F(ConnectionPoolTest, ExpiredConnectionsAreReplacedAtCheckOut) {
  // A temporary table lives only as long as its connection.
  const auto same_connection_twice = [](const ConnectionPool& pool) {
    ok(ok(pool.get())->execute_batch("CREATE TEMP TABLE mark(x)"));
    return ok(ok(pool.get())
                  ->query_value<std::int64_t>("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'mark'")) == 1;
  };
  EXPECT_TRUE(same_connection_twice(ok(ConnectionPool::open((dir_.path() / "kept.db").string(), small(1)))));
  int n = 0;
  for (const auto field : {&PoolSettings::idle_timeout, &PoolSettings::max_lifetime}) {
    auto settings = small(1);
    settings.*field = std::chrono::milliseconds(0);
    const auto pool = ok(ConnectionPool::open((dir_.path() / fmt::format("expiring{}.db", n++)).string(), settings));
    EXPECT_FALSE(same_connection_twice(pool));
  }
}

TEST_F(ConnectionPoolTest, ReturnedConnectionIsOutOfItsTransaction) {
  const auto pool = ok(ConnectionPool::open((dir_.path() / "tx.db").string(), small(1)));
  {
    auto conn = ok(pool.get());
    ok(conn->execute_batch("CREATE TABLE t(x); BEGIN; INSERT INTO t VALUES (1);"));
  }
  auto conn = ok(pool.get());
  EXPECT_TRUE(conn->is_autocommit());
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM t")), 0);
}

TEST_F(ConnectionPoolTest, ReturnedConnectionWhoseRollbackFailsIsClosed) {
  const auto pool = ok(ConnectionPool::open((dir_.path() / "stuck.db").string(), small(1)));
  {
    auto conn = ok(pool.get());
    ok(conn->execute_batch("CREATE TABLE t(x); BEGIN; INSERT INTO t VALUES (1);"));
    testing::refuse_rollbacks(*conn);
  }
  auto conn = ok(pool.get());
  EXPECT_TRUE(conn->is_autocommit());
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM t")), 0);
  ok(conn->execute_batch("BEGIN IMMEDIATE; ROLLBACK;"));  // nobody holds the write lock
}

TEST_F(ConnectionPoolTest, OneFileOpenedFromManyThreadsAtOnceGetsOnePool) {
  const auto path = (dir_.path() / "raced.db").string();
  ok(ok(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))->execute_batch("CREATE TABLE t(x)"));
  constexpr int kThreads = 16;
  std::vector<std::optional<ConnectionPool>> pools(kThreads);
  std::atomic<int> waiting = kThreads;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        --waiting;
        while (waiting > 0) std::this_thread::yield();
        pools[i] = ok(ConnectionPool::open(path, small(2)));
      });
  }
  for (const auto& pool : pools) {
    ASSERT_TRUE(pool);
    EXPECT_TRUE(pool->same_pool(*pools.front()));
  }
  EXPECT_TRUE(ok(ConnectionPool::open(path, small(2))).same_pool(*pools.front()));
}

// Waiting cannot mend a missing folder or a file that is no database: the open fails at once,
// with SQLite's error, not after the connection time-out.
TEST_F(ConnectionPoolTest, UnopenableFileFailsAtOnceWithTheCause) {
  auto settings = small(1);
  settings.connection_timeout = std::chrono::seconds(20);
  dir_.write("junk.db", "this is not an SQLite file, just some words in it\n");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir_.path() / "missing-dir" / "x.db").string(), "Database error: unable to open database file"},
      {(dir_.path() / "junk.db").string(), "Database error: file is not a database"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto pool = ConnectionPool::open(c.path, settings);
    ASSERT_FALSE(pool) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, settings.connection_timeout / 2) << c.path;
    EXPECT_EQ(pool.error().message(), c.message);
  }
  // Nothing was cached: the next call tries again.
  std::filesystem::create_directory(dir_.path() / "missing-dir");
  EXPECT_TRUE(ConnectionPool::open(cases[0].path, settings));
}

// A statement whose journal outgrows the part held in memory spills it to a temporary file, and
// that write must not be cut short: the unix VFS takes at most 128 KiB in one write, and the
// journal was once handed to it in one write, failing as "database or disk is full".
TEST_F(ConnectionPoolTest, AStatementWhoseJournalOutgrowsMemoryStillCompletes) {
  const auto pool = ok(ConnectionPool::open((dir_.path() / "journal.db").string(), small(1)));
  auto conn = ok(pool.get());
  // A statement that fires a trigger may fail half-way, so inside a transaction it keeps a journal
  // of every page it changes (here each row's page) until it ends.
  ok(conn->execute_batch(
      "CREATE TABLE rows(payload BLOB); CREATE TABLE updates(n INTEGER); INSERT INTO updates VALUES (0);"
      "CREATE TRIGGER counted AFTER UPDATE ON rows BEGIN UPDATE updates SET n = n + 1; END;"));
  // Twice the bytes held in memory.
  const int rows = 2 * kStatementJournalSpillBytes / 4096;
  ok(conn->execute_batch(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                     "INSERT INTO rows SELECT randomblob(4000) FROM n;",
                                     rows)));
  ok(conn->execute_batch("BEGIN IMMEDIATE; UPDATE updates SET n = 0; UPDATE rows SET payload = zeroblob(4000); COMMIT;"));
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT n FROM updates")), rows);
}

TEST(AdaptiveCacheSizeTest, BoundsAreInclusive) {
  const std::vector<std::pair<std::uint64_t, std::int32_t>> cases = {
      {1024, -5120}, {4096, -5120}, {4097, -10240}, {8192, -10240}, {8193, -20480}, {16384, -20480}, {16385, -51200}};
  for (const auto& [mib, expected] : cases) EXPECT_EQ(adaptive_cache_size_for(mib), expected) << mib;
}

TEST(PoolSizeTest, EnvironmentValueOrProcessorRule) {
  struct Case {
    std::optional<std::string_view> env;
    long processors;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"8", 4, 8},           {"+8", 4, 8},          {"008", 4, 8},          {"4294967295", 4, 4294967295U},
      {"", 4, 16},           {" 8", 4, 16},         {"8 ", 4, 16},          {"-8", 4, 16},
      {"8.0", 4, 16},        {"abc", 4, 16},        {"4294967296", 4, 16},  {"+", 4, 16},
      {"0", 4, 16},          {std::nullopt, 4, 16}, {std::nullopt, 12, 24}, {std::nullopt, 40, 64},
      {std::nullopt, 0, 16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pool_size(c.env, c.processors), c.expected) << (c.env ? *c.env : "(unset)") << " / " << c.processors;
}

}  // namespace
}  // namespace larkspindle::db
