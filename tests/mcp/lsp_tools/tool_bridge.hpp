// A real bridge over the scripted language server, for the LSP tool tests: one ".fk" file in the
// workspace folder "ws", the tool answers as JSON and the requests the server received.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/store.hpp"
#include "lsp/lsp_test_support.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_tools::testing {

using larkspindle::testing::TempDir;
using nlohmann::json;

struct Bridge {
  TempDir dir;
  std::filesystem::path log = dir.path() / "server.log";
  std::filesystem::path workspace = dir.path() / "ws";
  std::filesystem::path file = dir.write("ws/src/main.fk", "first line\nsecond line\n");
  std::optional<db::Database> database;
  std::shared_ptr<lsp::Translator> translator;

  // `script` adds further keys of the scripted server (fake_server.py).
  explicit Bridge(json capabilities, json answers = json::object(), json script = json::object(),
                  std::uint64_t timeout_seconds = 5) {
    db::DatabaseConfig db_config;
    db_config.path = (dir.path() / "index.db").string();
    database.emplace(db::Database::open(db_config).value());
    script.update({{"log", log.string()}, {"capabilities", capabilities}, {"answers", answers}});
    auto server = lsp::testing::fake_server(script, timeout_seconds);
    server.extensions = {"fk"};
    lsp::Config config;
    config.workspace.roots = {workspace};
    config.lsp_servers = {server};
    translator = std::make_shared<lsp::Translator>(config);
  }

  // The answer as {"text"} or {"error", "code", "has_data"}.
  json call(std::string_view name, std::optional<json> arguments, bool with_translator = true) {
    auto answer = handle_lsp_tool(with_translator ? translator : nullptr, *database, name, std::move(arguments));
    if (!answer) {
      return {{"error", answer.error().message},
              {"code", answer.error().code},
              {"has_data", answer.error().data.has_value()}};
    }
    const auto result = json::parse(*answer);
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    return {{"text", result["content"][0]["text"]}};
  }
  // At the start of the file: tools about one position are asked there unless `extra` says otherwise.
  json at(std::string_view name, json extra = json::object()) {
    json arguments = {{"file_path", file.string()}, {"line", 0}, {"character", 0}};
    arguments.update(extra);
    return call(name, arguments);
  }

  // Stores `entities` as the index's rows of `path`, as a scan would.
  void index(const std::filesystem::path& path, std::string_view text, const std::vector<model::Entity>& entities) {
    const auto info = model::FileInfo::for_parsed_text(path.string(), "c", text);
    const db::BatchItem item{info, entities, {}};
    ASSERT_TRUE(database->batch_insert_parsed_files(std::span(&item, 1)));
  }

  // The methods of every message the server received, in order.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& message : lsp::testing::read_log(log)) out.push_back(message.value("method", ""));
    return out;
  }

  // The params of every request of `method` the server received, in order.
  std::vector<json> sent(std::string_view method) const {
    std::vector<json> out;
    for (const auto& message : lsp::testing::read_log(log)) {
      if (message.value("method", "") == method) out.push_back(message["params"]);
    }
    return out;
  }
};

}  // namespace larkspindle::mcp::lsp_tools::testing
