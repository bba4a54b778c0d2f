#include "core/utils/text.hpp"

#include <gtest/gtest.h>

namespace larkspindle::utils {
namespace {

TEST(LowerCasingTest, IsFullUnicode) {
  // U+212A KELVIN SIGN lower-cases to ASCII 'k'; U+0130 to "i̇" (two code points).
  EXPECT_EQ(to_lower_unicode("\u212A"), "k");
  EXPECT_EQ(to_lower_unicode("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower_unicode("ÄÖÜ Straße"), "äöü straße");
}

TEST(PreviewTest, TheLimitDecidesTheCutAndTheFinalCarriageReturn) {
  constexpr PreviewLimit by_characters{.lines = 2, .max_bytes = 4, .cut = PreviewLimit::Cut::characters};
  constexpr PreviewLimit by_bytes{.lines = 2, .max_bytes = 4, .cut = PreviewLimit::Cut::bytes, .drop_final_cr = true};
  const struct {
    std::string_view body;
    std::string by_characters, by_bytes;
  } cases[] = {
      {"", "", ""},
      {"a\r\nb\nc", "a\nb", "a\nb"},
      {"ab\r", "ab\r", "ab"},  // a carriage return with no line feed after it
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9...", "\xC3\xA9\xC3\xA9..."},  // 6 bytes, 3 characters
      {"abcdef", "abcd...", "abcd..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview(c.body, by_characters), c.by_characters) << c.body;
    EXPECT_EQ(preview(c.body, by_bytes), c.by_bytes) << c.body;
  }
}

}  // namespace
}  // namespace larkspindle::utils
