// The document tools over a scripted server: what each sends, how each answer is shaped (kinds
// named, colours in single precision, label parts joined), and the answers that fail to decode.
#include <gtest/gtest.h>

#include "mcp/lsp_tools/tool_bridge.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;
using testing::Bridge;

// Kept both as JSON for the scripted server and as text for the expected answers: nlohmann::json
// sorts object keys, so dumping kRange would put "end" before "start", while the tools write
// "start" first. Change the two together.
const json kRange = json::parse(R"({"start":{"line":1,"character":2},"end":{"line":1,"character":5}})");
const std::string kRangeText = R"({"start":{"line":1,"character":2},"end":{"line":1,"character":5}})";
const std::string kOuterText = R"({"start":{"line":0,"character":0},"end":{"line":9,"character":0}})";

// With `{}` the parameter is a null json, which the assignment by key turns into an object, so
// `ranged({})` holds a range and nothing else.
json ranged(json extra) {
  extra["range"] = kRange;
  return extra;
}

// Expected answers are compared as raw text, so key order, compact form and an explicit null for
// each absent field are all part of what is checked.
TEST(LspDocumentTools, AnswersAreShapedAsTheToolsWriteThem) {
  const json outer = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 0}}}};
  // A braced list becomes an object only when every element is a pair starting with a string,
  // otherwise an array. Empty arrays are therefore spelled `json::array()`; a bare `{}` would be
  // null.
  const json answers = {
      {"textDocument/documentHighlight", {ranged({}), ranged({{"kind", 2}}), ranged({{"kind", 7}})}},
      {"textDocument/linkedEditingRange", {{"ranges", {kRange, outer}}, {"wordPattern", "[a-z]+"}}},
      {"textDocument/selectionRange", {ranged({{"parent", ranged({{"parent", {{"range", outer}}}})}})}},
      {"textDocument/documentColor",
       {ranged({{"color", {{"red", 1}, {"green", 0.5}, {"blue", 0}, {"alpha", 1}}}}),
        ranged({{"color", {{"red", 0.2}, {"green", 1e39}, {"blue", 0.1}, {"alpha", 1}}}})}},
      {"textDocument/inlayHint",
       {{{"position", {{"line", 3}, {"character", 4}}},
         {"label", {{{"value", "x"}, {"tooltip", "part"}}, {{"value", ": "}}, {{"value", "i32"}}}},
         {"kind", 1},
         {"paddingLeft", true},
         {"textEdits", json::array()}},
        {{"position", {{"line", 5}, {"character", 0}}},
         {"label", "count:"},
         {"kind", 2},
         {"tooltip", {{"kind", "markdown"}, {"value", "*n*"}}}},
        {{"position", {{"line", 6}, {"character", 1}}}, {"label", json::array()}, {"kind", 5}, {"tooltip", "t"}},
        {{"position", {{"line", 7}, {"character", 1}}}, {"label", "bare"}}}},
      {"textDocument/semanticTokens/full", {{"resultId", "r1"}, {"data", {0, 4, 3, 1, 0, 1, 2, 5, 0, 3}}}},
      {"textDocument/documentLink",
       {ranged({{"target", "file:///w/my%20lib.h"}}),
        ranged({{"tooltip", "t"}, {"data", {{"z", 1}, {"a", json::array({2})}}}})}},
      {"textDocument/foldingRange",
       {{{"startLine", 0}, {"endLine", 9}},
        {{"startLine", 1},
         {"startCharacter", 2},
         {"endLine", 3},
         {"endCharacter", 0},
         {"kind", "imports"},
         {"collapsedText", "..."}},
        {{"startLine", 1}, {"endLine", 2}, {"kind", "region"}}}}};
  // No capabilities are declared, so the answers below also show that these tools ask the server
  // without requiring one.
  Bridge bridge(json::object(), answers);

  // An absent kind is null, 2 is named Read, and 7, which has no name, keeps its number. The `j`
  // delimiter is needed because the text itself contains `)"`, which would end a plain raw string.
  EXPECT_EQ(bridge.at("get_highlights", {{"line", 1}, {"character", 3}})["text"],
            R"({"highlights":[{"range":)" + kRangeText + R"(,"kind":null},{"range":)" + kRangeText +
                R"(,"kind":"Read"},{"range":)" + kRangeText + R"j(,"kind":"DocumentHighlightKind(7)"}]})j");
  EXPECT_EQ(bridge.sent("textDocument/documentHighlight").at(0),
            (json{{"textDocument", {{"uri", "file://" + bridge.file.string()}}},
                  {"position", {{"line", 1}, {"character", 3}}}}));
  EXPECT_EQ(bridge.at("get_linked_editing_range")["text"],
            R"({"ranges":[)" + kRangeText + "," + kOuterText + R"(],"word_pattern":"[a-z]+"})");

  // The whole chain, the outermost ending with a null parent.
  EXPECT_EQ(bridge.at("get_selection_range")["text"],
            R"({"ranges":[{"range":)" + kRangeText + R"(,"parent":{"range":)" + kRangeText + R"(,"parent":{"range":)" +
                kOuterText + R"(,"parent":null}}}]})");
  // Two of the eight entries survive: the object 3/4, stripped of its extra key, and the pair 5,
  // 6. The negative line, the string, the object without a character, the triple, the
  // floating-point 1.0 and 4294967296 (2^32, one past 32 bits) are dropped one by one without
  // failing the call.
  bridge.at("get_selection_range", {{"positions", json::array({{{"line", 3}, {"character", 4}, {"extra", 1}},
                                                               {{"line", -1}, {"character", 0}},
                                                               "3:4",
                                                               {5, 6},
                                                               {{"line", 1}},
                                                               {1, 2, 3},
                                                               {{"line", 1.0}, {"character", 0}},
                                                               {{"line", 4294967296}, {"character", 0}}})}});
  // Positions that are not an array count as an empty list, and `line` does not step in for them.
  bridge.at("get_selection_range", {{"positions", "all"}, {"line", 8}});
  const auto selections = bridge.sent("textDocument/selectionRange");
  ASSERT_EQ(selections.size(), 3u);
  // The first request came from the call without arguments above: it sent no positions, and the
  // scripted chain came back regardless.
  EXPECT_EQ(selections[0]["positions"], json::array());
  EXPECT_EQ(selections[1]["positions"], json::parse(R"([{"line":3,"character":4},{"line":5,"character":6}])"));
  EXPECT_EQ(selections[2]["positions"], json::array());

  // Single-precision components widened exactly; one beyond its range is null.
  EXPECT_EQ(bridge.at("get_colors")["text"],
            R"({"colors":[{"range":)" + kRangeText + R"(,"color":{"red":1.0,"green":0.5,"blue":0.0,"alpha":1.0}},)" +
                R"({"range":)" + kRangeText +
                R"(,"color":{"red":0.20000000298023224,"green":null,"blue":0.10000000149011612,"alpha":1.0}}]})");

  // The parts "x", ": " and "i32" join to "x: i32"; the tooltip of a part is not taken for the
  // hint's own, which stays null. An empty part list gives an empty label, and a markup tooltip is
  // reduced to its value.
  EXPECT_EQ(bridge.at("get_inlay_hints")["text"],
            R"({"hints":[{"position":{"line":3,"character":4},"label":"x: i32","kind":"Type","tooltip":null},)"
            R"({"position":{"line":5,"character":0},"label":"count:","kind":"Parameter","tooltip":"*n*"},)"
            R"j({"position":{"line":6,"character":1},"label":"","kind":"InlayHintKind(5)","tooltip":"t"},)j"
            R"({"position":{"line":7,"character":1},"label":"bare","kind":null,"tooltip":null}]})");
  // The start lies after the end and is sent that way, neither swapped nor refused; the negative
  // end character becomes 0. Without bounds, as in the first call, the range is empty at 0:0.
  bridge.at("get_inlay_hints", {{"start_line", 9}, {"start_character", 4}, {"end_line", 2}, {"end_character", -1}});
  const auto hints = bridge.sent("textDocument/inlayHint");
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0]["range"], json::parse(R"({"start":{"line":0,"character":0},"end":{"line":0,"character":0}})"));
  EXPECT_EQ(hints[1]["range"], json::parse(R"({"start":{"line":9,"character":4},"end":{"line":2,"character":0}})"));

  // The ten numbers, two tokens of five, are passed on still encoded.
  EXPECT_EQ(bridge.at("get_semantic_tokens")["text"], R"({"result_id":"r1","data":[0,4,3,1,0,1,2,5,0,3]})");
  EXPECT_EQ(bridge.sent("textDocument/semanticTokens/full").at(0),
            (json{{"textDocument", {{"uri", "file://" + bridge.file.string()}}}}));

  // Targets stay URIs, escapes and all; data comes back as sent.
  EXPECT_EQ(bridge.at("get_links")["text"],
            R"({"links":[{"range":)" + kRangeText +
                R"(,"target":"file:///w/my%20lib.h","tooltip":null,"data":null},{"range":)" + kRangeText +
                R"(,"target":null,"tooltip":"t","data":{"a":[2],"z":1}}]})");

  // A character of 0 stays 0, and only an absent one is null; the collapsed text is left out.
  EXPECT_EQ(bridge.at("get_folding_ranges")["text"],
            R"({"ranges":[{"start_line":0,"start_character":null,"end_line":9,"end_character":null,"kind":null},)"
            R"({"start_line":1,"start_character":2,"end_line":3,"end_character":0,"kind":"Imports"},)"
            R"({"start_line":1,"start_character":null,"end_line":2,"end_character":null,"kind":"Region"}]})");
}

TEST(LspDocumentTools, NullAnswersAreEmptyResults) {
  // Seven answers are null; the one for links is an empty array.
  const json answers = {{"textDocument/documentHighlight", nullptr},  {"textDocument/linkedEditingRange", nullptr},
                        {"textDocument/selectionRange", nullptr},     {"textDocument/documentColor", nullptr},
                        {"textDocument/inlayHint", nullptr},          {"textDocument/semanticTokens/full", nullptr},
                        {"textDocument/documentLink", json::array()}, {"textDocument/foldingRange", nullptr}};
  Bridge bridge(json::object(), answers);
  struct Case {
    std::string_view tool;
    std::string_view text;
  };
  for (const auto& [tool, text] :
       {Case{"get_highlights", R"({"highlights":[]})"},
        Case{"get_linked_editing_range", R"({"ranges":[],"word_pattern":null})"},
        Case{"get_selection_range", R"({"ranges":[]})"}, Case{"get_colors", R"({"colors":[]})"},
        Case{"get_inlay_hints", R"({"hints":[]})"}, Case{"get_semantic_tokens", R"({"result_id":null,"data":[]})"},
        Case{"get_links", R"({"links":[]})"}, Case{"get_folding_ranges", R"({"ranges":[]})"}}) {
    // The whole answer is compared, so an added "error" or "code" key would fail too. The
    // parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(bridge.at(tool), (json{{"text", text}})) << tool;
  }
}

// One bad element discards its valid neighbours: the first folding range and the first highlight
// are well formed, yet their calls return only an error.
TEST(LspDocumentTools, MalformedAnswersFailWhole) {
  const json answers = {
      {"textDocument/semanticTokens/full", {{"data", {1, 2, 3, 4, 5, 6, 7}}}},
      {"textDocument/foldingRange",
       {{{"startLine", 0}, {"endLine", 1}}, {{"startLine", 2}, {"endLine", 3}, {"kind", "block"}}}},
      {"textDocument/documentHighlight", {ranged({}), {{"kind", 1}}}},
      {"textDocument/documentColor", {ranged({{"color", {{"red", "1"}, {"green", 0}, {"blue", 0}, {"alpha", 1}}}})}}};
  Bridge bridge(json::object(), answers);
  const std::string prefix = "Error: JSON error: Failed to deserialize response: ";
  // Seven numbers make one token of five with two left over.
  EXPECT_EQ(bridge.at("get_semantic_tokens")["error"], prefix + "Length is not divisible by 5");
  // Unlike the numeric highlight and hint kinds, where an unknown value is kept as a number, an
  // unknown folding kind is an error.
  EXPECT_EQ(bridge.at("get_folding_ranges")["error"],
            prefix + "unknown variant `block`, expected one of `comment`, `imports`, `region`");
  for (const std::string_view tool : {"get_highlights", "get_colors"}) {
    const auto answer = bridge.at(tool);
    // `rfind` with position 0 can match only at the start, so a result of 0 means the message
    // begins with the prefix; the rest of the wording is left open.
    EXPECT_EQ(answer["error"].get<std::string>().rfind(prefix, 0), 0u) << answer;
    EXPECT_EQ(answer["code"], -32603);
  }
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
