// Answers about paths taken from the command line, the same for every command: where the database
// file is, which project an omitted path means, and whether a path argument is acceptable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::cli {

// The --database value when given, else "larkspindle.db" (relative: the working directory's).
std::filesystem::path project_database(const Cli& cli);

// `path` when given, else the working directory, else ".".
std::filesystem::path default_project_path(const std::optional<std::filesystem::path>& path);

// The canonical absolute form of `path`, or the validation (or I/O) error that rejects it.
// Reads the file system only.
CliResult<std::filesystem::path> validate_path(const std::filesystem::path& path,
                                               const utils::PathValidationOptions& options);

// The three option sets the commands use.
inline constexpr utils::PathValidationOptions kExistingDirectory{4096, true, false, true};
inline constexpr utils::PathValidationOptions kExistingFile{4096, true, true, false};
inline constexpr utils::PathValidationOptions kAnyPath{4096, false, false, false};

// A path as text, invalid UTF-8 replaced by U+FFFD (how database paths reach the settings).
std::string path_text(const std::filesystem::path& path);

}  // namespace larkspindle::cli
