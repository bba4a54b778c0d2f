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

TEST(AsciiClassesTest, MacroWordsAreTwoOrMoreCapitalsDigitsOrUnderscoresWithACapital) {
  const struct {
    std::string_view word;
    bool macro;
  } cases[] = {
      {"FMT_API", true},  {"NS_ENUM", true},   {"__NTH", true}, {"X11", true},  {"_X_ATTRIBUTE_PRINTF", true},
      {"T", false},       {"_", false},        {"__", false},   {"_1", false},  {"1ABC", false},
      {"Fmt_API", false}, {"__inline", false}, {"", false},     {"A-B", false}, {"ÃT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_macro_word(c.word), c.macro) << c.word;
}

TEST(AsciiClassesTest, WordsAndBlanksAreAsciiOnly) {
  // A byte of a multi-byte character is neither, whatever the sign of char.
  for (const char c : {'\xC3', '\x89', '\xA0'}) {
    EXPECT_FALSE(is_ascii_word_char(c));
    EXPECT_FALSE(is_ascii_blank(c));
  }
  EXPECT_TRUE(is_ascii_word_start('_'));
  EXPECT_FALSE(is_ascii_word_start('7'));
  EXPECT_TRUE(is_ascii_word_char('7'));
  // Blanks stay within a line.
  EXPECT_TRUE(is_ascii_blank('\r'));
  EXPECT_TRUE(is_ascii_blank('\f'));
  EXPECT_FALSE(is_ascii_blank('\n'));
}

}  // namespace
}  // namespace larkspindle::utils
