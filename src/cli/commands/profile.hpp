// The profile command: the built-in configuration templates under the name "profile" (list, show,
// create, apply, delete).
#pragma once

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli::commands::profile {

CliResult<void> execute(const ProfileCommands& command);

}  // namespace larkspindle::cli::commands::profile
