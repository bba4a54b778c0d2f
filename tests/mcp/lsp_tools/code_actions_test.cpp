// The code-action tools over a scripted server: commands and actions in the server's order with
// their edits as [path, edits] pairs, and an action passed back to resolve with the server's data.
#include <gtest/gtest.h>

#include "lsp/client/conversions.hpp"
#include "mcp/lsp_tools/tool_bridge.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;
using testing::Bridge;

// Puts canned language-server answers behind a Bridge, calls the tools by name, and compares both
// the text they return and the requests the server received. An action leaves in the tools' own
// shape, with `new_text`, edits grouped by path and a command cut down to its identifier, and has
// to be turned back into protocol form when it is resolved. bridge.at() supplies the bridge's file
// to the tool, while bridge.call() passes just the arguments it is given, which the tests on
// missing files rely on. Shape errors are tested on both sides: in what the caller passes and in
// what the server answers.
json range(int start_line, int start_character, int end_line, int end_character) {
  return {{"start", {{"line", start_line}, {"character", start_character}}},
          {"end", {{"line", end_line}, {"character", end_character}}}};
}

TEST(LspCodeActionTools, CommandsAndActionsComeInTheServersOrderWithTheirEdits) {
  // The four entries are a bare command, an action with everything, an action whose edit has only
  // documentChanges, and one with nothing but a title. The json type sorts object members by key,
  // so the file written second here, a%20c.fk, comes first in the expected text, and `file` comes
  // before `id` in the data.
  const json answers = {
      {"textDocument/codeAction",
       {{{"title", "Run fixer"}, {"command", "fixer.run"}, {"arguments", {1, "two"}}},
        {{"title", "Add import"},
         {"kind", "quickfix"},
         {"isPreferred", true},
         {"diagnostics", json::array()},
         {"edit",
          {{"changes",
            {{"file:///w/b.fk", {{{"range", range(0, 0, 0, 0)}, {"newText", "import b\n"}}}},
             {"file:///w/a%20c.fk",
              {{{"range", range(1, 2, 1, 5)}, {"newText", "x"}}, {{"range", range(3, 0, 4, 0)}, {"newText", ""}}}}}}}},
         {"command", {{"title", "Tidy up"}, {"command", "tidy"}, {"arguments", {3}}}},
         {"data", {{"id", 7}, {"file", "/w/a.fk"}}}},
        {{"title", "Rename file"},
         {"kind", "refactor"},
         {"edit", {{"documentChanges", {{{"kind", "rename"}, {"oldUri", "file:///w/a"}, {"newUri", "file:///w/b"}}}}}}},
        {{"title", "Bare"}}}}};
  Bridge bridge(json::object(), answers);

  // The path is decoded from its URI, so %20 becomes a space. Command arguments, isPreferred and
  // diagnostics do not appear in the answer, and a file rename, which has no text edits, leaves an
  // empty list of changes.
  EXPECT_EQ(
      bridge.at("get_code_actions",
                {{"start_line", 2}, {"start_character", 6}, {"end_line", 1}, {"end_character", 4}})["text"],
      R"({"actions":[{"title":"Run fixer","kind":null,"edit":null,"command":"fixer.run","data":null},)"
      R"({"title":"Add import","kind":"quickfix","edit":{"changes":[)"
      R"(["/w/a c.fk",[{"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":5}},"new_text":"x"},)"
      R"({"range":{"start":{"line":3,"character":0},"end":{"line":4,"character":0}},"new_text":""}]],)"
      R"(["/w/b.fk",[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},)"
      R"("new_text":"import b\n"}]]]},"command":"tidy","data":{"file":"/w/a.fk","id":7}},)"
      R"({"title":"Rename file","kind":"refactor","edit":{"changes":[]},"command":null,"data":null},)"
      R"({"title":"Bare","kind":null,"edit":null,"command":null,"data":null}]})");
  // Missing range members are 0; the context never narrows what the server offers.
  bridge.at("get_code_actions", {{"end_line", -3}, {"end_character", "9"}});
  const auto sent = bridge.sent("textDocument/codeAction");
  ASSERT_EQ(sent.size(), 2u);
  const json document = {{"uri", lsp::path_to_uri(bridge.file).value()}};
  const json context = {{"diagnostics", json::array()}};
  // The start lies after the end here, at (2, 6) against (1, 4), and the range is sent on as
  // given, neither swapped nor refused.
  EXPECT_EQ(sent[0], (json{{"textDocument", document}, {"range", range(2, 6, 1, 4)}, {"context", context}}));
  // A negative number and a number given as text count as 0, just like the members left out.
  EXPECT_EQ(sent[1], (json{{"textDocument", document}, {"range", range(0, 0, 0, 0)}, {"context", context}}));
}

TEST(LspCodeActionTools, ResolveSendsTheActionBackWithTheServersData) {
  const json data = {{"file", "/w/a.fk"}, {"fix", "import"}};
  const json answers = {
      {"textDocument/codeAction", {{{"title", "Add import"}, {"kind", "quickfix"}, {"data", data}}}},
      {"codeAction/resolve",
       {{"title", "Add import"},
        {"kind", "quickfix"},
        {"edit", {{"changes", {{"file:///w/a.fk", {{{"range", range(0, 0, 0, 0)}, {"newText", "import a\n"}}}}}}}},
        {"data", data}}}};
  Bridge bridge(json::object(), answers);
  // The action is taken from the tool's own answer, not written by hand, so the test covers the
  // whole round trip a caller makes.
  const auto offered = json::parse(bridge.at("get_code_actions")["text"].get<std::string>())["actions"][0];
  EXPECT_EQ(
      bridge.call("get_code_action_resolve", json{{"action", offered}, {"file_path", bridge.file}})["text"],
      R"({"action":{"title":"Add import","kind":"quickfix","edit":{"changes":[["/w/a.fk",)"
      R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"new_text":"import a\n"}]]]},)"
      R"("command":null,"data":{"file":"/w/a.fk","fix":"import"}}})");

  // A given edit is not sent back; a command goes as an object named by its identifier; the
  // four-element form, without data, still reads, and the five-element form carries it.
  const json edits = json::array({{{"range", range(0, 0, 0, 1)}, {"new_text", "y"}}});
  // This is the shape the tools hand out, a list of pairs of path and edits, not the protocol's
  // object keyed by URI.
  const json edit = {{"changes", json::array({json::array({"/w/a.fk", edits})})}};
  // The `extra` member is unknown to the tool; it is ignored and does not reach the server.
  bridge.call(
      "get_code_action_resolve",
      json{{"action", {{"title", "Fix"}, {"command", "c"}, {"edit", edit}, {"extra", 1}}}, {"file_path", bridge.file}});
  // The array form is read by position: title, kind, edit, command and, if there is a fifth
  // element, data.
  bridge.call("get_code_action_resolve",
              json{{"action", json::array({"Sort", "source", nullptr, nullptr})}, {"file_path", bridge.file}});
  bridge.call("get_code_action_resolve", json{{"action", json::array({"Sort", nullptr, nullptr, nullptr, {{"id", 1}}})},
                                              {"file_path", bridge.file}});
  const auto resolves = bridge.sent("codeAction/resolve");
  ASSERT_EQ(resolves.size(), 4u);
  // The offered action had null for its edit and command. Such members are left out of the
  // request, not sent as null.
  EXPECT_EQ(resolves[0], (json{{"title", "Add import"}, {"kind", "quickfix"}, {"data", data}}));
  // The tools keep only a command's identifier, so it has to serve as the title as well when the
  // protocol's command object is rebuilt.
  EXPECT_EQ(resolves[1], (json{{"title", "Fix"}, {"command", {{"title", "c"}, {"command", "c"}}}}));
  EXPECT_EQ(resolves[2], (json{{"title", "Sort"}, {"kind", "source"}}));
  EXPECT_EQ(resolves[3], (json{{"title", "Sort"}, {"data", {{"id", 1}}}}));
}

TEST(LspCodeActionTools, AnUnreadableActionFailsBeforeTheServerIsAsked) {
  // The server has a valid answer ready for resolve, so an action that slipped through the checks
  // would come back as a success and fail the comparison below.
  Bridge bridge(json::object(), json{{"codeAction/resolve", {{"title", "x"}}}});
  // An edit pair with its path but without the list of edits, to be refused for its length.
  const json one_member_pair = {{"changes", json::array({json::array({"/w/a.fk"})})}};
  const struct {
    json arguments;
    std::string error;
  } cases[] = {
      {json::object(), "Invalid action: invalid type: null, expected struct CodeAction"},
      {{{"action", "Fix"}}, "Invalid action: invalid type: string \"Fix\", expected struct CodeAction"},
      {{{"action", json::object()}}, "Invalid action: missing field `title`"},
      {{{"action", {{"title", 5}}}}, "Invalid action: invalid type: integer `5`, expected a string"},
      {{{"action", {{"title", "Fix"}, {"edit", json::object()}}}}, "Invalid action: missing field `changes`"},
      {{{"action", {{"title", "Fix"}, {"edit", one_member_pair}}}},
       "Invalid action: invalid length 1, expected a tuple of size 2"},
      {{{"action", json::array({"Fix", nullptr, nullptr})}},
       "Invalid action: invalid length 3, expected struct CodeAction with 5 elements"},
  };
  // Taken by copy because the table is const and the file is added to the arguments. With a usable
  // file present, the action is the only thing left to complain about.
  for (auto c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    c.arguments["file_path"] = bridge.file;
    EXPECT_EQ(bridge.call("get_code_action_resolve", c.arguments)["error"], c.error);
  }
  // A language server's first request is `initialize`, so its absence proves that no session was
  // opened.
  EXPECT_TRUE(bridge.sent("initialize").empty());  // not even the server was started
  // With a readable action and no file the error changes to one about the path, so the action is
  // read first and the file is looked at after it.
  EXPECT_EQ(bridge.call("get_code_action_resolve", json{{"action", {{"title", "Fix"}}}})["error"],
            "Error: Invalid path: Cannot determine file extension: ");
}

// Null is no actions, but no resolved action either; an element that is neither a command nor an
// action spoils the whole answer.
TEST(LspCodeActionTools, AnswersOfTheWrongShape) {
  Bridge silent(json::object(), json{{"textDocument/codeAction", nullptr}, {"codeAction/resolve", nullptr}});
  EXPECT_EQ(silent.at("get_code_actions")["text"], R"({"actions":[]})");
  // Only the start of the message is compared, which leaves the wording after the null type free
  // to change.
  EXPECT_TRUE(
      silent.at("get_code_action_resolve", {{"action", {{"title", "Fix"}}}})["error"].get<std::string>().starts_with(
          "Error: JSON error: Failed to deserialize response: invalid type: null"));
  // The first element is valid and the second has a kind but no title, which fits neither a
  // command nor an action. The good one is not returned on its own.
  Bridge odd(json::object(), json{{"textDocument/codeAction", {{{"title", "ok"}}, {{"kind", "quickfix"}}}}});
  EXPECT_EQ(odd.at("get_code_actions")["error"],
            "Error: JSON error: Failed to deserialize response: data did not match any variant of untagged enum "
            "CodeActionOrCommand");
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
