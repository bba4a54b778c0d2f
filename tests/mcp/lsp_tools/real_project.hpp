// A copied source tree indexed by scan_codebase, with a bridge to one real language server and an
// independent client (tests/lsp/lsp_oracle.py) that asks the same server the same questions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/bridge/translator.hpp"
#include "lsp/lsp_test_support.hpp"
#include "mcp/core_module/core_module.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_tools {

inline const std::filesystem::path kRuntime =
    testing::source_dir() / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib";
inline const std::filesystem::path kOracle = testing::source_dir() / "tests/lsp/lsp_oracle.py";

// A copied tree indexed into its own database, and a bridge whose only server is `server`; the
// calls run in the temporary folder.
struct Project {
  testing::TempDir dir;
  testing::InFolder in_dir{dir.path()};  // the tools' workspace
  std::filesystem::path root = std::filesystem::canonical(dir.path()) / "project";
  Project() { std::filesystem::create_directories(root); }
  std::shared_ptr<LarkspindleServerState> state;
  std::shared_ptr<lsp::Translator> translator;

  void index_and_serve(lsp::LspServerConfig server) {
    state = LarkspindleServerState::with_db_path(dir.path() / "index.db").value();
    CoreModule core(state);
    const auto scanned = core.handle_tool("scan_codebase", nlohmann::json{{"path", root.string()}});
    ASSERT_TRUE(scanned) << "scan failed";
    lsp::Config config;
    config.workspace.roots = {root};
    config.lsp_servers = {std::move(server)};
    translator = std::make_shared<lsp::Translator>(config);
  }

  // The tool's result as JSON (get_hover's text as a JSON string).
  nlohmann::json tool(std::string_view name, nlohmann::json arguments) {
    auto answer = handle_lsp_tool(translator, *state->db, name, std::move(arguments));
    if (!answer) {
      ADD_FAILURE() << name << ": " << answer.error().message;
      return nlohmann::json();
    }
    const std::string text = nlohmann::json::parse(*answer)["content"][0]["text"];
    return name == "get_hover" ? nlohmann::json(text) : nlohmann::json::parse(text);
  }

  // The oracle's answers to `requests` about `file`, asked of a fresh `command`; `script` adds
  // further keys of the oracle's script.
  nlohmann::json oracle(const std::filesystem::path& file, const nlohmann::json& requests,
                        const std::vector<std::string>& command,
                        nlohmann::json script = nlohmann::json::object()) const {
    script.update({{"open", {file.string()}}, {"requests", requests}});
    std::vector<std::string> argv = {"/usr/bin/python3", kOracle.string(), root.string(), script.dump(), "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    const auto result = testing::run_process(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    return nlohmann::json::parse(result.out);
  }
};

inline lsp::LspServerConfig clangd() {
  lsp::LspServerConfig server;
  server.language_id = "c";
  server.command = "clangd";
  // Without the background index, references come from the open file alone, for both clients.
  server.args = {"--background-index=false", "--log=error"};
  server.extensions = {"c", "h"};
  return server;
}

// A server of the test-only npm packages (third_party/test), spoken to over standard input and output.
inline lsp::LspServerConfig npm_server(std::string language_id, std::string program, std::string extension) {
  lsp::LspServerConfig server;
  server.language_id = std::move(language_id);
  server.command = (lsp::testing::kNodeBin / program).string();
  server.args = {"--stdio"};
  server.extensions = {std::move(extension)};
  return server;
}

}  // namespace larkspindle::mcp::lsp_tools
