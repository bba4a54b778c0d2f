/*
 * Checks the conversions between protocol values and plain ones: file URIs and paths, numeric
 * kinds and names, marked strings, positions and byte offsets. The tests call free functions on
 * literal input and share no state, so they run in any order. Only the first needs a file on disk,
 * because a path that exists is resolved before it is encoded.
 */
#include "lsp/client/conversions.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using larkspindle::testing::TempDir;

TEST(PathToUri, EncodesTheFixedSetInUpperCaseHex) {
  TempDir dir;
  const auto file = dir.write("a b#1%[x]{é}.rs", "");
  const auto canonical = std::filesystem::canonical(file).parent_path().string();
  auto uri = path_to_uri(file);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  // The accented letter is two bytes in UTF-8 and each is escaped by itself, giving %C3%A9.
  EXPECT_EQ(*uri, "file://" + canonical + "/a%20b%231%25%5Bx%5D%7B%C3%A9%7D.rs");
  EXPECT_EQ(uri_to_path(*uri), canonical + "/a b#1%[x]{é}.rs");
}

TEST(PathToUri, MissingPathsAreUsedAsGivenAndBadOnesFail) {
  EXPECT_EQ(*path_to_uri("src/x.rs"), "file://src/x.rs");
  const auto backslash = path_to_uri("/nowhere/a\\b.rs");
  ASSERT_FALSE(backslash.has_value());
  EXPECT_EQ(backslash.error().kind(), LspError::Kind::InvalidPath);
  EXPECT_TRUE(backslash.error().message().starts_with("Invalid path: Failed to create URI: "));
  EXPECT_FALSE(path_to_uri("host:abc/x").has_value());  // a port that is not a number
}

TEST(UriToPath, DecodesOnlyFileUrisThatGiveUtf8) {
  // Equal sides mean the input came back untouched. Decoding is a single pass, so %2541 gives %41
  // and not A. Bytes that are not UTF-8 leave the escape as it was, with the scheme still removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///a%20b", "/a b"},           {"untitled:Untitled-1", "untitled:Untitled-1"},
      {"FILE:///a", "FILE:///a"},          {"file:///a%FF", "/a%FF"},
      {"file:///100%25.txt", "/100%.txt"}, {"file:///x%2541", "/x%41"},
      {"file://host/dir/f", "host/dir/f"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(uri_to_path(uri), path) << uri;
}

TEST(KindNames, BothDirections) {
  EXPECT_EQ(symbol_kind_name(12), "Function");
  EXPECT_EQ(symbol_kind_name(22), "EnumMember");
  EXPECT_EQ(symbol_kind_name(99), "SymbolKind(99)");
  EXPECT_EQ(completion_kind_name(15), "Snippet");
  EXPECT_EQ(completion_kind_name(0), "CompletionItemKind(0)");
  EXPECT_EQ(parse_symbol_kind("Function"), 12);
  EXPECT_EQ(parse_symbol_kind("function"), 12);
  EXPECT_EQ(parse_symbol_kind("typeParameter"), 26);
  // Only the case of the first letter is forgiven. Other names fall back to 13, while completion
  // kinds have no fallback and give no value.
  for (const char* unknown : {"FUNCTION", "enummember", "SymbolKind(99)"}) EXPECT_EQ(parse_symbol_kind(unknown), 13);
  EXPECT_EQ(parse_completion_kind("Snippet"), 15);
  EXPECT_FALSE(parse_completion_kind("Snippets").has_value());
}

TEST(MarkedString, LanguageStringsBecomeFences) {
  EXPECT_EQ(marked_string_to_string(std::string("plain")), "plain");
  EXPECT_EQ(marked_string_to_string(LanguageString{"json", "true"}), "```json\ntrue\n```");
}

TEST(PositionToByteOffset, CountsUtf16UnitsAndClamps) {
  struct Case {
    std::string text;
    std::uint32_t line, character;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"ab\ncd", 1, 1, 4},
      {"ab\ncd", 1, 9, 5},
      {"ab\ncd", 5, 0, 5},
      {"ab\ncd", 0, 5, 2},
      {"ab\r\ncd", 0, 10, 3},
      {"a\xF0\x9F\x98\x80"
       "b",
       0, 1, 1},
      {"a\xF0\x9F\x98\x80"
       "b",
       0, 2, 5},
      {"a\xF0\x9F\x98\x80"
       "b",
       0, 3, 5},
      {"é", 0, 1, 2},
      {"", 3, 3, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(position_to_byte_offset(c.text, c.line, c.character), c.offset) << c.line << "," << c.character;
  }
}

}  // namespace
}  // namespace larkspindle::lsp
