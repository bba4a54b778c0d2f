// Write transactions under a held write lock, the row decoders and their lenient converters.
#include "core/database/operations.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::ok;

// Works on a database file rather than in memory, because the first test locks it from another
// process.
class WriteTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DatabaseConfig config;
    config.path = file().string();
    db_.emplace(ok(Database::open(config)));
  }
  std::filesystem::path file() const { return dir_.path() / "write.db"; }

  // Declared before db_, so it is destroyed after it: the connections close before the folder
  // goes.
  larkspindle::testing::TempDir dir_;
  std::optional<Database> db_;
};

// The lock lasts about one second and an attempt waits 300 ms for it, so the first two attempts
// end, at roughly 300 and 600 ms plus any pause between them, while the lock is still held. A
// later one gets it.
TEST_F(WriteTransactionTest, RetriesWhileAnotherProcessHoldsTheWriteLock) {
  auto conn = ok(db_->pool().get());
  // A short busy time-out turns the one-second lock into failed attempts the retry has to outlast.
  ok(conn->execute_batch("PRAGMA busy_timeout=300"));
  // The shell creates this file only after BEGIN IMMEDIATE has run, so once it exists the write
  // lock is held. Starting earlier could let the first attempt succeed and log no retry.
  const auto locked = dir_.path() / "locked";
  // Runs on its own thread because run_process returns only when the shell has ended, and by then
  // the lock is released.
  std::thread holder([&] {
    larkspindle::testing::run_process({"sqlite3", file().string(), "BEGIN IMMEDIATE;",
                                       ".shell touch " + locked.string(), ".shell sleep 1", "COMMIT;"});
  });
  while (!std::filesystem::exists(locked)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  larkspindle::testing::LogCapture logs;
  auto tx = begin_write_transaction(*conn);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  holder.join();
  ASSERT_TRUE(tx) << tx.error().message();
  ok(conn->execute("INSERT INTO metadata (key, value, updated_at) VALUES ('k', 'v', 't')"));
  ok(tx->commit());
  EXPECT_TRUE(logs.contains("write lock busy (attempt 1/5); retrying")) << logs.text();
  EXPECT_TRUE(logs.contains("write lock busy (attempt 2/5); retrying")) << logs.text();
  EXPECT_FALSE(logs.contains("attempt 5/5"));
}

// Only a busy lock is worth waiting for. Another error, here a BEGIN inside an open transaction,
// comes back on the first attempt with no retry logged.
TEST_F(WriteTransactionTest, GivesUpAfterFiveAttemptsAndFailsOtherErrorsAtOnce) {
  auto conn = ok(db_->pool().get());
  auto holder = ok(db_->pool().get());
  // SQLite then reports a busy lock at once instead of waiting, so the attempts are used up
  // quickly.
  ok(conn->execute_batch("PRAGMA busy_timeout=0"));
  {
    // Holds the write lock from a second connection until the end of this block, where dropping it
    // rolls back and lets the next begin succeed.
    auto held = ok(Transaction::begin(*holder, "BEGIN IMMEDIATE"));
    larkspindle::testing::LogCapture logs;
    const auto busy = begin_write_transaction(*conn);
    ASSERT_FALSE(busy);
    // The low byte is the primary result code, so extended codes match too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    EXPECT_EQ(busy.error().as_sqlite()->code & 0xff, SQLITE_BUSY);
    // The message announces a retry, so four failures log it and the fifth returns the error
    // instead.
    EXPECT_TRUE(logs.contains("(attempt 4/5)"));
    EXPECT_FALSE(logs.contains("(attempt 5/5)"));
  }
  auto open_tx = ok(begin_write_transaction(*conn));
  larkspindle::testing::LogCapture logs;
  const auto nested = begin_write_transaction(*conn);
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().message().find("within a transaction"), std::string::npos) << nested.error().message();
  EXPECT_FALSE(logs.contains("write lock busy"));
}

TEST_F(WriteTransactionTest, DroppedTransactionRollsBack) {
  auto conn = ok(db_->pool().get());
  {
    auto tx = ok(begin_write_transaction(*conn));
    ok(conn->execute("INSERT INTO metadata (key, value, updated_at) VALUES ('gone', 'v', 't')"));
  }
  // SQLite leaves autocommit mode while a transaction is open, so this shows that the destructor
  // ended it and the connection can be used again.
  EXPECT_TRUE(conn->is_autocommit());
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM metadata")), 0);
}

// The fallback is a value, not an error, so one bad timestamp does not make a row unreadable. The
// warning is what tells it from a stored time that really is the epoch.
TEST(ParseDbTimestampTest, AcceptsRfc3339WithAnySeparatorElseEpoch) {
  using namespace std::chrono;
  struct Case {
    std::string_view text;
    std::optional<sys_time<nanoseconds>> expected;  // none: epoch with a warning
  };
  // A time on 1 May 2024 in UTC, the day the valid cases share.
  const auto at = [](int h, int m, int s, long ns) {
    return sys_days(2024y / 5 / 1) + hours(h) + minutes(m) + seconds(s) + nanoseconds(ns);
  };
  // Offsets are taken off to reach UTC: 10:20:30.5+02:00 is 08:20:30.5, and 10:20:30-01:30 is
  // 11:50:30. A tenth fraction digit is accepted but adds nothing below a nanosecond. Refused are
  // a missing offset, an offset with seconds, 30 February, hour 24 and a point with no digits
  // after it.
  const std::vector<Case> cases = {
      {"2024-05-01T10:20:30Z", at(10, 20, 30, 0)},
      {"2024-05-01 10:20:30.5+02:00", at(8, 20, 30, 500'000'000)},
      {"2024-05-01x10:20:30z", at(10, 20, 30, 0)},
      {"2024-05-01 10:20:30.123456789+00:00", at(10, 20, 30, 123'456'789)},
      {"2024-05-01 10:20:30.1234567891-01:30", at(11, 50, 30, 123'456'789)},
      {"2024-05-01 10:20:30", std::nullopt},
      {"2024-05-01 10:20:30.123 +00:00:00", std::nullopt},
      {"2024-02-30 10:20:30Z", std::nullopt},
      {"2024-05-01 24:00:00Z", std::nullopt},
      {"2024-05-01 10:20:30.Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that a warning from an earlier one cannot satisfy or fail
    // the checks.
    larkspindle::testing::LogCapture logs;
    const auto parsed = parse_db_timestamp(c.text);
    if (c.expected) {
      EXPECT_EQ(parsed.to_sys(), *c.expected) << c.text;
      EXPECT_FALSE(logs.contains("non-RFC3339")) << c.text;
    } else {
      EXPECT_EQ(parsed, model::DateTime{}) << c.text;
      EXPECT_TRUE(logs.contains(fmt::format("non-RFC3339 timestamp \"{}\" (", c.text))) << logs.text();
    }
  }
}

// Case does not matter and the underscore may be left out. An unknown name becomes RelatedTo
// rather than an error.
TEST(ParseRelationshipTypeTest, LenientNamesAndRelatedToFallback) {
  using model::RelationshipType;
  EXPECT_EQ(parse_relationship_type("CALLS"), RelationshipType::Calls);
  EXPECT_EQ(parse_relationship_type("calledby"), RelationshipType::CalledBy);
  EXPECT_EQ(parse_relationship_type("Overridden_By"), RelationshipType::OverriddenBy);
  EXPECT_EQ(parse_relationship_type("parent_of"), RelationshipType::RelatedTo);
}

class RowDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_ = ok(Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY)); }
  // Runs the decoder on the first row of a select of literals, so no table is needed. Column
  // values last only while the statement does, so what the decoder returns must not point into the
  // row.
  template <class F>
  auto decode(std::string_view select, F&& decoder) {
    auto stmt = ok(conn_->prepare(select));
    EXPECT_TRUE(ok(stmt.step()));
    return decoder(stmt.row());
  }
  std::unique_ptr<Connection> conn_;
};

// A format string for id, type and metadata. The arguments are SQL literals and bring their own
// quotes, which lets a test pass NULL. Doubled braces come out single, giving a target id in the
// braced, upper-case form.
constexpr std::string_view kRelationshipColumns =
    "SELECT {} AS id, '0b5f6e58-7a1c-4d8e-9f10-123456789abc' AS source_id, "
    "'{{0B5F6E58-7A1C-4D8E-9F10-123456789ABD}}' AS target_id, {} AS relationship_type, {} AS metadata, "
    "'2024-05-01 10:20:30.25+00:00' AS created_at";

TEST_F(RowDecoderTest, RelationshipRowsDecodeLeniently) {
  const auto rel = ok(decode(fmt::format(kRelationshipColumns, "'urn:uuid:0b5f6e58-7a1c-4d8e-9f10-123456789abe'",
                                         "'CALLS'", "'{\"cross_file\":true}'"),
                             row_to_relationship));
  // The URN and braced spellings both come back as plain lower-case text with hyphens.
  EXPECT_EQ(model::uuid_to_text(rel.id), "0b5f6e58-7a1c-4d8e-9f10-123456789abe");
  EXPECT_EQ(model::uuid_to_text(rel.target_id), "0b5f6e58-7a1c-4d8e-9f10-123456789abd");
  EXPECT_EQ(rel.relationship_type, model::RelationshipType::Calls);
  EXPECT_EQ(rel.metadata, nlohmann::json({{"cross_file", true}}));
  // The fraction .25 is a quarter of a second, 250,000,000 ns.
  EXPECT_EQ(rel.created_at.nanosecond(), 250'000'000U);

  // Metadata that is NULL or does not parse as JSON is left unset and the row still decodes.
  for (const auto* metadata : {"NULL", "'not json'", "''"}) {
    const auto plain =
        ok(decode(fmt::format(kRelationshipColumns, "'0b5f6e58-7a1c-4d8e-9f10-123456789abe'", "'parent_of'", metadata),
                  row_to_relationship));
    EXPECT_FALSE(plain.metadata) << metadata;
    EXPECT_EQ(plain.relationship_type, model::RelationshipType::RelatedTo);
  }
}

// Ids have no fallback, unlike the type and metadata of a relationship: a row without a usable id,
// entity type or data column is an error.
TEST_F(RowDecoderTest, MalformedRowsFailWithTheBindingsErrors) {
  const auto bad_id = decode(fmt::format(kRelationshipColumns, "'xyz'", "'calls'", "NULL"), row_to_relationship);
  ASSERT_FALSE(bad_id);
  // A match at position 0 makes this a prefix check, leaving the UUID parser's own wording after
  // it open.
  EXPECT_EQ(bad_id.error().message().rfind("Database error: Invalid parameter name:  malformed relationship id: ", 0),
            0U)
      << bad_id.error().message();
  // NULL fails earlier, when the column is read as text, so the error names the column and its
  // index instead of a malformed id.
  const auto null_id = decode(fmt::format(kRelationshipColumns, "NULL", "'calls'", "NULL"), row_to_relationship);
  ASSERT_FALSE(null_id);
  EXPECT_EQ(null_id.error().message(), "Database error: Invalid column type Null at index: 0, name: id");

  const auto unknown = decode("SELECT 'widget' AS type, '{}' AS data", row_to_entity);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "Database error: Invalid parameter name: Entity extraction error: Unknown entity type: widget");
  // The type is a known one here, so the absent column is what fails.
  const auto missing = decode("SELECT 'function' AS type", row_to_entity);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Database error: Invalid column name: data");
}

TEST_F(RowDecoderTest, EntityRowRoundTripsItsStorageForm) {
  model::Function function;
  function.id = model::new_uuid_v4();
  function.name = "parse_config";
  function.file_path = "src/a.rs";
  function.body = "fn parse_config() {}";
  function.location = {1, 3, 0, 1};
  function.language = "rust";
  function.parameters = "()";
  const model::Entity entity{function};
  const auto fields = ok(entity.to_db_fields());
  // Parameters stand in for a stored row, so the test covers the encoding and decoding without the
  // table's schema.
  auto stmt = ok(conn_->prepare("SELECT ?1 AS type, ?2 AS data"));
  ok(stmt.bind_all(std::string(entity.type_name()), fields.data));
  ASSERT_TRUE(ok(stmt.step()));
  EXPECT_EQ(ok(row_to_entity(stmt.row())), entity);
}

}  // namespace
}  // namespace larkspindle::db
