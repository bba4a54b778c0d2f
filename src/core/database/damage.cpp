/*
 * Recognizes SQLite's findings of a damaged file, by code while the error is at hand and by
 * message text afterwards, and appends the advice to such text.
 */
#include "core/database/damage.hpp"

#include <sqlite3.h>

namespace larkspindle::db {

namespace {

constexpr std::string_view kWayOut =
    "The index database is damaged: run `larkspindle clean`, then `larkspindle scan <path>` to build it again. "
    "Clean removes the context notes with it: keep what `larkspindle context list` can still read first.";

}  // namespace

std::string_view damaged_database_way_out() { return kWayOut; }

bool is_damage(const Error& error) {
  const SqliteError* sqlite = error.as_sqlite();
  // Extended codes keep the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT. An error that is not SQLite's counts as SQLITE_OK.
  const int primary = sqlite ? sqlite->code & 0xff : SQLITE_OK;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool names_damaged_database(std::string_view text) {
  // SQLite's own text for a schema it cannot read: the code is SQLITE_CORRUPT, the message its own.
  constexpr std::string_view kMalformedSchema = "malformed database schema (";
  return text.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string_view::npos ||
         text.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos ||
         text.find(kMalformedSchema) != std::string_view::npos;
}

std::string with_damage_advice(std::string text) {
  // Text that already holds the advice is returned unchanged, so passing it through twice adds
  // nothing.
  if (!names_damaged_database(text) || text.find(kWayOut) != std::string::npos) return text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kWayOut;
  return text;
}

}  // namespace larkspindle::db
