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

}  // namespace
}  // namespace larkspindle::utils
