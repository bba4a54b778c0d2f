// The text a grammar reads in place of bytes it must not see: same length, line breaks where the
// file has them.
#include "core/parser/blanked_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace larkspindle::parser {
namespace {

TEST(BlankedTextTest, BlanksTheRangesAndKeepsEveryOffsetAndLineBreak) {
  const struct {
    std::string_view name;
    std::string_view text;
    std::vector<ByteRange> ranges;
    std::string_view blanked;
  } cases[] = {
      {"none", "int f();\n", {}, "int f();\n"},
      {"line feeds and carriage returns stay",
       "MACRO\r\nint f(\tx);\r\n",
       {{0, 7}, {13, 15}},
       "     \r\nint f(  );\r\n"},
      {"in any order and overlapping", "abcdef", {{4, 6}, {0, 2}, {1, 3}}, "   d  "},
      {"cut at the text's end", "ab\ncd", {{1, 40}}, "a \n  "},
      {"a multi-byte character whole", "x \xC3\xA9 y", {{2, 4}}, "x    y"},
  };
  for (const auto& c : cases) {
    const std::string blanked = blank_ranges(c.text, c.ranges);
    EXPECT_EQ(blanked, c.blanked) << c.name;
    EXPECT_EQ(blanked.size(), c.text.size()) << c.name;
  }
}

}  // namespace
}  // namespace larkspindle::parser
