// A server state over a fresh database file in a temporary folder, the core tools called on it
// through CoreModule as the MCP router calls them, and the sqlite3 CLI on the same file to check
// what they wrote and read.
#pragma once

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/core_module/core_module.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::testing_tools {

// A SQL string literal.
inline std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A "%...%" pattern for LIKE ... ESCAPE '\', written here from the SQL rules, not from the code.
inline std::string contains_pattern(std::string_view text) {
  std::string out = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return sql_literal(out + "%");
}

// For tests that need more than one state, or a state of their own making. The calls run in the
// temporary folder, the workspace of the tools that index.
struct ToolCalls {
  larkspindle::testing::TempDir dir;
  larkspindle::testing::InFolder in_dir{dir.path()};
  std::filesystem::path db_path = dir.path() / "index.db";
  std::shared_ptr<LarkspindleServerState> state = LarkspindleServerState::with_db_path(db_path).value();
  std::unique_ptr<CoreModule> core = std::make_unique<CoreModule>(state);

  // New rate-limit buckets, for tests that call one tool more than 20 times at once.
  void fresh_module() { core = std::make_unique<CoreModule>(state); }

  CoreToolOutcome call(std::string_view name, std::optional<nlohmann::json> arguments) {
    return core->handle_tool(name, std::move(arguments));
  }
  nlohmann::json ok(std::string_view name, std::optional<nlohmann::json> arguments = nlohmann::json::object()) {
    auto outcome = call(name, std::move(arguments));
    if (!outcome) {
      ADD_FAILURE() << name << ": " << failure_text(outcome);
      return nlohmann::json::object();
    }
    return *outcome;
  }
  // The failure's display text, or "no error: {result}".
  std::string error(std::string_view name, std::optional<nlohmann::json> arguments) {
    const auto outcome = call(name, std::move(arguments));
    if (outcome) return "no error: " + outcome->dump();
    return failure_text(outcome);
  }
  static std::string failure_text(const CoreToolOutcome& outcome) { return outcome.error().message; }

  // What sqlite3 prints for `query` on the database file, with the vector extension loaded; it waits
  // out the moment a run finishing holds the file alone.
  std::string sql(const std::string& query) const {
    const auto r = larkspindle::testing::run_process(
        {"sqlite3", "-bail", db_path.string()},
        fmt::format(".timeout 10000\n.load {}\n{}\n",
                    (larkspindle::testing::program_path().parent_path() / "vec0.so").string(), query));
    EXPECT_EQ(r.status, 0) << r.err << query;
    return r.out;
  }
  // The single number sqlite3 prints for `query`.
  std::uint64_t count(const std::string& query) const { return std::stoull(sql(query)); }
  std::vector<std::string> lines(const std::string& query) const {
    std::vector<std::string> out;
    std::istringstream in(sql(query));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

struct ToolCallFixture : ::testing::Test, ToolCalls {};

}  // namespace larkspindle::mcp::testing_tools
