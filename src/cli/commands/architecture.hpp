// The architecture-report command: the files of a project folder, counted by extension, next to
// what the index holds, as text, Markdown or one JSON line.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/value_sets.hpp"
#include "core/database/database.hpp"

namespace larkspindle::cli::commands::architecture {

// Extension text (ascending byte order) to the paths of the files that have it.
using ExtensionGroups = std::map<std::string, std::vector<std::string>>;

// The part of a file name after its last dot; "" for a name ending in a dot; "unknown" for a name
// without a dot, one whose only dot leads (".gitignore") and an extension that is not UTF-8.
std::string extension_of(const std::filesystem::path& file_name);

// Every file below `root`, at any depth, grouped by extension, but for what version control keeps
// (.git and the like) and what the project's ignore files exclude: hidden files count, and files of
// every type and size. Follows no symbolic link; skips, with the scan's warning, a folder that
// cannot be read; fails when `root` cannot be read.
CliResult<ExtensionGroups> group_files(const std::filesystem::path& root);

// Lists `path` (an existing directory; the working directory when absent), adds the database's
// counts when it can read them, and prints the report, or writes it to `output` and confirms.
CliResult<void> execute(const std::optional<std::filesystem::path>& path, ReportFormat format,
                        const std::optional<std::filesystem::path>& output, const db::Database& database);

}  // namespace larkspindle::cli::commands::architecture
