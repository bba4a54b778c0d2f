// The completion tools over a scripted server: candidates shaped from a completion list, and a
// candidate passed back to resolve with the server's data, which the server needs to find it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/lsp_tools/tool_bridge.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;
using testing::Bridge;

// Scripts a server's completion answers through a Bridge and follows a candidate from the listing
// back to resolve, checking the text the caller sees and the request the server gets. On the way
// out, protocol members are renamed and numeric kinds become names; on the way back both are
// reversed. The server's opaque data has to survive the trip, since it also lets an item handed
// out earlier be resolved without naming a file. The remaining tests cover the limit on long
// listings and the order in which a resolve call checks its arguments.
TEST(LspCompletionTools, CandidatesCarryTheServersDataBackOnResolve) {
  const json edit = {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}},
                     {"newText", "fromEdit"}};
  // The items differ in what the tool must cope with: documentation as an object or as plain text,
  // a text edit in place of an insert text, and kind 30, for which the protocol has no name.
  const json answers = {
      {"textDocument/completion",
       {{"isIncomplete", true},
        {"items",
         {{{"label", "area"},
           {"kind", 2},
           {"detail", "(): number"},
           {"documentation", {{"kind", "markdown"}, {"value", "**area**"}}},
           {"insertText", "area()"},
           {"sortText", "1"},
           {"data", {{"file", "/w/a.ts"}, {"offset", 40}}}},
          {{"label", "Shape"}, {"kind", 7}, {"documentation", "plain"}, {"textEdit", edit}},
          {{"label", "odd"}, {"kind", 30}}}}}},
      {"completionItem/resolve", {{"label", "area"}, {"kind", 2}, {"detail", "(method) Shape.area(): number"}}}};
  Bridge bridge(json::object(), answers);

  const auto items = bridge.at("get_completions", {{"line", 1}, {"character", 6}});
  // Documentation is flattened to its text in both forms. The text of a textEdit is not used as
  // insert_text, which stays null for Shape, and a kind without a name is shown with its number so
  // that it is not lost.
  EXPECT_EQ(items["text"],
            R"j({"items":[{"label":"area","kind":"Method","detail":"(): number","documentation":"**area**",)j"
            R"j("insert_text":"area()","data":{"file":"/w/a.ts","offset":40}},)j"
            R"({"label":"Shape","kind":"Class","detail":null,"documentation":"plain","insert_text":null,"data":null},)"
            R"j({"label":"odd","kind":"CompletionItemKind(30)","detail":null,"documentation":null,"insert_text":null,)j"
            R"("data":null}]})");
  const auto sent = bridge.sent("textDocument/completion");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("context"));

  const auto first = json::parse(items["text"].get<std::string>())["items"][0];
  // The resolved item is the server's answer alone, not merged with the offered one:
  // documentation, insert text and data were not repeated by the server, so they come back as
  // null.
  EXPECT_EQ(
      bridge.call("get_completion_resolve", json{{"item", first}, {"file_path", bridge.file.string()}})["text"],
      R"j({"item":{"label":"area","kind":"Method","detail":"(method) Shape.area(): number","documentation":null,)j"
      R"("insert_text":null,"data":null}})");
  // The five-element form, without data, still reads; kinds by name in either case of first letter.
  bridge.call("get_completion_resolve",
              json{{"item", json::array({"Shape", "class", nullptr, nullptr, nullptr})}, {"file_path", bridge.file}});
  bridge.call("get_completion_resolve",
              json{{"item", {{"label", "x"}, {"kind", "CLASS"}}}, {"file_path", bridge.file}});
  const auto resolves = bridge.sent("completionItem/resolve");
  ASSERT_EQ(resolves.size(), 3u);
  // The flattened documentation goes back as a markdown object, and insert_text regains its
  // protocol name. The sort text is missing because the listing did not hand it out.
  EXPECT_EQ(resolves[0], (json{{"label", "area"},
                               {"kind", 2},
                               {"detail", "(): number"},
                               {"documentation", {{"kind", "markdown"}, {"value", "**area**"}}},
                               {"insertText", "area()"},
                               {"data", {{"file", "/w/a.ts"}, {"offset", 40}}}}));
  // The lower-case "class" is read as kind 7, and the null members of the array form are left out
  // of the request.
  EXPECT_EQ(resolves[1], (json{{"label", "Shape"}, {"kind", 7}}));
  // "CLASS" matches no kind, so the kind is dropped and the item is sent without it; the call is
  // not refused.
  EXPECT_EQ(resolves[2], (json{{"label", "x"}}));
}

// An item a listing handed out goes back to the server that produced it with the arguments the
// schema declares; one this session never handed out still needs the file that picks the server.
TEST(LspCompletionTools, HandedOutItemsResolveWithoutAFile) {
  const json data = {{"id", 7}};
  const json answers = {
      {"textDocument/completion", {{{"label", "area"}, {"kind", 2}, {"data", data}}}},
      {"completionItem/resolve", {{"label", "area"}, {"kind", 2}, {"detail", "(method) area(): number"}}},
      {"textDocument/codeAction", {{{"title", "Add import"}, {"kind", "quickfix"}, {"data", data}}}},
      {"codeAction/resolve", {{"title", "Add import"}, {"kind", "quickfix"}, {"data", data}}}};
  Bridge bridge(json::object(), answers);
  // One table drives both pairs of tools, as completions and code actions must follow the same
  // rule. Each row names the listing, its result key, the resolve tool, its argument key and the
  // protocol method.
  const struct {
    std::string list, list_key, resolve, key, method;
  } cases[] = {
      {"get_completions", "items", "get_completion_resolve", "item", "completionItem/resolve"},
      {"get_code_actions", "actions", "get_code_action_resolve", "action", "codeAction/resolve"},
  };
  for (const auto& c : cases) {
    const auto offered = json::parse(bridge.at(c.list)["text"].get<std::string>())[c.list_key][0];
    // No file is passed on purpose: the tool has to recognise the item and find its server from
    // that.
    const auto resolved = bridge.call(c.resolve, json{{c.key, offered}});
    ASSERT_TRUE(resolved.contains("text")) << c.resolve << resolved;
    EXPECT_EQ(bridge.sent(c.method).size(), 1u) << c.method;
    auto unknown = offered;
    // Changing the data from 7 to 8 is enough to make the item unknown, although its label or
    // title is one that was handed out.
    unknown["data"] = {{"id", 8}};
    EXPECT_EQ(bridge.call(c.resolve, json{{c.key, unknown}})["error"],
              "Error: Invalid path: Cannot determine file extension: ")
        << c.resolve;
  }
}

// A large project's server offers thousands of candidates: the answer holds the first hundred of
// the server's ranking (its sort texts, the label where it gives none) and says how many it left out.
TEST(LspCompletionTools, AnAnswerHoldsTheFirstHundredOfTheServersRankingAndCountsTheRest) {
  json items = json::array();
  // Sort texts run against the labels: name000 gets 250 and name249 gets 001. An answer in listing
  // order or in label order would therefore fail the checks below.
  for (int i = 0; i < 250; ++i) items.push_back({{"label", fmt::format("name{:03}", i)}, {"sortText", fmt::format("{:03}", 250 - i)}});
  // With no sort text this item is ranked by its label, and "000 unsorted" comes before "001".
  items.push_back({{"label", "000 unsorted"}});
  Bridge bridge(json::object(), json{{"textDocument/completion", {{"isIncomplete", false}, {"items", items}}}});
  const auto answer = json::parse(bridge.at("get_completions")["text"].get<std::string>());
  ASSERT_EQ(answer["items"].size(), 100u);
  EXPECT_EQ(answer["items"][0]["label"], "000 unsorted");
  EXPECT_EQ(answer["items"][1]["label"], "name249");
  // Index 0 is the unsorted item, so index 99 has sort text 099, which belongs to i = 250 - 99 =
  // 151.
  EXPECT_EQ(answer["items"][99]["label"], "name151");
  // There are 251 items in all, and 251 - 100 = 151 are left out.
  EXPECT_EQ(answer["left_out"], 151);
  EXPECT_EQ(answer.size(), 2u);
  // A short listing has no left_out member. The server may also answer with a bare array; "b"
  // comes first because its label ranks before the sort text "z" of the other item.
  Bridge few(json::object(), json{{"textDocument/completion", {{{"label", "b"}}, {{"label", "a"}, {"sortText", "z"}}}}});
  EXPECT_EQ(json::parse(few.at("get_completions")["text"].get<std::string>()),
            json::parse(R"({"items":[{"label":"b","kind":null,"detail":null,"documentation":null,"insert_text":null,)"
                        R"("data":null},{"label":"a","kind":null,"detail":null,"documentation":null,)"
                        R"("insert_text":null,"data":null}]})"));
}

TEST(LspCompletionTools, ResolveReadsTheItemFirst) {
  Bridge bridge(json::object(), json{{"completionItem/resolve", nullptr}});
  // Neither the item nor a file is given here, and the complaint is about the item, so that is
  // checked first. The file is missed only once the item is readable.
  EXPECT_EQ(bridge.call("get_completion_resolve", json::object())["error"],
            "Invalid item: invalid type: null, expected struct Completion");
  EXPECT_EQ(bridge.call("get_completion_resolve", json{{"item", json::object()}})["error"],
            "Invalid item: missing field `label`");
  EXPECT_EQ(bridge.call("get_completion_resolve", json{{"item", {{"label", "x"}}}})["error"],
            "Error: Invalid path: Cannot determine file extension: ");
  // Resolve has one item for an answer; null is none.
  EXPECT_EQ(bridge.call("get_completion_resolve", json{{"item", {{"label", "x"}}}, {"file_path", bridge.file}})["error"]
                .get<std::string>()
                .rfind("Error: JSON error: Failed to deserialize response: ", 0),
            0u);
  // For a listing null simply means no candidates, unlike the resolve case above, where it is an
  // error.
  Bridge silent(json::object(), json{{"textDocument/completion", nullptr}});
  EXPECT_EQ(silent.at("get_completions")["text"], R"({"items":[]})");
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
