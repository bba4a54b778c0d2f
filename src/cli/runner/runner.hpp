// The command runner: the frame every command body runs in. It parses the command line, installs
// logging, prints the banner, opens the shared database for the commands that read an existing
// index, dispatches, and turns the outcome into what the user sees and the exit status.
//
// It is the top of the command line below main: it includes the commands (cli/commands), which
// include the helpers they share (cli/app) and the grammar (cli/grammar), never the other way.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/database/database.hpp"

namespace larkspindle::cli {

// What the frame does around one command: the `frame` of its record.
CommandFrame command_frame(const Commands& command);

// The "Error: " report of `error`: its message and causes, paths replaced by "[PATH]", the way out
// when it names a damaged database, a line feed.
std::string error_report(const CliError& error);

// Runs the parsed command: banner, shared database, dispatch. Ends the process itself (status 1)
// when the shared database is missing.
CliResult<void> run(const Cli& cli);

// The whole process: `args` as main receives them; returns the exit status (0, 1 or 2). Reports
// an error at the top and ends the process at once with status 1.
int run_main(std::span<const std::string> args);

}  // namespace larkspindle::cli
