// Opening a database file from the command line: the facade's defaults with the path replaced.
#pragma once

#include <filesystem>

#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::cli {

// Opens (creating when missing) the database at `path` with the default settings. A file that a
// retry cannot mend (not a database, corrupt, read-only, unreachable) fails at once with SQLite's
// error instead of after the pool's connection time-out; nothing in the file is changed then.
Result<db::Database> open_database(const std::filesystem::path& path);

}  // namespace larkspindle::cli
