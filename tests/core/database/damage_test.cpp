// Telling a damaged database from other failures: by SQLite's code, whatever the message says.
#include "core/database/damage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace larkspindle::db {
namespace {

// Runs a table of errors through is_damage, setting codes against misleading texts: the corruption
// wording under SQLITE_ERROR or in a generic error must give false.
TEST(DamageTest, TheCodeDecidesNotTheMessage) {
  const struct {
    const char* what;
    Error error;
    // Extended codes keep the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and 779
    // & 0xff is 11, SQLITE_CORRUPT, so that row expects true.
    bool damage;
  } cases[] = {
      {"malformed", SqliteError{SQLITE_CORRUPT, "database disk image is malformed"}, true},
      {"a schema it cannot read", SqliteError{SQLITE_CORRUPT, "malformed database schema (t)"}, true},
      {"an extended code", SqliteError{SQLITE_CORRUPT_INDEX, "the text a later version may give"}, true},
      {"no database", SqliteError{SQLITE_NOTADB, "file is not a database"}, true},
      {"another failure quoting the words",
       SqliteError{SQLITE_ERROR, "no such table: database disk image is malformed"}, false},
      {"a full disk", SqliteError{SQLITE_FULL, "database or disk is full"}, false},
      {"not a database error", Error::generic("database disk image is malformed"), false},
  };
  // A failed EXPECT_EQ does not stop the loop, so the remaining rows still run, and `what` tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(is_damage(c.error), c.damage) << c.what;
}

}  // namespace
}  // namespace larkspindle::db
