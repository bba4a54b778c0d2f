// A database built beside an empty target and renamed over it; the pool's closing for it.
#include "core/database/replacement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

namespace fs = std::filesystem;
using testing::ok;

// Gives values for the columns by position, so it must follow the order of the files table. Its id
// f1 differs from the f2 written into a build elsewhere, which lets a test tell whose row it sees.
constexpr std::string_view kFileRow =
    "INSERT INTO files VALUES ('f1', 'src/a.rs', 'rust', 10, 2, 'abc', 't', 't', 't', NULL, NULL, NULL)";

// Replacement::begin builds a second database beside an open target, and put_in_place renames it
// over that target. The tests check what the target's pool sees afterwards, when either step must
// refuse, and what becomes of the build file. Each call of open makes a Database with a pool of
// its own.
class ReplacementTest : public ::testing::Test {
 protected:
  Database open(const fs::path& path) {
    DatabaseConfig config;
    config.path = path.string();
    return ok(Database::open(config));
  }
  std::int64_t count(const Database& db, std::string_view sql) {
    // The connection is borrowed only for this expression, so counting leaves none out that would
    // keep the target in use.
    return ok(ok(db.pool().get())->query_value<std::int64_t>(sql));
  }
  larkspindle::testing::TempDir dir_;
  // Both paths are initialised from dir_, which therefore has to be declared first.
  const fs::path target_ = dir_.path() / "index.db";
  const fs::path building_ = dir_.path() / "index.db.building";
};

TEST_F(ReplacementTest, CompleteFileReplacesTheEmptyTargetUnderItsPool) {
  const auto target = open(target_);
  std::optional<Replacement> replacement = Replacement::begin(target);
  ASSERT_TRUE(replacement);
  EXPECT_TRUE(fs::exists(building_));
  {
    auto conn = ok(replacement->database().pool().get());
    // The build runs without a rollback journal; the target must be back in WAL mode once the file
    // is in place.
    EXPECT_EQ(ok(conn->query_value<std::string>("PRAGMA journal_mode")), "off");
    ok(conn->execute_batch(kFileRow));
  }
  EXPECT_EQ(count(target, "SELECT count(*) FROM files"), 0);  // the target is untouched meanwhile
  ok(replacement->put_in_place());
  replacement.reset();

  EXPECT_FALSE(fs::exists(building_));
  // The target's own pool now opens its connections on the new file, in WAL mode again.
  EXPECT_EQ(count(target, "SELECT count(*) FROM files"), 1);
  EXPECT_EQ(ok(ok(target.pool().get())->query_value<std::string>("PRAGMA journal_mode")), "wal");
  // A connection from outside the pool shows that the path itself now leads to the new file.
  auto fresh = ok(Connection::open(target_.string(), SQLITE_OPEN_READWRITE));
  EXPECT_EQ(ok(fresh->query_value<std::int64_t>("SELECT count(*) FROM files")), 1);
  testing::expect_consistent(*fresh);
}

// Replacing the target must lose nothing and pull no file from under a connection.
TEST_F(ReplacementTest, TargetThatHoldsSomethingOrIsInUseIsNotReplaced) {
  struct Case {
    const char* name;
    // A shared_ptr<void> keeps the deleter of the type it was made from, so a connection held
    // through it is still closed or given back properly.
    std::function<std::shared_ptr<void>(const Database&)> make;  // what holds the target, kept to the end
  };
  const auto sql = [](std::string_view statement) {
    // The view is copied but not its text, which is fine for the literals and the constant passed
    // here; a temporary string would be gone before the call.
    return [statement](const Database& db) -> std::shared_ptr<void> {
      ok(ok(db.pool().get())->execute_batch(statement));
      return nullptr;
    };
  };
  const std::vector<Case> cases = {
      {"a row", sql(kFileRow)},
      {"a context note", sql("INSERT INTO context_notes (note_type, title, content) VALUES ('decision', 'k', 'keep')")},
      {"a trigger of its own", sql("CREATE TRIGGER own AFTER INSERT ON files BEGIN SELECT 1; END")},
      {"a connection of another holder",
       [](const Database& db) -> std::shared_ptr<void> {
         auto conn = ok(Connection::open(db.path(), SQLITE_OPEN_READWRITE));
         // SQLite opens a file lazily, so the connection must read something before it really
         // holds the target.
         ok(conn->execute_batch("PRAGMA journal_mode=WAL; SELECT count(*) FROM files"));
         return std::shared_ptr<Connection>(std::move(conn));
       }},
      {"a borrowed connection of its pool",
       [](const Database& db) -> std::shared_ptr<void> {
         return std::make_shared<PooledConnection>(ok(db.pool().get()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file per case, so that what one case leaves in its target cannot cause the refusal in the
    // next.
    const fs::path path = dir_.path() / fmt::format("{}.db", std::hash<std::string>{}(c.name));
    const auto target = open(path);
    // Declared after target and so released first: a borrowed connection goes back while its pool
    // still exists.
    const auto holder = c.make(target);
    EXPECT_FALSE(Replacement::begin(target));
    // A refused begin must leave no build file behind either.
    EXPECT_FALSE(fs::exists(path.string() + std::string(kBuildingSuffix)));
  }
}

TEST_F(ReplacementTest, TargetTakenMeanwhileStaysAsItWas) {
  const auto target = open(target_);
  // The order matters: the row stays in the target, and begin refuses a target with rows, so that
  // case must come last.
  for (const bool gains_a_row : {false, true}) {
    SCOPED_TRACE(gains_a_row ? "gained a row" : "opened by another holder");
    std::optional<Replacement> replacement = Replacement::begin(target);
    ASSERT_TRUE(replacement);
    ok(ok(replacement->database().pool().get())
           ->execute_batch(
               "INSERT INTO files VALUES ('f2', 'src/b.rs', 'rust', 10, 2, 'abc', 't', 't', 't', NULL, NULL, NULL)"));
    // Declared inside the loop, so the other holder is closed before the next round begins a
    // build.
    std::unique_ptr<Connection> other;
    if (gains_a_row) {
      ok(ok(target.pool().get())->execute_batch(kFileRow));
    } else {
      other = ok(Connection::open(target_.string(), SQLITE_OPEN_READWRITE));
      ok(other->execute_batch("SELECT count(*) FROM files"));
    }
    // begin found the target free, so put_in_place has to check again for what happened since.
    EXPECT_FALSE(replacement->put_in_place());
    replacement.reset();
    EXPECT_FALSE(fs::exists(building_));
    EXPECT_EQ(count(target, "SELECT count(*) FROM files WHERE id = 'f2'"), 0);
    if (other) {
      // The other holder must also still read a database without the build's row.
      EXPECT_EQ(ok(other->query_value<std::int64_t>("SELECT count(*) FROM files WHERE id = 'f2'")), 0);
    }
  }
}

TEST_F(ReplacementTest, LeftoverOfADeadBuildIsReplacedAndOneOfALiveBuildIsLeftAlone) {
  const auto target = open(target_);
  // SQLite cannot open this as a database, so the build works only if begin clears it away first,
  // along with the journal that SQLite would take to belong to the new file.
  std::ofstream(building_) << "what a killed build left: not a database";
  std::ofstream(building_.string() + "-journal") << "nor this";
  {
    std::optional<Replacement> replacement = Replacement::begin(target);
    ASSERT_TRUE(replacement);
    EXPECT_FALSE(fs::exists(building_.string() + "-journal"));
    EXPECT_EQ(ok(ok(replacement->database().pool().get())->query_value<std::int64_t>("SELECT count(*) FROM files")), 0);
    // A second build while this one lives gets nothing, and removes nothing.
    EXPECT_FALSE(Replacement::begin(target));
    // remove_leftover has to tell a dead build's file from one in use; the file existing is not
    // enough to remove it.
    Replacement::remove_leftover(target);
    EXPECT_TRUE(fs::exists(building_));
  }
  EXPECT_FALSE(fs::exists(building_));  // dropped unplaced: gone

  std::ofstream(building_) << "left again";
  Replacement::remove_leftover(target);
  EXPECT_FALSE(fs::exists(building_));
  EXPECT_EQ(count(target, "SELECT count(*) FROM files"), 0);
}

TEST_F(ReplacementTest, EveryOpenRemovesTheFileOfADeadBuildButNotOneABuildStillHolds) {
  std::ofstream(building_) << "what a killed build left: not a database";
  std::ofstream(building_.string() + "-journal") << "nor this";
  const auto target = open(target_);
  EXPECT_FALSE(fs::exists(building_));
  EXPECT_FALSE(fs::exists(building_.string() + "-journal"));

  {
    // A build in this same process must count as alive when the target is opened a second time.
    std::optional<Replacement> replacement = Replacement::begin(target);
    ASSERT_TRUE(replacement);
    (void)open(target_);
    EXPECT_TRUE(fs::exists(building_));  // this process's own build goes on
  }

  // A builder in another process, alive and then killed.
  std::ofstream(building_) << "being built";
  // The child writes a byte once it has the lock, and the parent waits for it; otherwise the
  // parent could open the target before the file is held.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t builder = ::fork();
  ASSERT_GE(builder, 0);
  // The child stays in this branch until it exits or is killed, so it does not run the rest of the
  // test or the fixture's clean-up.
  if (builder == 0) {
    const int fd = ::open(building_.c_str(), O_RDWR);
    // The kernel drops a flock lock when its process dies, even by SIGKILL, so the lock tells a
    // live builder from a dead one without any clean-up.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  (void)open(target_);
  EXPECT_TRUE(fs::exists(building_));
  ::kill(builder, SIGKILL);
  // Waiting until the child has ended ensures that its lock is released before the next open looks
  // for it.
  ASSERT_EQ(::waitpid(builder, nullptr, 0), builder);
  (void)open(target_);
  EXPECT_FALSE(fs::exists(building_));
  EXPECT_EQ(count(target, "SELECT count(*) FROM files"), 0);
}

TEST(ClosedPoolTest, ClosingWaitsForBorrowedConnectionsAndLendsNoneUntilDropped) {
  larkspindle::testing::TempDir dir;
  PoolSettings settings;
  settings.max_size = 2;
  settings.connection_timeout = std::chrono::milliseconds(100);
  const auto path = (dir.path() / "closing.db").string();
  const auto pool = ok(ConnectionPool::open(path, settings));
  {
    auto borrowed = ok(pool.get());
    // With one connection out, closing gives up after 20 ms. The pool must remain usable, as the
    // next block closes it successfully.
    EXPECT_FALSE(pool.close_connections(std::chrono::milliseconds(20)));
  }
  {
    // The returned value keeps the pool closed while it lives; the end of the block lets it lend
    // again.
    const auto closed = pool.close_connections(std::chrono::milliseconds(0));
    ASSERT_TRUE(closed);
    EXPECT_FALSE(pool.close_connections(std::chrono::milliseconds(0)));  // one closer at a time
    // Waits the 100 ms of connection_timeout and then fails like a pool with no connection free.
    const auto refused = pool.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), Error::connection_pool("timed out waiting for connection").message());
    // Replaced while closed: later connections open the new file.
    fs::remove(path + "-wal");
    // SQLite finds these files by name, so the old ones must not be left beside the new database.
    fs::remove(path + "-shm");
    auto other = ok(Connection::open(path + ".new", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ok(other->execute_batch("CREATE TABLE marker (x); INSERT INTO marker VALUES (7)"));
    // Closed before the rename, so that nothing has the new file open under its former name.
    other.reset();
    fs::rename(path + ".new", path);
  }
  // The marker table exists only in the new file, so reading 7 shows that the pool opened a new
  // connection.
  EXPECT_EQ(ok(ok(pool.get())->query_value<std::int64_t>("SELECT x FROM marker")), 7);
}

}  // namespace
}  // namespace larkspindle::db
