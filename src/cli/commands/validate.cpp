/*
 * Checks one configuration file in two stages: loading it, then running the validator over the
 * loaded values. Keys the loader did not recognise are turned into warnings and merged with the
 * validator's own. Errors decide the outcome: with any present, errors and warnings go to standard
 * error and the command fails, otherwise warnings are listed after the success line.
 */
#include "cli/commands/validate.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cli/app/paths.hpp"
#include "core/config/loader.hpp"
#include "core/config/validation.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::cli::commands::validate {

CliResult<void> execute(const std::filesystem::path& config_file) {
  const auto canonical = LS_TRY(validate_path(config_file, kExistingFile));
  fmt::print("🔍 Validating configuration: {}\n", canonical.string());
  // Flushed before loading so that this line appears ahead of anything written to standard error,
  // even when standard output is a buffered pipe.
  std::fflush(stdout);

  config::ConfigLoader loader(canonical);
  std::vector<config::UnknownKey> unknown;
  // The loader fills `unknown` as a side result; those keys do not by themselves make the load
  // fail.
  const auto loaded = loader.load(&unknown);
  if (!loaded) {
    const std::string message = loaded.error().message();
    fmt::print(stderr, "❌ Configuration is invalid: {}\n", message);
    return std::unexpected(CliError(fmt::format("Configuration validation failed: {}", message)));
  }

  auto result = config::ConfigValidator().validate_app_config(*loaded);
  // The reader skips keys it does not know; a misspelt one would otherwise go unnoticed. Each
  // warning is made once, in place: a file may hold a great many.
  std::vector<std::string> warnings;
  // Reserves the final size at once, so the vector does not regrow while it is filled: 3 unknown
  // keys and 2 validator warnings need 5 places.
  warnings.reserve(unknown.size() + result.warnings.size());
  for (const auto& key : unknown)
    warnings.push_back(fmt::format("Unknown key `{}` is ignored; the nearest known key is `{}`",
                                   utils::shown_value(key.path), key.nearest));
  // Swapping with an empty temporary releases the list's memory now; `clear()` would keep the
  // capacity until the function ends.
  std::vector<config::UnknownKey>().swap(unknown);
  std::ranges::move(result.warnings, std::back_inserter(warnings));
  // Unknown keys come first in the merged list, followed by the validator's warnings in their own
  // order.
  result.warnings = std::move(warnings);
  if (!result.is_valid()) {
    std::string report = "❌ Configuration validation failed:\n";
    for (const auto& error : result.errors) report += fmt::format("   • {}\n", error);
    for (const auto& warning : result.warnings) report += fmt::format("   ⚠ {}\n", warning);
    fmt::print(stderr, "{}", report);
    return std::unexpected(CliError(
        fmt::format("Configuration has {} error(s) and {} warning(s)", result.errors.size(), result.warnings.size())));
  }
  fmt::print("✅ Configuration is valid\n");
  if (!result.warnings.empty()) {
    fmt::print("\n⚠ Warnings:\n");
    for (const auto& warning : result.warnings) fmt::print("   • {}\n", warning);
  }
  std::fflush(stdout);
  return {};
}

}  // namespace larkspindle::cli::commands::validate
