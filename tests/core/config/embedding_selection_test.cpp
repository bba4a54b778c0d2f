/*
 * Drives embedding_selection_from_env_or through the real process environment, setting one
 * variable to each text in a table and comparing the result with the expected value.
 */
#include "core/config/embedding_selection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace larkspindle::config {
namespace {

TEST(EmbeddingSelectionTest, NamedValueWithUnicodeSpaceTrimmedElseTheDefault) {
  const std::vector<std::pair<std::string, EmbeddingSelection>> table{
      {" Significant ", EmbeddingSelection::significant},
      {"\xC2\xA0"
       "ALL"
       "\xE2\x80\x83\n",
       EmbeddingSelection::all},  // no-break space, em space
      {"standard", EmbeddingSelection::standard},
      {"none", EmbeddingSelection::significant},
      {"", EmbeddingSelection::significant},
      {"\xE2\x80\x83", EmbeddingSelection::significant},
      {"al\xFFl", EmbeddingSelection::significant},  // not UTF-8
      {"a ll", EmbeddingSelection::significant},
  };
  for (const auto& [value, expected] : table) {
    ::setenv("LARKSPINDLE_EMBEDDING_SELECTION", value.c_str(), 1);
    EXPECT_EQ(embedding_selection_from_env_or(EmbeddingSelection::significant), expected) << value;
  }
  ::unsetenv("LARKSPINDLE_EMBEDDING_SELECTION");
  // With the variable unset the argument comes back; a different one here shows the fallback is
  // not fixed.
  EXPECT_EQ(embedding_selection_from_env_or(EmbeddingSelection::all), EmbeddingSelection::all);
}

}  // namespace
}  // namespace larkspindle::config
