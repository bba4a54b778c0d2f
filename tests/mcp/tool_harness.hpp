// A server state on a database file in a temporary folder, the core module over it, and the
// sqlite3 CLI on the same file to check what the tools wrote and read.
#pragma once

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/core_module/core_module.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::testing_support {

using nlohmann::json;

// A SQL string literal.
inline std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct ToolHarness {
  testing::TempDir dir;
  std::filesystem::path db_path = dir.path() / "index.db";
  std::shared_ptr<LarkspindleServerState> state = LarkspindleServerState::with_db_path(db_path).value();
  std::unique_ptr<CoreModule> core = std::make_unique<CoreModule>(state);

  // New rate-limit buckets: 20 more calls of each tool at once.
  void fresh_module() { core = std::make_unique<CoreModule>(state); }

  ToolOutcome call(std::string_view name, std::optional<json> arguments) {
    return core->handle_tool(name, std::move(arguments));
  }
  static std::string failure_text(const ToolOutcome& outcome) {
    if (const auto* error = std::get_if<ToolError>(&outcome.error())) return error->message();
    return std::get<BodyFailure>(outcome.error()).text;
  }
  json ok(std::string_view name, std::optional<json> arguments) {
    auto outcome = call(name, std::move(arguments));
    if (!outcome) {
      ADD_FAILURE() << name << ": " << failure_text(outcome);
      return json::object();
    }
    return *outcome;
  }
  std::string error(std::string_view name, std::optional<json> arguments) {
    const auto outcome = call(name, std::move(arguments));
    if (outcome) return "no error: " + outcome->dump();
    return failure_text(outcome);
  }

  std::string sql(const std::string& query) const {
    const auto r = testing::run_process(
        {"sqlite3", "-bail", db_path.string()},
        fmt::format(".load {}\n{}\n", (testing::program_path().parent_path() / "vec0.so").string(), query));
    EXPECT_EQ(r.status, 0) << r.err << query;
    return r.out;
  }
  std::uint64_t count(const std::string& query) const { return std::stoull(sql(query)); }
  std::vector<std::string> lines(const std::string& query) const {
    std::vector<std::string> out;
    std::istringstream in(sql(query));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

}  // namespace larkspindle::mcp::testing_support
