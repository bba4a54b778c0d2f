// Opening a database file from the command line: the facade's defaults with the path replaced.
#pragma once

#include <filesystem>

#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::cli {

// How long the opening process goes on using the database: it sizes the page cache.
enum class DatabaseUse {
  one_command,  // the process ends after one command
  session,      // the process serves command after command (repl)
};

// Opens (creating when missing) the database at `path` with the default settings. A file that a
// retry cannot mend (not a database, corrupt, read-only, unreachable) fails at once with SQLite's
// error instead of after the pool's connection time-out; nothing in the file is changed then.
Result<db::Database> open_database(const std::filesystem::path& path, DatabaseUse use = DatabaseUse::one_command);

}  // namespace larkspindle::cli
