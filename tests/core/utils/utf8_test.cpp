#include "core/utils/utf8.hpp"

#include <gtest/gtest.h>

namespace larkspindle::utils {
namespace {

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("héllo 日本"), "héllo 日本");
  EXPECT_EQ(to_valid_utf8("a\xff"
                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(to_valid_utf8("cut \xe6\x97"), "cut \uFFFD");
  EXPECT_EQ(to_valid_utf8(""), "");
}

TEST(Utf8Test, RefusesEveryIllFormedKind) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},               // U+1F600
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                            // overlong '/'
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},                 // a surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},      // above U+10FFFF
      {"x\xF0\x9F\x98", false, "x\uFFFD"},                            // cut off: one maximal subpart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.bytes;
    // The same judgement character by character, at the first byte.
    EXPECT_EQ(char_length_at(c.bytes, 0) != 0, c.valid || c.bytes.starts_with('x')) << c.bytes;
  }
  EXPECT_EQ(char_length_at("a\xF0\x9F\x98\x80", 1), 4u);
  EXPECT_EQ(char_length_at("\xC3\xA9", 0), 2u);
  EXPECT_EQ(char_length_at("\xC3\xA9", 1), 0u) << "a continuation byte starts no character";
  EXPECT_EQ(char_length_at("x\xF0\x9F\x98", 1), 0u);
}

TEST(Utf8Test, CountsScalarValues) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("héllo"), 5u);
  EXPECT_EQ(count_chars("a😀b"), 3u);
  EXPECT_EQ(count_chars("a\xff"
                        "b"),
            3u);
}

}  // namespace
}  // namespace larkspindle::utils
