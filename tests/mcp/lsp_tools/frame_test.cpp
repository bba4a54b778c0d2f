// The LSP tool handler over a real bridge and a scripted server: the checks before any body, the
// lenient readers as the server receives them, the answer forms and the capability gates.
#include "mcp/lsp_tools/frame.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "mcp/lsp_tools/tool_bridge.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;
using testing::Bridge;

const json kRange = json::parse(R"({"start":{"line":1,"character":2},"end":{"line":1,"character":5}})");

json symbol_tree() {
  const auto node = [](std::string name, int kind, int line, json children) {
    json range = {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line + 3}, {"character", 1}}}};
    json name_range = {{"start", {{"line", line}, {"character", 6}}}, {"end", {{"line", line}, {"character", 7}}}};
    return json{
        {"name", name}, {"kind", kind}, {"range", range}, {"selectionRange", name_range}, {"children", children}};
  };
  return json::array(
      {node("A", 5, 0, {node("b", 6, 1, json::array()), node("C", 5, 2, {node("d", 6, 3, json::array())})}),
       node("E", 5, 10, json::array())});
}

TEST(LspToolFrame, ChecksBeforeAnyBody) {
  Bridge bridge(json::object());
  for (const std::string name : {"get_hover", "get_definition", "Get_Hover", "not_a_tool"}) {
    EXPECT_EQ(bridge.call(name, json::object(), false),
              (json{{"error", "LSP not initialized"}, {"code", -32603}, {"has_data", false}}))
        << name;
  }
  EXPECT_EQ(bridge.call("Get_Hover", json::object())["error"], "Unknown LSP tool: Get_Hover");
  // No arguments at all, or a path of the wrong type, is the empty path the bridge refuses.
  const std::string missing_path = "Error: Invalid path: Cannot determine file extension: ";
  EXPECT_EQ(bridge.call("get_hover", std::nullopt)["error"], missing_path);
  EXPECT_EQ(bridge.call("get_definition", json{{"file_path", 7}, {"name", 3}})["error"], missing_path);
  // A name the index does not know fails before the body, unchanged.
  EXPECT_EQ(bridge.call("get_references", json{{"name", "ghost"}})["error"],
            "no indexed symbol named 'ghost'. Run scan_codebase first, or pass explicit line/character.");
  // The project's server is started for a workspace search; it declares none.
  EXPECT_EQ(bridge.call("get_workspace_symbols", json::object())["error"],
            "Error: the fake language server does not support workspace symbols");
  bridge.call("stop_server", json{{"language_id", "fake"}});
  EXPECT_EQ(bridge.call("get_project_symbols", json::object())["error"],
            "Error: No LSP server configured for language: no language server is running; call an LSP tool on a "
            "file first, or pass `language_id`");
  EXPECT_EQ(bridge.call("get_diagnostics", json::object())["error"], missing_path);
}

TEST(LspToolFrame, NavigationToolsSendTheReadPositionAndShapeTheAnswers) {
  const json link = {
      {"targetUri", "file:///w/lib%20x.c"},
      {"targetRange", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 0}}}}},
      {"targetSelectionRange", kRange}};
  Bridge bridge(json{{"documentSymbolProvider", true}, {"workspaceSymbolProvider", true}},
                json{{"textDocument/hover", {{"contents", {"one", {{"language", "c"}, {"value", "int x"}}}}}},
                     {"textDocument/definition", {link}},
                     {"textDocument/typeDefinition", nullptr},
                     {"textDocument/references",
                      {{{"uri", "file:///w/a.c"}, {"range", kRange}}, {{"uri", "file:///w/a.c"}, {"range", kRange}}}},
                     {"textDocument/documentSymbol", symbol_tree()},
                     {"workspace/symbol",
                      {{{"name", "u"}, {"kind", 12}, {"location", {{"uri", "file:///w/u.c"}}}},
                       {{"name", "v"}, {"kind", 42}, {"location", {{"uri", "file:///w/v.c"}, {"range", kRange}}}}}}});
  bridge.dir.write("ws/src/main.fk", "one\ntwo\nthree\nfour\nfive\nsix\n");  // line 5 is there

  EXPECT_EQ(bridge.at("get_hover", {{"line", 1}, {"character", 3}}), (json{{"text", "one\n---\n```c\nint x\n```"}}));
  const std::string location = R"({"file_path":"/w/lib x.c","range":{"start":{"line":1,"character":2},)"
                               R"("end":{"line":1,"character":5}}})";
  EXPECT_EQ(bridge.at("get_definition", {{"line", 4294967301}, {"character", 3}})["text"],
            R"({"locations":[)" + location + "]}");
  EXPECT_EQ(bridge.at("get_type_definitions")["text"], R"({"locations":[]})");
  const auto references = json::parse(bridge.at("get_references")["text"].get<std::string>());
  EXPECT_EQ(references["locations"].size(), 2u);  // listed twice by the server, listed twice here
  bridge.at("get_references", {{"include_declaration", false}});
  bridge.at("get_references", {{"include_declaration", "no"}});

  const auto hovers = bridge.sent("textDocument/hover");
  ASSERT_EQ(hovers.size(), 1u);
  EXPECT_EQ(hovers[0], (json{{"textDocument", {{"uri", "file://" + bridge.file.string()}}},
                             {"position", {{"line", 1}, {"character", 3}}}}));
  const auto definitions = bridge.sent("textDocument/definition");
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0]["position"], (json{{"line", 5}, {"character", 3}}));  // the low 32 bits
  EXPECT_EQ(bridge.sent("textDocument/typeDefinition").at(0)["position"], (json{{"line", 0}, {"character", 0}}));
  std::vector<bool> include_declaration;
  for (const auto& params : bridge.sent("textDocument/references")) {
    include_declaration.push_back(params["context"]["includeDeclaration"]);
  }
  EXPECT_EQ(include_declaration, (std::vector<bool>{true, false, true}));

  // The tree flattened with qualified names; the path as the caller wrote it.
  const auto symbols = json::parse(bridge.at("get_document_symbols")["text"].get<std::string>());
  std::vector<std::string> names;
  for (const auto& s : symbols["symbols"]) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A::b", "A::C", "A::C::d", "E"}));
  EXPECT_EQ(symbols["symbols"][3]["container_name"], "A::C");
  EXPECT_TRUE(symbols["symbols"][0]["container_name"].is_null());
  EXPECT_EQ(symbols["symbols"][1]["location"]["file_path"], bridge.file.string());
  EXPECT_EQ(symbols["symbols"][1]["location"]["range"]["start"], (json{{"line", 1}, {"character", 6}}));

  struct Page {
    json arguments;
    std::vector<std::string> names;
    json pagination;
  };
  for (const auto& page :
       {Page{{{"offset", 2}, {"limit", 2}}, {"A::C", "A::C::d"}, {{"total", 5}, {"offset", 2}, {"has_more", true}}},
        Page{{{"offset", 3}, {"limit", 2}}, {"A::C::d", "E"}, {{"total", 5}, {"offset", 3}, {"has_more", false}}},
        Page{{{"offset", 10}}, {}, {{"total", 5}, {"offset", 10}, {"has_more", false}}},
        Page{{{"limit", 0}}, {}, {{"total", 5}, {"offset", 0}, {"has_more", true}}},
        Page{{{"limit", 4294967396}},
             {"A", "A::b", "A::C", "A::C::d", "E"},
             {{"total", 5}, {"offset", 0}, {"has_more", false}}},
        Page{{{"limit", -1}, {"offset", 2.5}},
             {"A", "A::b", "A::C", "A::C::d", "E"},
             {{"total", 5}, {"offset", 0}, {"has_more", false}}}}) {
    const auto text = bridge.at("get_symbols", page.arguments)["text"].get<std::string>();
    EXPECT_EQ(text.find(' '), std::string::npos) << text;  // compact
    const auto result = json::parse(text);
    std::vector<std::string> got;
    for (const auto& s : result["symbols"]) got.push_back(s["name"]);
    EXPECT_EQ(got, page.names) << page.arguments;
    EXPECT_EQ(result["pagination"], page.pagination) << page.arguments;
    // Keys in the record's order, not sorted.
    EXPECT_EQ(text.substr(text.find("\"pagination\"")),
              fmt::format(R"("pagination":{{"total":{},"offset":{},"has_more":{}}}}})", page.pagination["total"].dump(),
                          page.pagination["offset"].dump(), page.pagination["has_more"].dump()));
  }

  // The server now runs: workspace searches ask it; URI-only items are dropped and not counted.
  EXPECT_EQ(bridge.call("get_workspace_symbols", json{{"query", "v"}})["text"],
            R"j({"symbols":[{"name":"v","kind":"SymbolKind(42)","location":{"file_path":"/w/v.c","range":)j"
            R"({"start":{"line":1,"character":2},"end":{"line":1,"character":5}}},"container_name":null}]})");
  const auto project = json::parse(
      bridge.call("get_project_symbols", json{{"project_name", "anything"}, {"limit", 1}})["text"].get<std::string>());
  EXPECT_EQ(project["pagination"], (json{{"total", 1}, {"offset", 0}, {"has_more", false}}));
  EXPECT_EQ(bridge.sent("workspace/symbol").back(), (json{{"query", ""}}));
  EXPECT_EQ(bridge.call("get_project_symbols", json{{"language_id", "python"}})["error"],
            "Error: the python language server does not support workspace symbols");
}

TEST(LspToolFrame, SymbolToolsRequireTheDeclaredCapability) {
  Bridge bridge(json{{"documentSymbolProvider", false}, {"workspaceSymbolProvider", nullptr}});
  EXPECT_EQ(bridge.at("get_document_symbols")["error"],
            "Error: the fake language server does not support document symbols");
  EXPECT_EQ(bridge.at("get_symbols")["error"], "Error: the fake language server does not support document symbols");
  EXPECT_TRUE(bridge.sent("textDocument/documentSymbol").empty());
  EXPECT_EQ(bridge.call("get_workspace_symbols", json::object())["error"],
            "Error: the fake language server does not support workspace symbols");
  EXPECT_EQ(bridge.call("get_project_symbols", json::object())["error"],
            "Error: the fake language server does not support workspace symbols");
  // Navigation tools check nothing: the server's null answers are empty results.
  EXPECT_EQ(bridge.at("get_implementations")["text"], R"({"locations":[]})");
  EXPECT_EQ(bridge.at("get_hover")["text"], "");
}

// Every way of naming a file beside the workspace is refused before a server is asked, by every
// tool; the file:// forms never reach the file either.
TEST(LspToolFrame, FilesOutsideTheWorkspaceAreNotRead) {
  namespace fs = std::filesystem;
  Bridge bridge(json{{"documentSymbolProvider", true}, {"hoverProvider", true}});
  const auto secret = bridge.dir.write("secret.fk", "api_key = hunter2\n");
  bridge.dir.write("aside/secret.fk", "api_key = hunter2\n");
  fs::create_directory_symlink(bridge.dir.path() / "aside", bridge.workspace / "folder_link");
  fs::create_symlink(secret, bridge.workspace / "file_link.fk");
  const larkspindle::testing::InFolder in_workspace(bridge.workspace);
  const std::string ws = bridge.workspace.string();
  const std::string named = " (the workspace is " + std::filesystem::canonical(bridge.workspace).string() + ")";
  const std::vector<std::string> routes = {
      secret.string(),
      ws + "/../secret.fk",
      "../secret.fk",
      "folder_link/secret.fk",
      "file_link.fk",
      "/proc/self/root" + secret.string(),
      "/proc/self/cwd/../secret.fk",
  };
  for (const auto& tool : lsp_tool_table()) {
    for (const auto& route : routes) {
      EXPECT_EQ(bridge.call(tool.name, json{{"file_path", route}, {"line", 0}, {"character", 0}}),
                (json{{"error", "Error: Path outside workspace: " + route + named}, {"code", -32603}, {"has_data", false}}))
          << tool.name << " " << route;
    }
  }
  const std::vector<std::string> addresses = {"file://" + secret.string(), "file://" + ws + "/../secret.fk",
                                              "file://" + ws + "/file_link.fk",
                                              "file:///proc/self/root" + secret.string()};
  for (const std::string tool : {"get_document_symbols", "get_hover", "get_diagnostics", "get_symbols"}) {
    for (const auto& address : addresses) {
      const auto answer = bridge.call(tool, json{{"file_path", address}});
      EXPECT_TRUE(answer.contains("error")) << tool << " " << address << " " << answer;
    }
  }
  for (const std::string& folder :
       std::vector<std::string>{"..", "../..", ws + "/..", "folder_link", "/proc/self/cwd/.."}) {
    EXPECT_EQ(bridge.call("get_project_files", json{{"project_name", folder}})["error"],
              "Error: Path outside workspace: " + folder + named);
  }
  EXPECT_EQ(
      json::parse(bridge.call("get_project_files", json{{"project_name", "."}})["text"].get<std::string>())["files"]
          .size(),
      1u);  // src/main.fk; the links are not followed
  for (const auto& message : lsp::testing::read_log(bridge.log)) {
    EXPECT_EQ(message.dump().find("hunter2"), std::string::npos) << message;
  }
}

// An entity record of `type` ("function", "class", "module", "namespace" or "section") over 1-based
// lines and byte columns.
model::Entity entity(std::string_view type, std::string name, const std::filesystem::path& file, std::uint32_t line,
                     std::uint32_t column, std::uint32_t end_line, std::uint32_t end_column) {
  auto fill = [&](auto record) -> model::Entity {
    record.id = model::uuid_v5(model::Uuid{}, fmt::format("{}:{}:{}", file.string(), name, line));
    record.name = std::move(name);
    record.file_path = file.string();
    record.body = "body";
    record.language = "c";
    record.location = {line, end_line, column, end_column};
    return record;
  };
  if (type == "class") return fill(model::Class{});
  if (type == "module") return fill(model::Module{});
  if (type == "namespace") return fill(model::Namespace{});
  if (type == "section") return fill(model::Section{});
  return fill(model::Function{});
}

// Two symbols named track, a method of Dep and a function: a tool that edits never picks one of
// them on a guess, a read answers for the first and says which other fits, and a parent, a line
// or the type narrows the choice.
TEST(LspToolFrame, ToolsThatEditNeverGuessAmongSameNamedSymbols) {
  Bridge bridge(json{{"hoverProvider", true}, {"renameProvider", true}, {"documentFormattingProvider", true},
                     {"documentRangeFormattingProvider", true}},
                json{{"textDocument/hover", {{"contents", "h"}}},
                     {"textDocument/rename", nullptr},
                     {"textDocument/formatting", json::array()},
                     {"textDocument/rangeFormatting", json::array()}});
  const std::string text = "class Dep {\n  track(x) {}\n}\nfunction track(d) {}\n";
  const auto file = bridge.dir.write("ws/src/dep.fk", text);
  bridge.index(file, text,
               {entity("class", "Dep", file, 1, 0, 3, 1), entity("function", "track", file, 2, 2, 2, 14),
                entity("function", "track", file, 4, 0, 4, 20)});
  const std::string path = file.string();
  const std::string method = path + " \"line\": 1: function track in class Dep";
  const std::string function = path + " \"line\": 3: function track";
  const auto refusal = [&](std::string_view tool) {
    return fmt::format(
        "2 indexed symbols fit 'track', and {} does not edit on a guess: nothing was changed. Call it again with "
        "the \"file_path\" and \"line\" of one of them, or with \"name\" as \"Dep.track\":\n  {}\n  {}",
        tool, method, function);
  };
  const std::string other_note =
      "This answer is for " + method +
      "; 1 other indexed symbol fits 'track' too. To ask about it, call again with its \"file_path\" and \"line\":\n  " +
      function;
  const json range = {{"start_line", 0}, {"start_character", 0}, {"end_line", 1}, {"end_character", 0}};
  const auto with = [](json arguments, const json& more) {
    arguments.update(more);
    return arguments;
  };
  const struct {
    std::string tool;
    json arguments;
    std::optional<std::string> refused;               // the error, when nothing may be asked
    std::optional<std::pair<int, int>> asked_at;      // else the position the server was asked at
    std::optional<std::string> note;                  // a read's word on the others
  } cases[] = {
      {"rename_symbol", {{"name", "track"}, {"new_name", "trackZ"}}, refusal("rename_symbol"), {}, {}},
      {"rename_symbol", {{"name", "track"}, {"new_name", "trackZ"}, {"entity_type", "FUNCTION"}}, refusal("rename_symbol"), {}, {}},
      {"rename_symbol", {{"name", "track"}, {"new_name", "trackZ"}, {"file_path", "dep.fk"}}, refusal("rename_symbol"), {}, {}},
      {"rename_symbol", {{"name", "track"}, {"new_name", "trackZ"}, {"line", 7}}, refusal("rename_symbol"), {}, {}},
      {"rename_symbol", {{"name", "Dep.track"}, {"new_name", "trackZ"}}, {}, std::pair{1, 2}, {}},
      {"rename_symbol", {{"name", "track"}, {"new_name", "trackZ"}, {"line", 3}}, {}, std::pair{3, 9}, {}},
      {"rename_symbol", {{"name", "track"}, {"new_name", "trackZ"}, {"line", 1}}, {}, std::pair{1, 2}, {}},
      {"format_document", {{"name", "track"}}, refusal("format_document"), {}, {}},
      {"format_document", {{"name", "Dep::track"}}, {}, std::pair{-1, -1}, {}},
      {"get_range_format", with({{"name", "track"}}, range), refusal("get_range_format"), {}, {}},
      {"get_hover", {{"name", "track"}}, {}, std::pair{1, 2}, other_note},
      {"get_hover", {{"name", "track"}, {"line", 3}}, {}, std::pair{3, 9}, {}},
      {"get_hover", {{"name", "Dep.track"}}, {}, std::pair{1, 2}, {}},
      {"get_hover", {{"name", "Nope.track"}},
       "no indexed symbol named 'Nope.track'. Run scan_codebase first, or pass explicit line/character.", {}, {}},
  };
  const auto requests = [&] {
    std::vector<json> out;
    for (const auto& message : lsp::testing::read_log(bridge.log)) {
      const std::string name = message.value("method", "");
      if (name == "textDocument/hover" || name == "textDocument/rename" || name.ends_with("ormatting"))
        out.push_back(message);
    }
    return out;
  };
  for (const auto& c : cases) {
    const auto before = requests().size();
    const auto answer = handle_lsp_tool(bridge.translator, *bridge.database, c.tool, c.arguments);
    const auto sent = requests();
    if (c.refused) {
      ASSERT_FALSE(answer) << c.tool << " " << c.arguments;
      EXPECT_EQ(answer.error().message, *c.refused) << c.arguments;
      EXPECT_EQ(sent.size(), before) << c.arguments;  // no server was asked
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1) << c.tool << " " << c.arguments;
    if (c.asked_at->first >= 0) {
      EXPECT_EQ(sent.back()["params"]["position"], (json{{"line", c.asked_at->first}, {"character", c.asked_at->second}}))
          << c.arguments;
    }
    if (c.tool != "get_hover") continue;  // the others' answers do not matter here
    ASSERT_TRUE(answer) << c.arguments << answer.error().message;
    const auto content = json::parse(*answer)["content"];
    EXPECT_EQ(content[0]["text"], "h");
    EXPECT_EQ(content.size(), c.note ? 2u : 1u) << content;
    if (c.note) {
      EXPECT_EQ(content[1], (json{{"text", *c.note}, {"type", "text"}}));
    }
  }
  EXPECT_EQ(larkspindle::testing::read_file(file), text);
}

// A C++ method defined outside its class is named by the scopes its head writes, as one inside
// its class is by the class: "Reporter.Print" and "ns::Reporter::Print" reach it, not the function
// Print beside it.
TEST(LspToolFrame, AMethodDefinedOutsideItsClassIsNamedByItsHeadsScopes) {
  Bridge bridge(json{{"hoverProvider", true}}, json{{"textDocument/hover", {{"contents", "h"}}}});
  const std::string text = "void Print(int x) {\n}\nvoid ns::Reporter::Print(int x) {\n}\n";
  const auto file = bridge.dir.write("ws/src/reporter.fk", text);
  const auto cpp = [&](model::Entity e, std::string body) {
    auto& record = std::get<model::Function>(e);
    record.language = "cpp";
    record.body = std::move(body);
    return e;
  };
  bridge.index(file, text,
               {cpp(entity("function", "Print", file, 1, 0, 2, 1), "void Print(int x) {\n}"),
                cpp(entity("function", "Print", file, 3, 0, 4, 1), "void ns::Reporter::Print(int x) {\n}")});
  for (const char* name : {"Reporter.Print", "ns::Reporter::Print"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(handle_lsp_tool(bridge.translator, *bridge.database, "get_hover", json{{"name", name}}));
    const auto hovers = bridge.sent("textDocument/hover");
    ASSERT_FALSE(hovers.empty());
    EXPECT_EQ(hovers.back()["position"], (json{{"line", 2}, {"character", 19}}));
  }
  const auto other = handle_lsp_tool(bridge.translator, *bridge.database, "get_hover", json{{"name", "Other.Print"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "no indexed symbol named 'Other.Print'. Run scan_codebase first, or pass explicit line/character.");
}

// A name's candidates come as the searches order them: a definition in code before the module
// entity of a file named like it and a Markdown section, a library file's before a test's local.
// While code bears the name, a module or section is no candidate, so an edit does not stop at it.
TEST(LspToolFrame, ByNameToolsReachTheDefinitionInCodeFirst) {
  Bridge bridge(json{{"hoverProvider", true}, {"renameProvider", true}},
                json{{"textDocument/hover", {{"contents", "h"}}}, {"textDocument/rename", nullptr}});
  const std::string init = "export const initTRPC = new TRPCBuilder();\n";
  const auto init_file = bridge.dir.write("ws/src/initTRPC.fk", init);
  bridge.index(
      init_file, init,
      {entity("module", "initTRPC", init_file, 1, 0, 2, 0), entity("function", "initTRPC", init_file, 1, 13, 1, 42)});
  const std::string create = "export const create = (s) => s;\n";
  const auto create_file = bridge.dir.write("ws/src/vanilla.fk", create);
  const auto readme = bridge.dir.write("ws/README.md", "# create\n");
  bridge.index(readme, "# create\n", {entity("section", "create", readme, 0, 0, 1, 0)});
  bridge.index(create_file, create, {entity("function", "create", create_file, 1, 13, 1, 31)});
  const std::string local = "enum Severity { Warn }\n";
  const auto test_file = bridge.dir.write("ws/src/commonTest/LoggerTest.fk", local);
  bridge.index(test_file, local, {entity("class", "Severity", test_file, 1, 0, 1, 22)});
  const std::string library = "// levels\nenum Severity { Info, Warn }\n";
  const auto library_file = bridge.dir.write("ws/src/Severity.fk", library);
  bridge.index(library_file, library, {entity("class", "Severity", library_file, 2, 0, 2, 28)});

  const struct {
    std::string tool;
    json arguments;
    std::string file;
    std::pair<int, int> asked_at;
    std::size_t notes;  // a note names the others that fit
  } cases[] = {
      {"get_hover", {{"name", "initTRPC"}}, init_file.string(), {0, 13}, 0},
      {"rename_symbol", {{"name", "initTRPC"}, {"new_name", "initTRPCz"}}, init_file.string(), {0, 13}, 0},
      {"get_hover", {{"name", "create"}}, create_file.string(), {0, 13}, 0},
      {"rename_symbol", {{"name", "create"}, {"new_name", "make"}}, create_file.string(), {0, 13}, 0},
      {"get_hover", {{"name", "Severity"}}, library_file.string(), {1, 5}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto answer = handle_lsp_tool(bridge.translator, *bridge.database, c.tool, c.arguments);
    const auto method = c.tool == "get_hover" ? "textDocument/hover" : "textDocument/rename";
    const auto asked = bridge.sent(method);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["textDocument"]["uri"], "file://" + c.file);
    EXPECT_EQ(asked.back()["position"], (json{{"line", c.asked_at.first}, {"character", c.asked_at.second}}));
    if (c.tool == "get_hover") {  // the rename's null answer does not matter here
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(json::parse(*answer)["content"].size(), 1 + c.notes);
    }
  }
  // The test's local is the other that fits, listed after the library's.
  const auto refused = handle_lsp_tool(bridge.translator, *bridge.database, "rename_symbol",
                                       json{{"name", "Severity"}, {"new_name", "Level"}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message,
              ::testing::HasSubstr(":\n  " + library_file.string() + " \"line\": 1: class Severity\n  " +
                                   test_file.string() + " \"line\": 0: class Severity"));
}

// The advice among methods of one name suggests the scope a call may name them by: the class a
// method defined out of its class names in its head, not the namespace around it, and the tools
// take that name back.
TEST(LspToolFrame, TheAdviceAmongSameNamedMethodsNamesAFormTheToolsTake) {
  Bridge bridge(json{{"hoverProvider", true}, {"renameProvider", true}},
                json{{"textDocument/hover", {{"contents", "h"}}}, {"textDocument/rename", nullptr}});
  const std::string console = "namespace benchmark {\nvoid ConsoleReporter::PrintRunData(int run) {\n}\n}\n";
  const auto console_file = bridge.dir.write("ws/src/console_reporter.fk", console);
  auto out_of_line = entity("function", "PrintRunData", console_file, 2, 0, 3, 1);
  std::get<model::Function>(out_of_line).language = "cpp";
  std::get<model::Function>(out_of_line).body = "void ConsoleReporter::PrintRunData(int run) {\n}";
  bridge.index(console_file, console, {entity("namespace", "benchmark", console_file, 1, 0, 4, 1), out_of_line});
  const std::string json_reporter = "class JSONReporter {\n  void PrintRunData(int run) {}\n};\n";
  const auto json_file = bridge.dir.write("ws/src/json_reporter.fk", json_reporter);
  bridge.index(json_file, json_reporter,
               {entity("class", "JSONReporter", json_file, 1, 0, 3, 2),
                entity("function", "PrintRunData", json_file, 2, 2, 2, 32)});
  const auto refused = handle_lsp_tool(bridge.translator, *bridge.database, "rename_symbol",
                                       json{{"name", "PrintRunData"}, {"new_name", "Print"}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("or with \"name\" as \"ConsoleReporter.PrintRunData\""));
  // The server's null answer to the rename does not matter here, where it was asked does.
  (void)handle_lsp_tool(bridge.translator, *bridge.database, "rename_symbol",
                        json{{"name", "ConsoleReporter.PrintRunData"}, {"new_name", "Print"}});
  const auto renamed = bridge.sent("textDocument/rename");
  ASSERT_FALSE(renamed.empty());
  EXPECT_EQ(renamed.back()["position"], (json{{"line", 1}, {"character", 22}}));
}

// Two methods track in one class: overloads. A server that marks both when asked for the highlights
// of the first takes them for one symbol, and the rename asks there; with one marked, or no
// highlights, the edit is refused as among any two symbols, and a qualified name, which both
// share, is not advised.
TEST(LspToolFrame, OverloadsTheServerTakesForOneSymbolRenameAsOne) {
  const std::string text = "class Dep {\n  track(x) {}\n  track(x, y) {}\n}\n";
  const auto marked = [](int line) {
    return json{
        {"range", {{"start", {{"line", line}, {"character", 2}}}, {"end", {{"line", line}, {"character", 7}}}}}};
  };
  const struct {
    const char* label;
    json capabilities;
    json highlights;
    bool asks_rename;
  } cases[] = {
      {"both marked", {{"renameProvider", true}, {"documentHighlightProvider", true}}, {marked(1), marked(2)}, true},
      {"one marked", {{"renameProvider", true}, {"documentHighlightProvider", true}}, {marked(1)}, false},
      {"no highlights", {{"renameProvider", true}}, {marked(1), marked(2)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bridge bridge(c.capabilities,
                  json{{"textDocument/rename", nullptr}, {"textDocument/documentHighlight", c.highlights}});
    const auto file = bridge.dir.write("ws/src/dep.fk", text);
    bridge.index(file, text,
                 {entity("class", "Dep", file, 1, 0, 4, 1), entity("function", "track", file, 2, 2, 2, 13),
                  entity("function", "track", file, 3, 2, 3, 16)});
    for (const char* name : {"track", "Dep.track"}) {
      const auto answer = bridge.call("rename_symbol", json{{"name", name}, {"new_name", "trackZ"}});
      const auto renames = bridge.sent("textDocument/rename");
      if (c.asks_rename) {
        ASSERT_FALSE(renames.empty()) << name << answer;
        EXPECT_EQ(renames.back()["position"], (json{{"line", 1}, {"character", 2}})) << name;
        continue;
      }
      EXPECT_TRUE(renames.empty()) << name;
      EXPECT_EQ(
          answer["error"],
          fmt::format("2 indexed symbols fit '{0}', and rename_symbol does not edit on a guess: nothing was "
                      "changed. Call it again with the \"file_path\" and \"line\" of one of them:\n"
                      "  {1} \"line\": 1: function track in class Dep\n  {1} \"line\": 2: function track in class Dep",
                      name, file.string()))
          << name;
    }
  }
}

// A call that would ask a server something else than what was meant fails naming the argument,
// before any server is asked and with nothing written: no position, a negative one, a line past the
// end of the file or a character past the end of its line, a rename to the name already there or to
// a name no tool takes.
TEST(LspToolFrame, ArgumentsThatWouldAnswerSomethingElseAreRefused) {
  Bridge bridge(json{{"definitionProvider", true}, {"renameProvider", true}});
  const std::string file = bridge.file.string();  // "first line\nsecond line\n"
  const std::string no_position = " needs a position: \"line\" and \"character\" (0-based), or a symbol \"name\"";
  const struct {
    std::string tool;
    json arguments;
    std::string error;
  } cases[] = {
      {"get_definition", json::object(), "Error: get_definition" + no_position},
      {"get_hover", {{"character", 3}}, "Error: get_hover" + no_position},
      {"get_definition", {{"line", -1}, {"character", 0}}, "Error: `line` must be a 0-based number, not -1"},
      {"get_references", {{"line", 2.5}}, "Error: `line` must be a 0-based number, not 2.5"},
      {"get_highlights", {{"line", 0}, {"character", -3}}, "Error: `character` must be a 0-based number, not -3"},
      {"get_completions", {{"line", nullptr}}, "Error: `line` must be a 0-based number, not null"},
      {"rename_symbol",
       {{"line", 0}, {"character", 2}, {"new_name", "first"}},
       "Error: `new_name` first is the name the symbol at " + file + " line 0 character 2 already has"},
      {"rename_symbol",
       {{"line", 1}, {"character", 6}, {"new_name", "second"}},
       "Error: `new_name` second is the name the symbol at " + file + " line 1 character 6 already has"},
      {"get_definition",
       {{"line", 99999}, {"character", 0}},
       "Error: `line` 99999 is past the end of " + file + ", whose lines are 0 to 2"},
      {"get_references",
       {{"line", 3}, {"character", 0}},
       "Error: `line` 3 is past the end of " + file + ", whose lines are 0 to 2"},
      {"rename_symbol",
       {{"line", 3}, {"character", 0}, {"new_name", "other"}},
       "Error: `line` 3 is past the end of " + file + ", whose lines are 0 to 2"},
      {"get_definition",
       {{"line", 0}, {"character", 11}},
       "Error: `character` 11 is past the end of line 0 of " + file + ", whose characters are 0 to 10 (UTF-16 units)"},
      {"rename_symbol",
       {{"line", 2}, {"character", 1}, {"new_name", "other"}},
       "Error: `character` 1 is past the end of line 2 of " + file + ", whose characters are 0 to 0 (UTF-16 units)"},
      {"rename_symbol",
       {{"line", 0}, {"character", 0}, {"new_name", std::string(100000, 'a')}},
       "Error: `new_name` must be one identifier of at most 1024 characters, not one of 100000"},
  };
  for (const auto& c : cases) {
    json arguments = {{"file_path", file}};
    arguments.update(c.arguments);
    EXPECT_EQ(bridge.call(c.tool, arguments), (json{{"error", c.error}, {"code", -32603}, {"has_data", false}}))
        << c.tool << " " << c.arguments;
  }
  for (const auto& method : bridge.methods())
    EXPECT_TRUE(method == "initialize" || method == "initialized" || method.empty()) << method;
  EXPECT_EQ(larkspindle::testing::read_file(bridge.file), "first line\nsecond line\n");
}

// A reserved word of the file's language is refused before any server is asked; a contextual
// keyword is a name and goes on to the server (here none runs for those files).
TEST(LspToolFrame, RenameToAReservedWordIsRefused) {
  Bridge bridge(json::object());
  struct Case {
    std::string file, new_name;
    bool reserved;
  };
  const Case cases[] = {
      {"a.py", "def", true},    {"a.py", "class", true},     {"a.py", "return", true},   {"a.py", "None", true},
      {"a.py", "match", false}, {"a.py", "type", false},     {"a.ts", "class", true},    {"a.ts", "return", true},
      {"a.tsx", "enum", true},  {"a.js", "yield", true},     {"a.ts", "type", false},    {"a.ts", "of", false},
      {"a.c", "int", true},     {"a.cpp", "template", true}, {"a.c", "template", false}, {"a.rs", "fn", true},
      {"a.go", "func", true},   {"a.java", "native", true},  {"a.rb", "end", true},      {"a.py", "none", false},
  };
  const std::string_view languages[] = {"python", "typescript", "tsx", "javascript", "c",
                                        "cpp",    "rust",       "go",  "java",       "ruby"};
  for (const auto& c : cases) {
    const auto file = bridge.workspace / c.file;
    const auto answer = bridge.call(
        "rename_symbol", json{{"file_path", file.string()}, {"line", 0}, {"character", 0}, {"new_name", c.new_name}});
    const std::string error = answer.value("error", "");
    const bool refused = error.starts_with("Error: `new_name` " + c.new_name + " is a reserved word of ");
    EXPECT_EQ(refused, c.reserved) << c.file << " " << c.new_name << ": " << error;
    if (refused) {
      const auto language = error.substr(error.rfind(' ') + 1);
      EXPECT_NE(std::ranges::find(languages, language), std::end(languages)) << error;
    }
  }
  EXPECT_TRUE(bridge.methods().empty());
}

// A workspace search asks the running servers of the project's languages, the language with most
// files first, each after a file of its language was opened, and lists their answers in that order;
// it starts a server only when none runs, that of the language with most files, and names the
// languages no server searched.
TEST(LspToolFrame, WorkspaceSymbolsAskRunningServersAndStartOnlyTheMainOneWhenNoneRuns) {
  Bridge bridge(json::object());  // its folder and database; src/main.fk is the one fk file
  bridge.dir.write("ws/lib/a.fj", "a\n");
  bridge.dir.write("ws/lib/b.fj", "b\n");
  bridge.dir.write("ws/notes/c.fx", "c\n");
  bridge.dir.write("ws/.hidden/d.fx", "d\n");
  bridge.dir.write("ws/.hidden/e.fx", "e\n");
  const auto symbol = [](std::string name) {
    return json{{"name", name}, {"kind", 12}, {"location", {{"uri", "file:///w/" + name + ".x"}, {"range", kRange}}}};
  };
  const auto log_of = [&](const std::string& language) { return bridge.dir.path() / (language + ".log"); };
  const auto server = [&](const std::string& language, json capabilities, json answers) {
    auto config = lsp::testing::fake_server(
        {{"log", log_of(language).string()}, {"capabilities", capabilities}, {"answers", answers}});
    config.language_id = language;
    config.extensions = {language};
    return config;
  };
  lsp::Config config;
  config.workspace.roots = {bridge.workspace};
  config.lsp_servers = {
      server("fk", {{"workspaceSymbolProvider", true}}, {{"workspace/symbol", {symbol("u")}}}),
      server("fj", {{"workspaceSymbolProvider", true}}, {{"workspace/symbol", {symbol("v"), symbol("w")}}}),
      server("fx", json::object(), json::object()),
  };
  auto translator = std::make_shared<lsp::Translator>(config);
  const auto call = [&](std::string_view tool, json arguments) {
    const auto answer = handle_lsp_tool(translator, *bridge.database, tool, std::move(arguments));
    EXPECT_TRUE(answer) << tool << ": " << answer.error().message;
    return answer ? json::parse(json::parse(*answer)["content"][0]["text"].get<std::string>()) : json();
  };
  // What each server was sent, of its opened documents and searches; nothing when it never ran.
  const auto asked = [&](const std::string& language) {
    std::vector<std::string> methods;
    for (const auto& message : lsp::testing::read_log(log_of(language))) {
      const std::string method = message.value("method", "");
      if (method == "textDocument/didOpen" || method == "workspace/symbol") methods.push_back(method);
    }
    return methods;
  };
  const std::vector<std::string> none, opened = {"textDocument/didOpen"},
                                       searched = {"textDocument/didOpen", "workspace/symbol"};
  const struct {
    std::string started_before;  // by start_server; empty for none
    std::vector<std::string> names, without_server;
    std::vector<std::string> fj, fk, fx;  // what each server has been sent by then
  } rounds[] = {
      {"", {"v", "w"}, {"fk", "fx"}, searched, none, none},
      {"fk", {"v", "w", "u"}, {"fx"}, {"textDocument/didOpen", "workspace/symbol", "workspace/symbol"}, searched, none},
      {"fx", {"v", "w", "u"}, {}, {"textDocument/didOpen", "workspace/symbol", "workspace/symbol", "workspace/symbol"},
       {"textDocument/didOpen", "workspace/symbol", "workspace/symbol"}, opened},
  };
  for (const auto& round : rounds) {
    if (!round.started_before.empty()) {
      EXPECT_EQ(call("start_server", json{{"language_id", round.started_before}})["success"], true);
    }
    const auto symbols = call("get_workspace_symbols", json{{"query", "q"}});
    std::vector<std::string> names;
    for (const auto& found : symbols["symbols"]) names.push_back(found["name"]);
    EXPECT_EQ(names, round.names) << symbols;
    // The key is there only when a language had no server: the answer is otherwise as it was.
    EXPECT_EQ(symbols.contains("languages_without_server"), !round.without_server.empty()) << symbols;
    if (!round.without_server.empty()) {
      EXPECT_EQ(symbols["languages_without_server"], json(round.without_server)) << symbols;
    }
    EXPECT_EQ(asked("fj"), round.fj) << round.started_before;
    EXPECT_EQ(asked("fk"), round.fk) << round.started_before;
    EXPECT_EQ(asked("fx"), round.fx) << round.started_before;
  }
}

// When no server searched, the answer names every language it tried with what that server said,
// the project's languages whose server is not running, and those no server is configured for; one
// language tried and nothing else to say keeps that server's own answer.
TEST(LspToolFrame, AWorkspaceSearchNoServerAnsweredNamesTheLanguagesItTried) {
  Bridge bridge(json::object());  // src/main.fk, the one fk file
  bridge.dir.write("ws/a.fj", "a\n");
  bridge.dir.write("ws/b.fj", "b\n");
  lsp::Config config;
  config.workspace.roots = {bridge.workspace};
  for (const std::string language : {"fj", "fk"}) {
    auto server = lsp::testing::fake_server({{"capabilities", json::object()}});
    server.language_id = language;
    server.extensions = {language};
    config.lsp_servers.push_back(server);
  }
  auto translator = std::make_shared<lsp::Translator>(config);
  const auto error = [&] {
    const auto answer = handle_lsp_tool(translator, *bridge.database, "get_workspace_symbols", json::object());
    return answer ? std::string() : answer.error().message;
  };
  EXPECT_EQ(error(),
            "Error: No LSP servers available: no running server searched the workspace symbols; tried fj (its server "
            "does not support workspace symbols); not running: fk (start_server starts one)");
  bridge.dir.write("ws/cmd/main.go", "package main\n");
  bridge.dir.write("ws/lib.rs", "fn f() {}\n");
  bridge.dir.write("ws/config.json", "{}\n");
  handle_lsp_tool(translator, *bridge.database, "start_server", json{{"language_id", "fk"}});
  EXPECT_EQ(error(),
            "Error: No LSP servers available: no running server searched the workspace symbols; tried fj (its server "
            "does not support workspace symbols), fk (its server does not support workspace symbols); no server "
            "configured for go, rust");
}

// A server that fails to start (a toolchain shim without its tool) is started once per session:
// later calls are answered at once with the first line of its error, until restart_server.
TEST(LspToolFrame, AServerThatFailsToStartIsNotStartedOnEveryCall) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does: the handshake writes to a process that is gone
  Bridge bridge(json::object());  // its folder, file and database
  const auto starts = bridge.dir.path() / "starts";
  lsp::LspServerConfig shim;
  shim.language_id = "fake";
  shim.command = "/bin/sh";
  shim.args = {"-c", "echo >> " + starts.string() +
                         "; echo \"error: 'fake-analyzer' is not installed\" >&2; echo 'help: install it' >&2; exit 1"};
  shim.extensions = {"fk"};
  lsp::Config config;
  config.workspace.roots = {bridge.workspace};
  config.lsp_servers = {shim};
  auto translator = std::make_shared<lsp::Translator>(config);
  const auto call = [&](std::string_view tool) {
    auto answer = handle_lsp_tool(translator, *bridge.database, tool,
                                  json{{"file_path", bridge.file.string()}, {"line", 0}, {"character", 0}});
    return answer ? std::string("no error") : answer.error().message;
  };
  const auto started = [&] { return std::ranges::count(larkspindle::testing::read_file(starts), '\n'); };

  const std::string failed = "Error: No LSP server configured for language: fake: ";
  const std::string first_line =
      "Failed to spawn fake server (/bin/sh): server exited with status 1 during "
      "initialization: error: 'fake-analyzer' is not installed";
  EXPECT_EQ(call("get_hover"),
            failed + "failed to start for " + bridge.file.parent_path().string() + ": " + first_line);
  const std::string remembered =
      failed + "did not start earlier in this session: " + first_line + " (restart_server tries again)";
  for (const std::string tool : {"get_hover", "get_document_symbols", "get_definition"}) {
    EXPECT_EQ(call(tool), remembered) << tool;
  }
  EXPECT_EQ(started(), 1);
  const auto restarted = handle_lsp_tool(translator, *bridge.database, "restart_server", json{{"language_id", "fake"}});
  ASSERT_TRUE(restarted);
  EXPECT_EQ(call("get_hover").find("did not start earlier"), std::string::npos);  // tried again
  EXPECT_EQ(call("get_hover"), remembered);
  EXPECT_EQ(started(), 3);
}

// A running server's status names its process and how long it has run; a server that stopped
// reading is reported once as the transport error it is.
TEST(LspToolFrame, ServerStatusAndAServerThatStoppedReading) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  Bridge bridge(json::object(), json{{"textDocument/references", json::array()}},
                json{{"close_input_after", "textDocument/references"}});
  EXPECT_EQ(bridge.at("get_references")["text"], R"({"locations":[]})");
  const auto status = json::parse(bridge.call("get_server_status", json::object())["text"].get<std::string>());
  ASSERT_EQ(status["servers"].size(), 1u);
  const auto& entry = status["servers"][0];
  EXPECT_EQ(entry["state"], "running");
  ASSERT_TRUE(entry["pid"].is_number_unsigned()) << entry;
  EXPECT_NE(larkspindle::testing::read_file("/proc/" + entry["pid"].dump() + "/cmdline").find("fake_server.py"),
            std::string::npos);
  EXPECT_TRUE(entry["uptime"].is_number_unsigned()) << entry;
  EXPECT_EQ(bridge.at("get_references")["error"], "Error: Transport error: Failed to write: Broken pipe");
  bridge.call("stop_server", json{{"language_id", "fake"}});
  const auto stopped = json::parse(bridge.call("get_server_status", json::object())["text"].get<std::string>());
  EXPECT_EQ(stopped["servers"][0], (json{{"language_id", "fake"},
                                         {"state", "stopped"},
                                         {"pid", nullptr},
                                         {"uptime", nullptr},
                                         {"last_error", nullptr}}));
}

TEST(LspToolFrame, UnwritableResultIsASerializationError) {
  EXPECT_EQ(
      serialized(lsp::tools::OrderedJson("bad \xff"))
          .error()
          .message.rfind("Failed to serialize result: -32603: fail to serialize response to json({\"reason\":", 0),
      0u);
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
