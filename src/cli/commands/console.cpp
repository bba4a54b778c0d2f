/*
 * Builds the banner for a command's report and turns the outcome of a file write into the CLI's
 * result type.
 */
#include "cli/commands/console.hpp"

#include <fmt/core.h>

#include "core/utils/atomic_file.hpp"

namespace larkspindle::cli::commands {

std::string title_block(std::string_view title) {
  std::string rule;
  // The character takes several bytes in UTF-8, so it is appended as a string; a single char could
  // not hold it.
  for (int i = 0; i < 60; ++i) rule += "═";
  return fmt::format("\n{0}\n {1}\n{0}\n", rule, title);
}

CliResult<void> reported_write(Result<void> written, const std::filesystem::path& path) {
  if (written) return {};
  const IoError* io = written.error().as_io();
  return std::unexpected(
      CliError(fmt::format("Failed to write to {}", path.string()), {io ? io->message() : written.error().message()}));
}

}  // namespace larkspindle::cli::commands

namespace larkspindle::cli::commands {

CliResult<void> write_output_file(const std::filesystem::path& path, std::string_view content) {
  return reported_write(utils::replace_file_contents(path, content), path);
}

}  // namespace larkspindle::cli::commands
