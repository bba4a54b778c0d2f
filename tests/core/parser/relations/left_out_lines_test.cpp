// The preprocessor branches a build on Linux without -D flags decides against, and their stored form.
#include "core/parser/relations/left_out_lines.hpp"

#include <gtest/gtest.h>

#include "relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

TEST(LeftOutLinesTest, BranchesTheDefaultBuildDecidesAgainstAreLeftOut) {
  // The expected spans are pairs of first and last line, counted from 1 and both included, in the
  // order of the text.
  struct Case {
    std::string what;
    std::string language;
    std::string source;
    LeftOutLines expected;
  };
  const std::vector<Case> cases = {
      {"another platform's branch, then the #else",
       "c",
       "#ifdef _WIN32\nint a(void) { return 1; }\n#else\nint a(void) { return 2; }\n#endif\n",
       {{1, 2}}},
      {"a feature macro nothing defines, and its #else kept",
       "c",
       "#ifdef FEATURE_DISK\nint a(void);\n#else\nint a(void);\n#endif\n",
       {{1, 2}}},
      {"#ifndef of an undefined macro keeps its branch and leaves out the #else",
       "c",
       "#ifndef FEATURE_DISK\nint a(void);\n#else\nint a(void);\n#endif\n",
       {{3, 4}}},
      {"#elif of this platform: the branches before and after it are left out",
       "c",
       "#if defined(_WIN32) || defined(__APPLE__)\nint a;\n#elif defined(__linux__)\nint a;\n#else\nint a;\n#endif\n",
       {{1, 2}, {5, 6}}},
      {"#if 0 and a negated condition",
       "c",
       "#if 0\nint a;\n#endif\n#if !defined(__unix__)\nint b;\n#endif\n",
       {{1, 3}, {4, 6}}},
      {"an include guard, which the file defines, decides nothing; what it holds is read",
       "c",
       "#ifndef A_H\n#define A_H\n#ifdef _MSC_VER\nint a;\n#endif\n#endif\n",
       {{3, 5}}},
      {"a comparison, __cplusplus and a macro the file defines decide nothing",
       "c",
       "#define LEVEL 2\n#if LEVEL > 1\nint a;\n#endif\n#ifdef __cplusplus\nint b;\n#endif\n#ifdef LEVEL\nint "
       "c;\n#else\n"
       "int c;\n#endif\n",
       {}},
      {"an undecided branch keeps the next; a branch taken for certain leaves the rest out",
       "c",
       "#if VERSION > 3\nint a;\n#elif defined(__GNUC__)\nint a;\n#elif defined(_WIN32)\nint a;\n#else\nint "
       "a;\n#endif\n",
       {{5, 6}, {7, 8}}},
      {"a call, a character and arithmetic decide nothing", "c",
       "#if __has_include(<stdio.h>)\nint a;\n#endif\n#if 'a'\nint b;\n#endif\n#if A + B\nint c;\n#endif\n", {}},
      {"inside a namespace and extern \"C\"",
       "cpp",
       "namespace n {\n#ifdef _WIN32\nvoid f();\n#endif\n}\nextern \"C\" {\n#if defined(__APPLE__)\nvoid "
       "g();\n#endif\n}\n",
       {{2, 4}, {7, 9}}},
      {"another language has none", "python", "#ifdef _WIN32\nx = 1\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TsTreePtr tree = testing::parse(c.language, c.source);
    // The tree is dereferenced on the next line, so a failed parse has to end the test here.
    ASSERT_TRUE(tree);
    EXPECT_EQ(left_out_lines(*tree, c.source, c.language), c.expected);
  }
}

TEST(LeftOutLinesTest, StoredFormReadsBackAndTellsTheSpanOfALine) {
  // The spans are in rising order and do not overlap, which is the form the reader accepts back.
  const LeftOutLines lines = {{3, 9}, {12, 20}};
  const auto json = left_out_lines_to_json(lines);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "[[3,9],[12,20]]");
  EXPECT_EQ(left_out_lines_from_json(*json), lines);
  // No spans means no stored value at all, rather than an empty array.
  EXPECT_EQ(left_out_lines_to_json({}), std::nullopt);
  // Bad text is refused as a whole and reads as no spans. In "[[9,12],[3,4]]" each pair is fine by
  // itself, but their order is not, so neither is kept.
  for (const std::string_view bad : {"", "{}", "[[1]]", "[[2,1.5]]", "[[9,12],[3,4]]", "[[-1,2]]"})
    EXPECT_TRUE(left_out_lines_from_json(bad).empty()) << bad;

  const std::vector<std::pair<std::uint32_t, std::uint32_t>> spans = {{1, 0},  {3, 1},  {9, 1}, {10, 0},
                                                                      {12, 2}, {20, 2}, {21, 0}};
  for (const auto& [line, span] : spans) EXPECT_EQ(left_out_span(lines, line), span) << line;
}

}  // namespace
}  // namespace larkspindle::parser
