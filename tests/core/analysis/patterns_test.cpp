// The analyses' pattern compiler and the settled meaning of the character classes.
#include "core/analysis/patterns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/utils/static_regex.hpp"

namespace larkspindle::analysis {
namespace {

bool whole(std::string_view pattern, std::string_view text) {
  const auto re = builtin_regex(pattern);
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re);
}

// RE2 alone is ASCII for \w \d \s; the written-out classes are Unicode. \b stays ASCII.
TEST(AnalysisPatterns, ClassesAreAsciiUnlessWrittenOut) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {R"(\w+)", "name", true},
      {R"(\w+)", "größe", false},
      {fmt::format("{}+", utils::kUnicodeWordChar), "größe", true},
      {fmt::format("{}+", utils::kUnicodeWordChar), "変数_1", true},
      {R"(\d+)", "٣", false},
      {fmt::format("{}+", utils::kUnicodeDigit), "٣4", true},
      {R"(\s)", "\u00a0", false},
      {std::string(utils::kUnicodeSpace), "\u00a0", true},
      {std::string(utils::kUnicodeSpace), "\u2028", true},
      {R"(.\b.)", "éx", true},  // ASCII boundary: é is no word character
  };
  for (const auto& c : cases) EXPECT_EQ(whole(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(AnalysisPatternsDeathTest, AnInvalidBuiltInPatternStopsTheProcess) {
  EXPECT_DEATH(builtin_regex("(unclosed"), "built-in regex pattern must be valid: missing .: .unclosed");
}

}  // namespace
}  // namespace larkspindle::analysis
