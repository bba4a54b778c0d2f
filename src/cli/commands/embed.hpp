// `embed`: vectors for the entities of an existing index that have none (all of them with
// --force), in batches with several in flight; --daemon runs it as a detached background process,
// --status prints the newest job record, with the reason of a failed run. Progress is kept in the
// embedding_jobs table, where the background run and the status report meet.
#pragma once

#include <cstdint>
#include <filesystem>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli::commands::embed {

// Chooses the mode: --run-daemon (the background process's own run), else --status, else --daemon,
// else the run in the foreground.
CliResult<void> execute(const Embed& args, const std::filesystem::path& database);

// The embedding run; `batch_size` 0 sizes batches from the machine.
CliResult<void> run_embed(const std::filesystem::path& database, std::uint64_t batch_size, bool force);

// Where --daemon keeps the background run's log (its standard error): the database path followed
// by ".embed.log".
std::filesystem::path daemon_log_path(const std::filesystem::path& database);

// The status report's percentage: done × 100 / total in integer division, 0 when total is not
// positive or the product overflows.
std::uint64_t percent_done(std::int64_t done, std::int64_t total);

}  // namespace larkspindle::cli::commands::embed
