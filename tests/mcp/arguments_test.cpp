// The lenient argument readers: counts, string lists, note links and the content cut.
#include "mcp/core_module/arguments.hpp"

#include <gtest/gtest.h>

namespace larkspindle::mcp {
namespace {

using nlohmann::json;

TEST(ArgumentsTest, OnlyNonNegativeJsonIntegersAreCounts) {
  const struct {
    std::string_view text;  // the "limit" member as JSON text, or empty for none
    std::uint64_t expected;
  } cases[] = {
      {"5", 5},    {"0", 0},     {"18446744073709551615", 18446744073709551615u},
      {"5.0", 7},  {"3e2", 7},   {"-5", 7},
      {"2.5", 7},  {"\"5\"", 7}, {"null", 7},
      {"true", 7}, {"[5]", 7},   {"", 7},
  };
  for (const auto& c : cases) {
    const json args = c.text.empty() ? json::object() : json{{"limit", json::parse(c.text)}};
    EXPECT_EQ(count_arg(args, "limit", 7), c.expected) << c.text;
  }
  // A value built in code is signed: still a count when not negative.
  EXPECT_EQ(count_arg(json{{"limit", 12}}, "limit", 7), 12u);
  EXPECT_EQ(count_arg(json{{"limit", -1}}, "limit", 7), 7u);
  EXPECT_EQ(count_arg(std::nullopt, "limit", 7), 7u);
  EXPECT_EQ(count_arg(json::array({5}), "limit", 7), 7u);
}

TEST(ArgumentsTest, StringListsKeepOnlyStringsOfAnArray) {
  const json args = json::parse(R"({"extensions": ["rs", 3, null, "py", ["go"], {"a": "b"}], "plain": "rs"})");
  EXPECT_EQ(string_array_arg(args, "extensions"), (std::vector<std::string>{"rs", "py"}));
  EXPECT_TRUE(string_array_arg(args, "plain").empty());
  EXPECT_TRUE(string_array_arg(args, "missing").empty());
  EXPECT_TRUE(string_array_arg(std::nullopt, "extensions").empty());
}

TEST(ArgumentsTest, RequiredAndOptionalTexts) {
  EXPECT_EQ(require_arguments(std::nullopt).error().message(), "Invalid parameters: Missing arguments");
  const json args = json::parse(R"({"query": "x", "limit": 5, "on": true, "off": "yes"})");
  EXPECT_EQ(*required_string_arg(args, "query"), "x");
  EXPECT_EQ(required_string_arg(args, "limit").error().message(), "Invalid parameters: Missing 'limit' argument");
  EXPECT_EQ(required_string_arg(json::array(), "query").error().message(),
            "Invalid parameters: Missing 'query' argument");
  EXPECT_EQ(string_arg(args, "limit"), std::nullopt);
  EXPECT_TRUE(bool_arg(args, "on", false));
  EXPECT_FALSE(bool_arg(args, "off", false));
  EXPECT_EQ(debug_option(std::string("a\"b")), R"(Some("a\"b"))");
  EXPECT_EQ(debug_option(std::nullopt), "None");
  EXPECT_EQ(debug_list({"rs", "py"}), R"(["rs", "py"])");
  EXPECT_EQ(debug_list({}), "[]");
}

TEST(ArgumentsTest, EntityLinksNeedATypeAndDefaultTheirLinkType) {
  const json args = json::parse(R"({"related_entities": [
      {"entity_name": "only_name"},
      {"entity_type": "function"},
      {"entity_type": "class", "entity_id": "id-1", "entity_name": "User", "file_path": 42, "link_type": 7},
      {"entity_type": "module", "link_type": "implements", "file_path": "src/a.py"},
      "function", 3, null
  ], "as_object": {"entity_type": "function"}})");
  const auto links = entity_links_arg(args, "related_entities");
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].entity_type, "function");
  EXPECT_EQ(links[0].link_type, "references");
  EXPECT_FALSE(links[0].entity_id || links[0].entity_name || links[0].file_path);
  EXPECT_EQ(links[1].entity_id, "id-1");
  EXPECT_EQ(links[1].entity_name, "User");
  EXPECT_EQ(links[1].file_path, std::nullopt);
  EXPECT_EQ(links[1].link_type, "references");
  EXPECT_EQ(links[2].link_type, "implements");
  EXPECT_EQ(links[2].file_path, "src/a.py");
  EXPECT_TRUE(entity_links_arg(args, "as_object").empty());
  EXPECT_TRUE(entity_links_arg(args, "missing").empty());
}

TEST(ArgumentsTest, ConceptLinksNeedTypeAndName) {
  const json args = json::parse(R"({"related_concepts": [
      {"concept_type": "pattern"},
      {"concept_name": "cache"},
      {"concept_type": "pattern", "concept_name": 5},
      {"concept_type": "pattern", "concept_name": "cache", "concept_path": 1},
      {"concept_type": "layer", "concept_name": "db", "concept_path": "src/db", "link_type": "part_of"}
  ]})");
  const auto links = concept_links_arg(args, "related_concepts");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].concept_name, "cache");
  EXPECT_EQ(links[0].concept_path, std::nullopt);
  EXPECT_EQ(links[0].link_type, "references");
  EXPECT_EQ(links[1].concept_path, "src/db");
  EXPECT_EQ(links[1].link_type, "part_of");
}

TEST(ArgumentsTest, TruncationCountsCharactersNotBytes) {
  std::string two_byte;
  for (int i = 0; i < 600; ++i) two_byte += "é";
  const std::string long_text(1001, 'a');
  const struct {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc...[truncated]"},
      {"", 0, ""},
      {"a", 0, "...[truncated]"},
      {"éèà", 2, "éè...[truncated]"},
      {two_byte, 1000, two_byte},
      {long_text, 1000, std::string(1000, 'a') + "...[truncated]"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_content(c.text, c.limit), c.expected) << c.text.substr(0, 20);
}

}  // namespace
}  // namespace larkspindle::mcp
