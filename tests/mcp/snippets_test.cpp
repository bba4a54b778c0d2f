// The snippet and code-pointer steps of get_file_context and query_with_context, on hand-made
// entities, file texts and note search hits.
#include "mcp/core_module/snippets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace larkspindle::mcp {
namespace {

using nlohmann::json;

// The entity is a variant, so the kind is chosen first and the shared fields are then set through
// one generic visitor. Start and end are the same line, so the entity adds no lines of its own to
// a snippet.
model::Entity entity_at(std::string name, std::uint32_t start_line, bool is_class = false) {
  model::Entity entity = model::Function{};
  if (is_class) entity = model::Class{};
  std::visit(
      [&](auto& record) {
        record.name = std::move(name);
        record.location.start_line = start_line;
        record.location.end_line = start_line;
      },
      entity);
  return entity;
}

// "line 1" .. "line n", each ended by a line feed.
std::string numbered_text(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The expected snippet: line feeds stand between lines and not after the last, unlike
// numbered_text.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? "\n" : "") + ("line " + std::to_string(i));
  return out;
}

TEST(SplitLines, LineFeedsSeparateAndCarriageReturnsBeforeThemAreDropped) {
  // A line feed ends a line and does not start another, so "one\n" is one line and "\n" is one
  // empty line. A carriage return with no line feed after it is kept, even at the very end.
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"bare\rreturn\r", {"bare\rreturn\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << json(std::string(c.text)).dump();
}

TEST(BuildEntityContexts, SnippetsAreClippedToTheFile) {
  // Kept in a variable because the split lines are views into it; a temporary would leave them
  // dangling.
  const std::string text = numbered_text(100);
  const auto lines = split_lines(text);
  const struct {
    std::uint32_t line;
    std::uint64_t context;
    std::uint32_t first;
    int last;
  } cases[] = {
      {3, 10, 1, 13},                        // near the top: starts at line 1
      {50, 0, 50, 50},                       // no context: the entity's own line only
      {50, 2, 48, 52},    {98, 5, 93, 100},  // near the end: stops at the last line
      {100, 0, 100, 100}, {1, std::numeric_limits<std::uint64_t>::max(), 1, 100},  // no wrap-around
  };
  for (const auto& c : cases) {
    const auto contexts = build_entity_contexts(lines, c.context, {entity_at("f", c.line)});
    ASSERT_EQ(contexts.size(), 1u) << c.line;
    EXPECT_EQ(contexts[0].line, c.line);
    EXPECT_EQ(contexts[0].snippet_start_line, c.first) << c.line << " " << c.context;
    EXPECT_EQ(contexts[0].snippet, numbered_lines(static_cast<int>(c.first), c.last)) << c.line << " " << c.context;
  }
}

TEST(BuildEntityContexts, EntitiesOutsideTheFileAreSkippedButCountTowardsTheFifty) {
  const std::string text = "def a():\r\n    pass\r\nclass B:\r\n";
  const auto lines = split_lines(text);
  // The text has three lines, so 0 and 4 fall outside on either side. The contexts kept follow the
  // order given here.
  std::vector<model::Entity> entities{entity_at("zero", 0), entity_at("a", 1), entity_at("beyond", 4),
                                      entity_at("B", 3, true)};
  const auto contexts = build_entity_contexts(lines, 1, entities);
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(json(contexts[0]), (json{{"name", "a"},
                                     {"entity_type", "function"},
                                     {"line", 1},
                                     {"snippet_start_line", 1},
                                     {"snippet", "def a():\n    pass"}}));
  EXPECT_EQ(contexts[1].name, "B");
  EXPECT_EQ(contexts[1].entity_type, "class");
  EXPECT_EQ(contexts[1].snippet, "    pass\nclass B:");

  // Forty-nine entities past the end and one inside take the fifty places; the next is not looked at.
  std::vector<model::Entity> many(49, entity_at("beyond", 9));
  many.push_back(entity_at("fiftieth", 1));
  many.push_back(entity_at("fifty-first", 2));
  const auto kept = build_entity_contexts(lines, 0, many);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "fiftieth");
  EXPECT_TRUE(build_entity_contexts({}, 3, {entity_at("a", 1)}).empty());
}

// The note's title, parse_args, is what comes out as entity_name. The default score of 0.75 is
// exact in binary, so it can be compared with ==.
context_graph::ContextSearchResult hit(json structured_data, std::string content = "notes", double score = 0.75) {
  context_graph::ContextSearchResult result;
  result.note =
      context_graph::ContextNote::new_note(context_graph::NoteType::general, "parse_args", std::move(content));
  result.note.structured_data = std::move(structured_data);
  result.score = score;
  return result;
}

TEST(MakeCodePointer, OnlyNotesNamingAFileGivePointers) {
  // A file_path has to be a string member of an object: the last two hold the right text in the
  // wrong shape and give no pointer.
  for (const json& data :
       {json::object(), json{{"file_path", 7}}, json{{"file_path", nullptr}}, json("a.py"), json::array({"a.py"})}) {
    EXPECT_FALSE(make_code_pointer(hit(data))) << data.dump();
  }
  // Compared whole, so the extra member must not be carried over. The dots follow even a note
  // short enough to be shown in full.
  EXPECT_EQ(make_code_pointer(hit({{"file_path", "src/a.py"}, {"entity_type", "function"}, {"extra", 1}})),
            (json{{"file_path", "src/a.py"},
                  {"entity_name", "parse_args"},
                  {"entity_type", "function"},
                  {"relevance_score", 0.75},
                  {"note_content", "notes..."}}));
  // The null stands for leaving entity_type out, as the check below does not add it; the other two
  // are present but not strings.
  for (const json& type : {json(), json(3), json::object()}) {
    json data{{"file_path", "a.py"}};
    if (!type.is_null()) data["entity_type"] = type;
    EXPECT_EQ((*make_code_pointer(hit(data)))["entity_type"], "unknown") << data.dump();
  }
}

TEST(MakeCodePointer, PreviewIsTwoHundredCharactersAndScoreMayBeNull) {
  const json data{{"file_path", "a.py"}};
  EXPECT_EQ((*make_code_pointer(hit(data, "0123456789")))["note_content"], "0123456789...");
  std::string long_content;
  // Each é takes two bytes in UTF-8, so a cut at 200 bytes would keep only 100 of them, and the
  // expected 200 show that characters are counted.
  for (int i = 0; i < 250; ++i) long_content += "é";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "é";
  EXPECT_EQ((*make_code_pointer(hit(data, long_content)))["note_content"], expected + "...");
  // JSON has no way to write NaN or infinity, so the pointer must hold a real null and not a
  // number that merely prints as one.
  for (const double score : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE((*make_code_pointer(hit(data, "x", score)))["relevance_score"].is_null());
  }
}

}  // namespace
}  // namespace larkspindle::mcp
