/*
 * Checks an application configuration section by section and sorts what it finds into errors,
 * which make it invalid, and warnings, which do not. Each section's check returns a result of its
 * own, and validate_app_config merges them in a fixed order, so the messages come out in that
 * order. The checks only read the configuration and share no state.
 */
#include "core/config/validation.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <string_view>

#include "core/log.hpp"
#include "core/utils/text.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::config {
namespace {

constexpr std::array<std::string_view, 6> kLogLevels{"error", "warn", "warning", "info", "debug", "trace"};
constexpr std::array<std::string_view, 6> kOutputFormats{"json", "yaml", "toml", "text", "markdown", "html"};
constexpr std::uint64_t kLargeFileBytes = 209715200;  // 200 MiB

// The value is lower-cased before it is compared, so "WARN" matches "warn"; the names in the
// arrays must therefore be lower case themselves.
template <std::size_t N>
bool accepted(const std::string& value, const std::array<std::string_view, N>& names) {
  const std::string lower = utils::to_lower_unicode(value);
  for (const std::string_view name : names)
    if (lower == name) return true;
  return false;
}

// ["a", "b", ...]
template <std::size_t N>
std::string bracketed(const std::array<std::string_view, N>& names) {
  std::vector<std::string> quoted;
  for (const std::string_view name : names) quoted.push_back(fmt::format("\"{}\"", name));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

ValidationResult check_database(const DatabaseConfig& c) {
  ValidationResult r;
  // Zero is an error and 101 or more a warning; 100 itself passes without a message.
  if (c.pool_size == 0)
    r.errors.emplace_back("Database pool size must be greater than 0");
  else if (c.pool_size > 100)
    r.warnings.emplace_back("Database pool size > 100 may cause resource issues");
  if (c.url.empty()) r.errors.emplace_back("Database URL cannot be empty");
  return r;
}

ValidationResult check_processing(const ProcessingConfig& c) {
  ValidationResult r;
  // Exactly 209715200 bytes passes silently; one byte more draws the warning.
  if (c.max_file_size == 0)
    r.errors.emplace_back("Max file size must be greater than 0");
  else if (c.max_file_size > kLargeFileBytes)
    r.warnings.emplace_back("Max file size > 200MB may cause memory issues");
  return r;
}

ValidationResult check_analysis(const AnalysisConfig& c) {
  ValidationResult r;
  // An empty model name matters only while embeddings are switched on.
  if (c.enable_embeddings && c.embedding_model.empty())
    r.errors.emplace_back("Embedding model cannot be empty when embeddings are enabled");
  return r;
}

ValidationResult check_logging(const LoggingConfig& c) {
  ValidationResult r;
  // An unknown level is a warning only, so it does not make the configuration invalid.
  if (!accepted(c.level, kLogLevels))
    r.warnings.push_back(
        fmt::format("Unknown log level '{}', expected one of: {}", utils::shown_value(c.level), bracketed(kLogLevels)));
  // File logging without a path is an error whatever the console setting. The second branch needs
  // file logging to be off, so at most one of the two messages appears.
  if (c.file && !c.log_file)
    r.errors.emplace_back("Log file path must be specified when file logging is enabled");
  else if (!c.file && !c.console)
    r.warnings.emplace_back("Both console and file logging are disabled");
  return r;
}

ValidationResult check_output(const OutputConfig& c) {
  ValidationResult r;
  if (!accepted(c.format, kOutputFormats))
    r.warnings.push_back(fmt::format("Unknown output format '{}', expected one of: {}", utils::shown_value(c.format),
                                     bracketed(kOutputFormats)));
  return r;
}

}  // namespace

void ValidationResult::merge(ValidationResult&& other) {
  // The strings are moved, not copied, so the other result's texts must not be read afterwards.
  errors.insert(errors.end(), std::make_move_iterator(other.errors.begin()),
                std::make_move_iterator(other.errors.end()));
  warnings.insert(warnings.end(), std::make_move_iterator(other.warnings.begin()),
                  std::make_move_iterator(other.warnings.end()));
}

ValidationResult ConfigValidator::validate_app_config(const AppConfig& config) const {
  ValidationResult result;
  result.merge(check_database(config.database));
  result.merge(check_processing(config.processing));
  result.merge(check_analysis(config.analysis));
  // The parser section has no rule.
  result.merge(check_logging(config.logging));
  result.merge(check_output(config.output));
  // At info level either way: the caller reports the errors themselves, and an error-level line
  // would say the same a third time beside the command's heading and its final error.
  static const auto logger = log::get("larkspindle_core::config::validation");
  // Warnings do not count here: a configuration that has only warnings is logged as passed.
  if (!result.errors.empty())
    logger->info("❌ Application configuration validation failed");
  else
    logger->info("✅ Application configuration validation passed");
  return result;
}

}  // namespace larkspindle::config
