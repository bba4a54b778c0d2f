// The grammars' external scanners, called as the tree-sitter runtime calls them, where their own
// code had faults (mended by cmake/grammar-fixes/ and third_party/patches/).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string_view>

#include "core/parser/parser_cache.hpp"
#include "core/parser/ts_handles.hpp"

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

// Where a dollar-quoted string may begin inside an open one, the scanner reads a tag equal to the
// open tag and gives up: the tag it read (1 KiB) must not leak. Error recovery on this text takes
// that path in nearly every parse (the input the parser fuzz harness found, minimised).
TEST(GrammarScannersTest, SqlScannerFreesTheTagOfAScanThatGivesUp) {
  larkspindle::parser::ParserCache cache(1);
  const auto parser = cache.get_parser("sql");
  ASSERT_TRUE(parser) << parser.error().message();
  constexpr std::string_view text = "$$CREATE TABLE h$$";
  const auto parse = [&] {
    const larkspindle::parser::TsTreePtr tree(
        ts_parser_parse_string(parser->get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    ASSERT_TRUE(tree);
  };
  parse();  // the runtime's own first allocations
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 100; ++i) parse();
  // A leak keeps about a hundred tags, over 80 KiB.
  EXPECT_LT(mallinfo2().uordblks, before + 16 * 1024);
}

}  // namespace
