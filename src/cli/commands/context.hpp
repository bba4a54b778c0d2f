// The `context` command: adds, lists, searches, shows, deletes and prunes context notes on the
// shared database and prints plain text lines on standard output.
#pragma once

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/database/database.hpp"

namespace larkspindle::cli::commands::context {

// Runs one subcommand. Failures go back to the caller, except in `show`, which prints its
// not-found line for any failure and succeeds.
CliResult<void> execute(const ContextCommands& command, const db::Database& database);

}  // namespace larkspindle::cli::commands::context
