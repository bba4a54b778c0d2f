// The template command: list, show, apply, analyze, create and export the built-in configuration
// templates.
#pragma once

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli::commands::templates {

CliResult<void> execute(const TemplateCommands& command);

}  // namespace larkspindle::cli::commands::templates
