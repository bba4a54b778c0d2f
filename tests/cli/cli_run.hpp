// Runs the built larkspindle in a chosen working directory, optionally with extra environment and
// without write access to folders the test made read-only.
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `env` is extra environment such as "NO_COLOR=1"; `unprivileged` runs the program as an
// unprivileged user when the tests run as root, so that folder modes bind.
inline ProcessResult run_cli(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                             const std::string& env = "", bool unprivileged = false) {
  std::string command = "cd " + shell_quote(cwd.string()) + " && env " + env + " ";
  const bool as_nobody = unprivileged && ::geteuid() == 0;
  if (as_nobody) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  command += shell_quote((as_nobody ? program_path_for_any_user() : program_path()).string());
  for (const auto& arg : args) command += " " + shell_quote(arg);
  return run_shell(command);
}

// Whether run_cli(..., true) can start the program: as root it runs as another user, who must be
// able to reach the executable and the libraries beside it.
inline bool unprivileged_can_run() {
  if (::geteuid() != 0) return true;
  return run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + shell_quote(program_path().string()) +
                   " --version")
             .status == 0;
}

// A folder that the program (run unprivileged) can read and enter but not write.
inline void make_read_only(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
}

// What an MCP client writes first on standard input: initialize, then the initialized notice.
inline const std::string kMcpHandshake =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

// A whole session's input: the handshake, then a tools/call of each (tool, arguments) in turn, ids from 1.
inline std::string mcp_tool_calls(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  std::string input = kMcpHandshake;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    input += nlohmann::json{{"jsonrpc", "2.0"},
                            {"id", i + 1},
                            {"method", "tools/call"},
                            {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}
                 .dump() +
             "\n";
  }
  return input;
}

// The answers to the `calls` tool calls of a session's output, by id from 1; lines that are no
// JSON, and answers to other ids, are passed over.
inline std::vector<nlohmann::json> mcp_tool_answers(const std::string& out, std::size_t calls) {
  std::vector<nlohmann::json> answers(calls);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.contains("id") || !message["id"].is_number_unsigned()) continue;
    const auto id = message["id"].get<std::size_t>();
    if (id >= 1 && id <= calls) answers[id - 1] = std::move(message);
  }
  return answers;
}

// The text of a tool call's answer: its first content item, or the error's message.
inline std::string mcp_answer_text(const nlohmann::json& answer) {
  if (answer.contains("error")) return answer["error"]["message"].get<std::string>();
  return answer["result"]["content"][0]["text"].get<std::string>();
}

// What ends every report of a damaged database, or of a file that is none.
inline const std::string kDamagedDatabaseWayOut =
    "The index database is damaged: run `larkspindle clean`, then `larkspindle scan <path>` to build it again. "
    "Clean removes the context notes with it: keep what `larkspindle context list` can still read first.";

inline const std::string kBanner =
    "\n"
    "╔═══════════════════════════════════════════════════════════╗\n"
    "║                    LARKSPINDLE v1.3.1                     ║\n"
    "║           Advanced Code Analysis Platform                 ║\n"
    "╚═══════════════════════════════════════════════════════════╝\n"
    "\n";

}  // namespace larkspindle::testing
