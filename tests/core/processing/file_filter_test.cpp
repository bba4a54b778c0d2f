#include "core/processing/file_filter.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::processing {
namespace {

TEST(FileFilterTest, SizeLimitIsInclusive) {
  const FileFilter filter;
  larkspindle::testing::LogCapture logs;
  EXPECT_TRUE(filter.matches("src/a.py", 52428800));
  EXPECT_FALSE(filter.matches("src/b.py", 52428801));
  EXPECT_TRUE(logs.contains("File too large: src/b.py"));
}

TEST(FileFilterTest, DefaultsExcludeComponentsAndSuffixesNotLookalikes) {
  const FileFilter filter;
  const std::vector<std::pair<const char*, bool>> table{
      {"src/main.rs", true},   {"node_modules/x.js", false}, {"a/b/node_modules/c/d.js", false},
      {"config/.env", false},  {"web/app.min.js", false},    {"app.min.js", false},
      {"vendor.js", true},     {"src/vendor/lib.js", false}, {"build.rs", true},
      {"build/gen.rs", false}, {"src/targets/x.rs", true},   {"styles/site.css.map", false},
      {"Makefile", false},     {"home/.bashrc", false},      {"notes.", false},
      {"Main.PY", true},       {"archive.tar.gz", false},
  };
  for (const auto& [path, expected] : table) EXPECT_EQ(filter.matches(path, 10), expected) << path;
}

TEST(FileFilterTest, RejectionsAreLoggedWithTheirReason) {
  const FileFilter filter;
  larkspindle::testing::LogCapture logs;
  EXPECT_FALSE(filter.matches("dist/a.js", 1));
  EXPECT_FALSE(filter.matches("README", 1));
  EXPECT_TRUE(logs.contains("File excluded by glob pattern: dist/a.js"));
  EXPECT_TRUE(logs.contains("Extension not included: README"));
}

TEST(FileFilterTest, AddedPatternsCompileOnceAndBadOnesAreDropped) {
  FileFilter filter;
  const std::vector<std::string> extra{"[unclosed", "generated", "src/legacy/**"};
  filter.add_exclude_patterns(extra);
  EXPECT_EQ(filter.exclude_patterns().size(), 22U);
  EXPECT_TRUE(filter.is_excluded("generated"));
  EXPECT_TRUE(filter.is_excluded("a/generated"));
  EXPECT_TRUE(filter.is_excluded("a/generated/b.ts"));
  EXPECT_FALSE(filter.is_excluded("a/generated.ts"));
  // Paths are relative to the scan root, so a pattern with a folder part needs no leading wildcard.
  EXPECT_TRUE(filter.is_excluded("src/legacy/old.c"));
  EXPECT_FALSE(filter.is_excluded("lib/src/legacy/old.c"));
  EXPECT_TRUE(filter.is_excluded("node_modules/x.js")) << "the defaults still apply";
}

TEST(FileFilterTest, AnEmptyExtensionSetAdmitsEveryExtension) {
  FileFilter filter;
  filter.set_allowed_extensions({});
  EXPECT_TRUE(filter.matches("LICENSE", 1));
  EXPECT_TRUE(filter.matches("x.weird", 1));
  EXPECT_FALSE(filter.matches("dist/x.weird", 1));
}

TEST(FileExtensionTest, FollowsTheLastDotOfTheName) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"a/b.TS", "ts"}, {"a.b/c", ""},      {".gitignore", ""},       {"x.", ""},
      {"a/..", ""},     {"x.tar.gz", "gz"}, {"d/ÉTÉ.ÉCRIT", "écrit"}, {"bad\xFF.py", ""},
  };
  for (const auto& [path, extension] : table) EXPECT_EQ(file_extension(path), extension) << path;
}

}  // namespace
}  // namespace larkspindle::processing
