// The grammars' external scanners, called as the tree-sitter runtime calls them, where their own
// code had faults (the build mends them: cmake/grammar-fixes/).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string_view>

extern "C" {
void* tree_sitter_sql_external_scanner_create();
void tree_sitter_sql_external_scanner_destroy(void* payload);
void tree_sitter_sql_external_scanner_deserialize(void* payload, const char* buffer, unsigned length);
}

namespace {

// The runtime restores a scanner's state before many tokens; a state holding an open
// dollar-quote tag must not leak the tag it replaces.
TEST(GrammarScannersTest, SqlScannerFreesTheTagItReplaces) {
  constexpr std::string_view tag = "$body_of_a_function$";
  const std::size_t before = mallinfo2().uordblks;
  void* scanner = tree_sitter_sql_external_scanner_create();
  for (int i = 0; i < 1000; ++i) {
    tree_sitter_sql_external_scanner_deserialize(scanner, tag.data(), static_cast<unsigned>(tag.size() + 1));
  }
  tree_sitter_sql_external_scanner_destroy(scanner);
  // A leak would keep a thousand tags, over 20 KiB.
  EXPECT_LT(mallinfo2().uordblks, before + 4096);
}

}  // namespace
