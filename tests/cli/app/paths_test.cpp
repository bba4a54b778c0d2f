/*
 * Checks the default paths of the command line, and how validate_path canonicalises a path or
 * words its refusal, using real files in a temporary folder.
 */
#include "cli/app/paths.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::cli {
namespace {

namespace fs = std::filesystem;

TEST(CliPathsTest, DatabaseAndProjectDefaults) {
  EXPECT_EQ(project_database(Cli{Clean{}, std::nullopt, false}), fs::path("larkspindle.db"));
  EXPECT_EQ(project_database(Cli{Clean{}, fs::path("sub/x.sqlite"), false}), fs::path("sub/x.sqlite"));
  EXPECT_EQ(default_project_path(fs::path("given")), fs::path("given"));
  EXPECT_EQ(default_project_path(std::nullopt), fs::current_path());
}

TEST(CliPathsTest, ValidatePathReturnsCanonicalFormOrTheValidationMessage) {
  const testing::TempDir dir;
  const auto file = dir.write("a/f.txt", "x");
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "link");

  // Neither `new` nor `x.db` exists: the link in the existing part is resolved to `a` and the
  // missing tail is kept.
  EXPECT_EQ(validate_path(dir.path() / "link" / "new" / "x.db", kAnyPath).value(), dir.path() / "a" / "new" / "x.db");
  struct Case {
    fs::path path;
    utils::PathValidationOptions options;
    std::string message;
  };
  // The ".." case names a directory that exists, yet it is refused for its spelling.
  const std::vector<Case> cases = {
      {"", kAnyPath, "Validation error: Path cannot be empty"},
      {dir.path() / "a" / ".." / "a", kExistingDirectory,
       "Validation error: Path contains dangerous pattern: parent directory reference (..)"},
      {file, kExistingDirectory, "Validation error: Path is not a directory: " + file.string()},
      {dir.path() / "a", kExistingFile, "Validation error: Path is not a file: " + (dir.path() / "a").string()},
      {dir.path() / "gone", kExistingDirectory,
       "Validation error: Path does not exist: " + (dir.path() / "gone").string()},
  };
  for (const auto& c : cases) {
    const auto result = validate_path(c.path, c.options);
    // The assertion leaves the test on an unexpected success, before error() is read from a result
    // that holds none.
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().report(), c.message);
  }
}

}  // namespace
}  // namespace larkspindle::cli
