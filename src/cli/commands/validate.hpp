// The validate command: does a configuration file load, and do its values pass the rules.
#pragma once

#include <filesystem>

#include "cli/app/cli_error.hpp"

namespace larkspindle::cli::commands::validate {

// Loads `config_file` (an existing regular file) and runs the configuration validator. Load and
// validation failures go to standard error and fail the command; warnings alone do not.
CliResult<void> execute(const std::filesystem::path& config_file);

}  // namespace larkspindle::cli::commands::validate
