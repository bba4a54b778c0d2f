// The code-action tools against typescript-language-server on a small TypeScript file, beside an
// independent client asking the same server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "mcp/lsp_tools/real_project.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;

// The tool record the oracle's raw action should come out as.
json as_tool_action(const json& raw) {
  const auto& command = raw.value("command", json());
  return {{"title", raw["title"]},
          {"kind", raw.value("kind", json())},
          {"edit", nullptr},  // this server gives its edits through the command
          {"command", command.is_object() ? command["command"] : command},
          {"data", raw.value("data", json())}};
}

TEST(RealServerCodeActions, TypescriptRefactorsMatchTheOracle) {
  Project project;
  std::ofstream(project.root / "tsconfig.json") << "{}\n";
  const auto file = project.root / "area.ts";
  std::ofstream(file) << "export function area(width: number, height: number): number {\n"
                         "  return width * height + 1;\n"
                         "}\n";
  const auto server = npm_server("typescript", "typescript-language-server", "ts");
  project.index_and_serve(server);

  // "width * height" on the second line.
  const auto actions = project.tool("get_code_actions", json{{"file_path", file.string()},
                                                             {"start_line", 1},
                                                             {"start_character", 9},
                                                             {"end_line", 1},
                                                             {"end_character", 23}});
  const json range = {{"start", {{"line", 1}, {"character", 9}}}, {"end", {{"line", 1}, {"character", 23}}}};
  const auto offered = project.oracle(file,
                                      {{{"method", "textDocument/codeAction"},
                                        {"file", file.string()},
                                        {"range", range},
                                        {"context", {{"diagnostics", json::array()}}}}},
                                      {server.command, "--stdio"});
  json expected = json::array();
  for (const auto& raw : offered[0]) expected.push_back(as_tool_action(raw));
  EXPECT_EQ(actions["actions"], expected);

  std::size_t constant = expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i]["title"] == "Extract to constant in enclosing scope") constant = i;
  }
  ASSERT_LT(constant, expected.size()) << offered.dump();
  EXPECT_EQ(expected[constant]["command"], "_typescript.applyRefactoring");

  // This server does not resolve actions (its refactorings carry their edits in the command's
  // arguments): the tool reports the refusal the oracle gets when it sends the whole action.
  json full = offered[0][constant];
  full["method"] = "codeAction/resolve";
  const auto refused = project.oracle(file, json::array({full}), {server.command, "--stdio"})[0];
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  const auto resolved = handle_lsp_tool(project.translator, *project.state->db, "get_code_action_resolve",
                                        json{{"action", actions["actions"][constant]}, {"file_path", file.string()}});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message, fmt::format("Error: LSP server error {}: {}", refused["error"]["code"].get<int>(),
                                                  refused["error"]["message"].get<std::string>()));
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
