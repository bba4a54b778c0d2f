// Commands that look after the database file itself rather than the code in it.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/app/cli_error.hpp"
#include "core/database/database.hpp"

namespace larkspindle::cli::commands::database {

// Prints the whole database's counts for people; a project path only changes the title and adds
// a line naming it (it must be an existing directory).
CliResult<void> status(const std::optional<std::filesystem::path>& project, const db::Database& database);

// Opens (creating when missing) the database at `database` and prints its counts as one JSON line.
CliResult<void> stats(const std::filesystem::path& database);

// Removes the database at `database` and its -wal and -shm sidecars by moving them into a fresh
// ".tmpXXXXXX" folder beside it and deleting that folder. Refuses while another process has the
// database open; waits while another `clean` of the same database runs (the "db.lock" file).
CliResult<void> clean(const std::filesystem::path& database);

}  // namespace larkspindle::cli::commands::database
