/*
 * Pins the text of command-line errors: the layout of causes, the conversion of core errors, and
 * the masking of paths in the final report.
 */
#include "cli/app/cli_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "cli/runner/runner.hpp"

namespace larkspindle::cli {
namespace {

TEST(CliErrorTest, ReportFormsByNumberOfCauses) {
  struct Case {
    CliError error;
    std::string report;
  };
  // A single cause has no number and its further lines keep the four-space indent. With several,
  // further lines align under the text: four spaces plus "1: " puts "c" after seven.
  const std::vector<Case> cases = {
      {CliError("plain"), "plain"},
      {CliError("top", {"only"}), "top\n\nCaused by:\n    only"},
      {CliError("top", {"first", "second"}), "top\n\nCaused by:\n    0: first\n    1: second"},
      {CliError("top", {"two\nlines"}), "top\n\nCaused by:\n    two\n    lines"},
      {CliError("top", {"a", "b\nc"}), "top\n\nCaused by:\n    0: a\n    1: b\n       c"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.report(), c.report);
  // Eleven causes end at index 10, whose second digit takes one space of the indent, leaving
  // three.
  std::vector<std::string> eleven(11, "x");
  EXPECT_NE(CliError("top", eleven).report().find("\n   10: x"), std::string::npos);
}

TEST(CliErrorTest, CoreErrorsPassUnchangedAndContextWrapsThem) {
  // The lower error's text is the end of the message already: it is not repeated as a cause.
  const CliError io = Error(IoError::from_errno(ENOENT));
  EXPECT_EQ(io.report(), "I/O error: No such file or directory (os error 2)");
  EXPECT_TRUE(CliError(Error::validation("Path cannot be empty", "path", "")).causes().empty());

  // The context becomes the message and the former error its only cause, hence the unnumbered
  // form.
  const auto wrapped = with_context(Result<int>(std::unexpected(Error(SqliteError{5, "database is locked"}))),
                                    "Failed to open database");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().report(), "Failed to open database\n\nCaused by:\n    Database error: database is locked");
}

TEST(CliErrorTest, TopLevelReportIsSanitisedAndPrefixed) {
  EXPECT_EQ(error_report(CliError("Failed to move database to trash at /home/ann/x/.tmpAbc123/trash.db", {"boom"})),
            "Error: Failed to move database to trash at [PATH]\n\nCaused by:\n    boom\n");
}

}  // namespace
}  // namespace larkspindle::cli
