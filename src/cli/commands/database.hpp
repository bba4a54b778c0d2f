// Commands that look after the database file itself rather than the code in it.
#pragma once

#include <filesystem>

#include "cli/app/cli_error.hpp"

namespace larkspindle::cli::commands::database {

// Removes the database at `database` and its -wal and -shm sidecars by moving them into a fresh
// ".tmpXXXXXX" folder beside it and deleting that folder. Refuses while another process has the
// database open; waits while another `clean` of the same database runs (the "db.lock" file).
CliResult<void> clean(const std::filesystem::path& database);

}  // namespace larkspindle::cli::commands::database
