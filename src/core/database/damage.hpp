// What a user can do about a database file SQLite finds damaged or not to be a database at all:
// nothing in the program mends it, so an error that says so ends with the way out.
// (damage_verdict.hpp keeps the verdict that a file is so, for every process that opens it.)
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace larkspindle::db {

// Whether `error` is SQLite's finding that the file is damaged (SQLITE_CORRUPT, a schema it cannot
// read among them) or is no database (SQLITE_NOTADB), by its code.
bool is_damage(const Error& error);

// Whether `text` (where the error is gone, its message kept) holds SQLite's message for a damaged
// file ("database disk image is malformed", or "malformed database schema (...)" for a schema it
// cannot read) or for one that is no database ("file is not a database").
bool names_damaged_database(std::string_view text);

// The way out, one sentence.
std::string_view damaged_database_way_out();

// `text`, followed, when it names a damaged database, by a line with the way out.
std::string with_damage_advice(std::string text);

}  // namespace larkspindle::db
