// Pieces of console output that several commands share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/app/cli_error.hpp"

namespace larkspindle::cli::commands {

// A line feed, a rule of 60 "═", the title after one blank, the rule again, each line ended.
std::string title_block(std::string_view title);

// A failed write becomes the error "Failed to write to {path}" with the system's reason as its cause.
CliResult<void> reported_write(Result<void> written, const std::filesystem::path& path);

// Replaces the file at `path` with `content` (a failed write keeps the old file); on failure the
// error "Failed to write to {path}" with the system's reason as its cause.
CliResult<void> write_output_file(const std::filesystem::path& path, std::string_view content);

}  // namespace larkspindle::cli::commands
