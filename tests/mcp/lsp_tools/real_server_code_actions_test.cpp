// The code-action tools against typescript-language-server on a small TypeScript file, beside an
// independent client asking the same server.
#include <gtest/gtest.h>

#include "lsp/lsp_test_support.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tool record the oracle's raw action should come out as.
json as_tool_action(const json& raw) {
  const auto& command = raw.value("command", json());
  return {{"title", raw["title"]},
          {"kind", raw.value("kind", json())},
          {"edit", nullptr},  // the server gives its edits through the command
          {"command", command.is_object() ? command["command"] : command},
          {"data", raw.value("data", json())}};
}

TEST(RealServerCodeActions, TypescriptRefactorsMatchTheOracle) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  dir.write("tsconfig.json", "{}\n");
  const auto file = dir.write("area.ts",
                              "export function area(width: number, height: number): number {\n"
                              "  return width * height + 1;\n"
                              "}\n");
  db::DatabaseConfig db_config;
  db_config.path = (root / "index.db").string();
  auto database = db::Database::open(db_config).value();
  lsp::LspServerConfig server;
  server.language_id = "typescript";
  server.command = (lsp::testing::kNodeBin / "typescript-language-server").string();
  server.args = {"--stdio"};
  server.extensions = {"ts"};
  lsp::Config config;
  config.workspace.roots = {root};
  config.lsp_servers = {server};
  auto translator = std::make_shared<lsp::Translator>(config);
  const auto tool = [&](std::string_view name, json arguments) -> std::expected<json, std::string> {
    auto answer = handle_lsp_tool(translator, database, name, std::move(arguments));
    if (!answer) return std::unexpected(answer.error().message);
    return json::parse(json::parse(*answer)["content"][0]["text"].get<std::string>());
  };

  // "width * height" on the second line.
  const json range = {{"start", {{"line", 1}, {"character", 9}}}, {"end", {{"line", 1}, {"character", 23}}}};
  const auto actions = tool("get_code_actions", json{{"file_path", file.string()},
                                                     {"start_line", 1},
                                                     {"start_character", 9},
                                                     {"end_line", 1},
                                                     {"end_character", 23}});
  ASSERT_TRUE(actions) << actions.error();

  const json script = {{"open", {file.string()}},
                       {"requests",
                        {{{"method", "textDocument/codeAction"},
                          {"file", file.string()},
                          {"range", range},
                          {"context", {{"diagnostics", json::array()}}}}}}};
  const auto oracle = testing::run_process({"/usr/bin/python3", (lsp::testing::kTestsDir / "lsp_oracle.py").string(),
                                            root.string(), script.dump(), "--", server.command, "--stdio"});
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  const auto answers = json::parse(oracle.out);
  json expected = json::array();
  for (const auto& raw : answers[0]) expected.push_back(as_tool_action(raw));
  EXPECT_EQ((*actions)["actions"], expected);

  json constant;
  for (const auto& action : (*actions)["actions"]) {
    if (action["title"] == "Extract to constant in enclosing scope") constant = action;
  }
  ASSERT_TRUE(constant.is_object()) << actions->dump();
  EXPECT_EQ(constant["command"], "_typescript.applyRefactoring");

  // This server offers no resolve: its refactorings carry their edits in the command instead.
  const auto resolved = tool("get_code_action_resolve", json{{"action", constant}, {"file_path", file.string()}});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Error: LSP server error -32601: Unhandled method codeAction/resolve");
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
