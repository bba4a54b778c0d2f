// The health check: five checks of what the installation needs (model files, database, disk,
// memory, grammars), one line each, then a verdict. Problems are reported, never returned.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace larkspindle::cli::commands::doctor {

enum class CheckStatus { ok, warning, failure };

struct CheckResult {
  std::string_view name;  // e.g. "Database"
  CheckStatus status = CheckStatus::ok;
  std::string message;  // one line of detail
};

// Opens (creating when missing) the database at `database` and counts its rows.
CheckResult check_database(const std::filesystem::path& database);

// Runs the five checks and prints the report on standard output. Always succeeds.
void execute(const std::filesystem::path& database);

}  // namespace larkspindle::cli::commands::doctor
