#include "core/utils/type_helpers.hpp"

#include <gtest/gtest.h>

namespace larkspindle::utils {
namespace {

TEST(PrimitiveTypesTest, HoldsTheFortyEightNames) { EXPECT_EQ(primitive_types().size(), 48U); }

TEST(PrimitiveTypesTest, LowerCasesAndNormalisesNothingElse) {
  for (const char* yes : {"String", "Vec", "Promise", "I32", "i128", "never", "BOOLEAN"})
    EXPECT_TRUE(is_primitive_type(yes)) << yes;
  for (const char* no : {"HashMap", "Int32", "Option<i32>", " int", "int?", "", "İnt"})
    EXPECT_FALSE(is_primitive_type(no)) << no;
}

TEST(PrimitiveTypesTest, LowerCasingIsFullUnicode) {
  // U+212A KELVIN SIGN lower-cases to ASCII 'k'; U+0130 to "i̇" (two code points).
  EXPECT_EQ(to_lower_unicode("\u212A"), "k");
  EXPECT_EQ(to_lower_unicode("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower_unicode("ÄÖÜ Straße"), "äöü straße");
}

}  // namespace
}  // namespace larkspindle::utils
