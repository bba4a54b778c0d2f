/*
 * Runs the configuration validator over small changes to a default AppConfig and compares
 * everything it reports. The table test checks errors and warnings as whole ordered lists, so an
 * extra, missing or reordered finding fails it. Warnings leave a result valid, while a single
 * error does not. Two smaller tests cover the outcome line written to the log and the joining of
 * two results with merge.
 */
#include "core/config/validation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.hpp"
#include "support/test_support.hpp"

namespace larkspindle::config {
namespace {

// Looks the logger up during static initialization, before any test body runs. The name is the one
// that LogsTheOutcome expects in front of its messages.
const bool kLoggerMade = static_cast<bool>(log::get("larkspindle_core::config::validation"));

// Both lists are compared as literal message text, so their order, spacing and quotes must match
// the validator's wording exactly.
constexpr const char* kLevels = R"(["error", "warn", "warning", "info", "debug", "trace"])";
constexpr const char* kFormats = R"(["json", "yaml", "toml", "text", "markdown", "html"])";

struct Case {
  const char* what;
  // Edits a default-constructed config in place, so a case names only the settings it is about.
  std::function<void(AppConfig&)> change;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

TEST(ConfigValidatorTest, FindingsPerRule) {
  // Shared by two cases. The rejected value is quoted as it was typed, capital letter included,
  // although levels are matched without regard to case.
  const std::string unknown_level = std::string("Unknown log level 'Verbose', expected one of: ") + kLevels;
  const std::vector<Case> cases{
      {"defaults", [](AppConfig&) {}, {}, {}},
      {"pool 0", [](AppConfig& c) { c.database.pool_size = 0; }, {"Database pool size must be greater than 0"}, {}},
      {"pool 100", [](AppConfig& c) { c.database.pool_size = 100; }, {}, {}},
      {"pool 101",
       [](AppConfig& c) { c.database.pool_size = 101; },
       {},
       {"Database pool size > 100 may cause resource issues"}},
      {"empty url and pool 0",
       [](AppConfig& c) {
         // The URL is cleared before the pool size is set, yet the pool error is expected first:
         // findings follow the validator's own order of rules, not the order of the changes.
         c.database.url.clear();
         c.database.pool_size = 0;
       },
       {"Database pool size must be greater than 0", "Database URL cannot be empty"},
       {}},
      {"blank url", [](AppConfig& c) { c.database.url = " "; }, {}, {}},
      {"size 0", [](AppConfig& c) { c.processing.max_file_size = 0; }, {"Max file size must be greater than 0"}, {}},
      {"size 200 MiB", [](AppConfig& c) { c.processing.max_file_size = 209715200; }, {}, {}},
      {"size 200 MiB + 1",
       [](AppConfig& c) { c.processing.max_file_size = 209715201; },
       {},
       {"Max file size > 200MB may cause memory issues"}},
      {"empty model",
       [](AppConfig& c) { c.analysis.embedding_model.clear(); },
       {"Embedding model cannot be empty when embeddings are enabled"},
       {}},
      {"empty model, embeddings off",
       [](AppConfig& c) {
         // The same empty model is an error in the case above. Here the switch is off, so the rule
         // does not apply and nothing is reported.
         c.analysis.embedding_model.clear();
         c.analysis.enable_embeddings = false;
       },
       {},
       {}},
      {"WARNING", [](AppConfig& c) { c.logging.level = "WARNING"; }, {}, {}},
      {"Info", [](AppConfig& c) { c.logging.level = "Info"; }, {}, {}},
      {"TRACE", [](AppConfig& c) { c.logging.level = "TRACE"; }, {}, {}},
      // U+212A KELVIN SIGN lower-cases to 'k' by Unicode rules only.
      {"MAR\u212ADOWN", [](AppConfig& c) { c.output.format = "MAR\u212ADOWN"; }, {}, {}},
      {"Verbose", [](AppConfig& c) { c.logging.level = "Verbose"; }, {}, {unknown_level}},
      {"trailing blank",
       [](AppConfig& c) { c.logging.level = "info "; },
       {},
       {std::string("Unknown log level 'info ', expected one of: ") + kLevels}},
      // A huge value is shown cut to its first 100 characters, a two-byte one among them, with its length.
      {"a 1 MiB level",
       [](AppConfig& c) { c.logging.level = std::string(99, 'v') + "\u00e9" + std::string(1 << 20, 'v'); },
       {},
       {std::string("Unknown log level '") + std::string(99, 'v') +
        "\u00e9... (1048676 characters in all)', expected one of: " + kLevels}},
      {"a 101-character format",
       [](AppConfig& c) { c.output.format = std::string(101, 'f'); },
       {},
       {std::string("Unknown output format '") + std::string(100, 'f') +
        "... (101 characters in all)', expected one of: " + kFormats}},
      {"a 100-character format",
       [](AppConfig& c) { c.output.format = std::string(99, 'f') + "\u00e9"; },
       {},
       {std::string("Unknown output format '") + std::string(99, 'f') + "\u00e9', expected one of: " + kFormats}},
      {"Markdown", [](AppConfig& c) { c.output.format = "Markdown"; }, {}, {}},
      {"csv",
       [](AppConfig& c) { c.output.format = "csv"; },
       {},
       {std::string("Unknown output format 'csv', expected one of: ") + kFormats}},
      {"file without path, console off",
       [](AppConfig& c) {
         // Only the missing path is reported. File logging is still requested, so the warning
         // about both outputs being disabled must not appear as well.
         c.logging.file = true;
         c.logging.console = false;
       },
       {"Log file path must be specified when file logging is enabled"},
       {}},
      {"file with empty path",
       [](AppConfig& c) {
         // A path that was set to an empty string passes, unlike the path left at its default in
         // the case above.
         c.logging.file = true;
         c.logging.log_file = "";
       },
       {},
       {}},
      {"no logging at all",
       [](AppConfig& c) { c.logging.console = false; },
       {},
       {"Both console and file logging are disabled"}},
      {"level and path",
       [](AppConfig& c) {
         // One config can yield an error and a warning together; neither finding suppresses the
         // other.
         c.logging.level = "Verbose";
         c.logging.file = true;
       },
       {"Log file path must be specified when file logging is enabled"},
       {unknown_level}},
      {"sections in order",
       [](AppConfig& c) {
         // The sections are changed out of order on purpose. Findings must come back as database,
         // processing, output, each in its own list.
         c.output.format = "csv";
         c.database.pool_size = 101;
         c.processing.max_file_size = 0;
         c.database.url.clear();
       },
       {"Database URL cannot be empty", "Max file size must be greater than 0"},
       {"Database pool size > 100 may cause resource issues",
        std::string("Unknown output format 'csv', expected one of: ") + kFormats}},
  };
  for (const Case& c : cases) {
    // A fresh config for each case keeps one change from leaking into the next.
    AppConfig config;
    c.change(config);
    const ValidationResult result = ConfigValidator{}.validate_app_config(config);
    EXPECT_EQ(result.errors, c.errors) << c.what;
    EXPECT_EQ(result.warnings, c.warnings) << c.what;
    // Validity is tied to the error list alone, so the cases that only warn must still be valid.
    EXPECT_EQ(result.is_valid(), c.errors.empty()) << c.what;
  }
}

TEST(ConfigValidatorTest, LogsTheOutcome) {
  {
    // Each block has its own capture, so the second comparison does not see the first block's
    // line. The whole text is compared, which means an extra line for the csv warning would fail
    // too.
    testing::LogCapture log;
    AppConfig config;
    config.output.format = "csv";  // a warning alone still passes
    ConfigValidator{}.validate_app_config(config);
    EXPECT_EQ(log.text(),
              "[info] larkspindle_core::config::validation: ✅ Application configuration validation passed\n");
  }
  {
    testing::LogCapture log;
    AppConfig config;
    // A failed validation is also logged at info level, not as an error.
    config.database.pool_size = 0;
    ConfigValidator{}.validate_app_config(config);
    EXPECT_EQ(log.text(),
              "[info] larkspindle_core::config::validation: ❌ Application configuration validation failed\n");
  }
}

TEST(ValidationResultTest, MergeAppendsInOrder) {
  ValidationResult a{{"e1"}, {"w1"}};
  // Each merge leaves one list of the argument empty, which shows that errors and warnings are
  // appended separately and that an empty list changes nothing.
  a.merge(ValidationResult{{"e2", "e3"}, {}});
  a.merge(ValidationResult{{}, {"w2"}});
  EXPECT_EQ(a.errors, (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(a.warnings, (std::vector<std::string>{"w1", "w2"}));
}

}  // namespace
}  // namespace larkspindle::config
