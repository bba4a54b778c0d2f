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
