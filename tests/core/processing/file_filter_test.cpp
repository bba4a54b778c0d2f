#include "core/processing/file_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "core/model/language_registry.hpp"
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

// The scan's default extensions are the registry's with these differences, each on purpose.
TEST(FileFilterTest, DefaultExtensionsAreTheRegistrysSaveTheListedDifferences) {
  const std::set<std::string> left_out = {
      "mod",      "sum",    // go.mod and go.sum: detected, but nothing reads them
      "mk",       "cmake",  // build files
      "fsx",      "fsi",    // F# scripts and signature files
      "mm",                 // Objective-C++
      "markdown",           // the long spelling; "md" and "mdx" are scanned
  };
  const std::set<std::string> added = {
      "m",                    // Objective-C when the stem or the text says so, else skipped as unsupported
      "sass", "less", "rst",  // listed, then skipped as unsupported: no parser reads them
  };
  std::set<std::string> registry;
  for (const auto& language : model::language_registry())
    for (const auto extension : language.extensions) registry.emplace(extension);
  const FileFilter filter;
  const std::set<std::string> scanned(filter.allowed_extensions().begin(), filter.allowed_extensions().end());
  std::set<std::string> only_registry, only_scanned;
  std::ranges::set_difference(registry, scanned, std::inserter(only_registry, only_registry.end()));
  std::ranges::set_difference(scanned, registry, std::inserter(only_scanned, only_scanned.end()));
  EXPECT_EQ(only_registry, left_out);
  EXPECT_EQ(only_scanned, added);
  EXPECT_EQ(scanned.size(), 56U);
  // Special file names have no extension, so the scan leaves them out.
  for (const auto& language : model::language_registry())
    for (const auto file_name : language.file_names) EXPECT_FALSE(filter.matches(file_name, 1)) << file_name;
}

TEST(FileExtensionTest, FollowsTheLastDotOfTheName) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"a/b.TS", "ts"}, {"a.b/c", ""},      {".gitignore", ""},       {"x.", ""},
      {"a/..", ""},     {"x.tar.gz", "gz"}, {"d/ÉTÉ.ÉCRIT", "écrit"}, {"bad\xFF.py", "py"},
      {"a.\xFFy", ""},  // an extension that is not UTF-8 is none
  };
  for (const auto& [path, extension] : table) EXPECT_EQ(file_extension(path), extension) << path;
}

}  // namespace
}  // namespace larkspindle::processing
