// `watch`: keeps one tree's index current, re-running the indexing after each burst of changes,
// until the interrupt signal.
#pragma once

#include <filesystem>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli::commands::watch {

// Returns success on the interrupt signal or when the watcher ends by itself; fails when the
// paths are invalid, the pipeline cannot be built or watching cannot start.
CliResult<void> execute(const Watch& args, const std::filesystem::path& database);

}  // namespace larkspindle::cli::commands::watch
