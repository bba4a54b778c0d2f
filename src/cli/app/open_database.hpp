// Opening a database file from the command line: the facade's defaults with the path replaced.
#pragma once

#include <filesystem>
#include <string>

#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::cli {

// What the command does with the database.
enum class DatabaseAccess {
  write,  // a file this process may not write fails the open at once
  read,   // such a file opens read-only when its schema needs no change; writes then fail
};

// How long the opening process goes on using the database: it sizes the page cache.
enum class DatabaseUse {
  one_command,  // the process ends after one command
  session,      // the process serves command after command (repl)
};

// Opens (creating when missing) the database at `path` with the default settings. A file that a
// retry cannot mend (not a database, corrupt, read-only for a writer, unreachable) fails at once
// with SQLite's error; nothing in the file is changed then.
Result<db::Database> open_database(const std::filesystem::path& path, DatabaseAccess access,
                                   DatabaseUse use = DatabaseUse::one_command);

// The two lines printed when a command that reads an existing index finds no database file.
std::string missing_database_message(const std::filesystem::path& database);

// Ends the process with the missing-database message and status 1 when `database` cannot be
// reached (it does not exist, or a folder on the way cannot be searched).
void require_existing_database(const std::filesystem::path& database);

}  // namespace larkspindle::cli
