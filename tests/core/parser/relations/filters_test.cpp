// The keyword and builtin vocabularies, including where the three lists differ.
#include "core/parser/relations/filters.hpp"

#include <gtest/gtest.h>

namespace larkspindle::parser {
namespace {

// A match needs the whole name in its exact case: "Self" and "If" fail beside "self" and "if",
// "selfish" fails though it starts with a keyword, and the empty name is no keyword.
TEST(RelationsFiltersTest, KeywordsAreExactAndCaseSensitive) {
  for (std::string_view yes : {"self", "match", "if", "long", "nonlocal", "implements"})
    EXPECT_TRUE(is_keyword(yes)) << yes;
  for (std::string_view no : {"Self", "None", "print", "", "If", "selfish"}) EXPECT_FALSE(is_keyword(no)) << no;
}

TEST(RelationsFiltersTest, CrossFileBuiltinsFollowTheLanguage) {
  struct Case {
    std::string_view name, language;
    bool expected;
  };
  // The language itself is matched without regard to case, as "GO" and "CPP" show. An empty
  // language can accept what a named one refuses: "print" passes with "" but not with "go", and
  // "assert" passes with "" but not with "python".
  const Case cases[] = {
      {"print", "", true},          {"print", "go", false},
      {"Println", "GO", true},      {"console", "TypeScript", true},
      {"assert", "python", false},  {"assert", "", true},
      {"len", "kotlin", false},     {"document", "", true},
      {"strlen", "c++", true},      {"strlen", "CPP", true},
      {"puts", "ruby", true},       {"println", "java", true},
      {"println", "python", false}, {"unwrap", "rust", false},
      {"Arc", "rust", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cross_file::is_common_builtin(c.name, c.language), c.expected) << c.name << " / " << c.language;
}

// This list takes no language, so a name has one answer everywhere: "document" and "assert", which
// the cross-file list accepts for an empty language, are refused here.
TEST(RelationsFiltersTest, SymbolTableListLeavesOutBrowserAndCommonNames) {
  for (std::string_view yes : {"println", "print", "Integer", "count", "fmt", "new", "exports"})
    EXPECT_TRUE(symbol_table::is_common_builtin(yes)) << yes;
  for (std::string_view no : {"document", "window", "unwrap", "assert", "panic", "expect", "Print"})
    EXPECT_FALSE(symbol_table::is_common_builtin(no)) << no;
}

}  // namespace
}  // namespace larkspindle::parser
