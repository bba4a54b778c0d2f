// A copied tree indexed into its own database, served by one real language server, beside an
// independent client asking the same server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mcp/core_module/core_module.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_tools {

namespace fs = std::filesystem;
using nlohmann::json;

inline const fs::path kOracle = testing::source_dir() / "tests/lsp/lsp_oracle.py";

// A copied tree indexed into its own database, and a bridge whose only server is `server`.
struct Project {
  testing::TempDir dir;
  fs::path root = fs::canonical(dir.path()) / "project";
  Project() { fs::create_directories(root); }
  std::shared_ptr<LarkspindleServerState> state;
  std::shared_ptr<lsp::Translator> translator;

  void index_and_serve(lsp::LspServerConfig server) {
    state = LarkspindleServerState::with_db_path(dir.path() / "index.db").value();
    CoreModule core(state);
    const auto scanned = core.handle_tool("scan_codebase", json{{"path", root.string()}});
    ASSERT_TRUE(scanned) << "scan failed";
    lsp::Config config;
    config.workspace.roots = {root};
    config.lsp_servers = {std::move(server)};
    translator = std::make_shared<lsp::Translator>(config);
  }

  json tool(std::string_view name, json arguments) {
    auto answer = handle_lsp_tool(translator, *state->db, name, std::move(arguments));
    if (!answer) {
      ADD_FAILURE() << name << ": " << answer.error().message;
      return json();
    }
    const std::string text = json::parse(*answer)["content"][0]["text"];
    return name == "get_hover" ? json(text) : json::parse(text);
  }

  // The oracle's answers to `requests` about `file`, asked of a fresh `command`.
  json oracle(const fs::path& file, const json& requests, const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {"/usr/bin/python3", kOracle.string(), root.string(),
                                     json{{"open", {file.string()}}, {"requests", requests}}.dump(), "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    const auto result = testing::run_process(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
  }
};

}  // namespace larkspindle::mcp::lsp_tools
