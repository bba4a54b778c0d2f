// The MCP server object: the fixed `initialize` answer, the tool listing and the routing of
// every tool call by its name to the core tools, the LSP tools or the architecture tools.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "lsp/architecture/architecture.hpp"
#include "lsp/bridge/translator.hpp"
#include "lsp/manager/manager.hpp"
#include "mcp/core_module/core_module.hpp"
#include "mcp/protocol/stdio_endpoint.hpp"

namespace larkspindle::mcp {

// The routing sets: which handler a tool name goes to. Exact, case-sensitive names.
enum class ToolFamily { core, lsp, architecture };
std::optional<ToolFamily> tool_family(std::string_view name);

// The `initialize` result, the same for every client.
const std::string& initialize_result_text();

// The architecture manager is not for two calls at once: one architecture tool call holds it.
struct LockedArchitectureManager {
  explicit LockedArchitectureManager(lsp::LspArchitectureManager m) : manager(std::move(m)) {}
  std::mutex lock;
  lsp::LspArchitectureManager manager;
};

class UnifiedMcpServer final : public protocol::Handler {
 public:
  explicit UnifiedMcpServer(std::shared_ptr<CoreModule> core) : core_(std::move(core)) {}
  // The server of a connection: the core tools, the bridge, and the managers made here (the install
  // folder under the install root, a resolver, an architecture manager around it).
  static Result<UnifiedMcpServer> with_lsp(std::shared_ptr<CoreModule> core,
                                           std::shared_ptr<lsp::Translator> translator);

  // The server of a connection whose database at `path` did not open (`error`): the handshake and
  // the listing as ever, the health report unhealthy with the error, every other tool the error.
  static UnifiedMcpServer without_database(const std::filesystem::path& path, const Error& error);

  std::string initialize(const nlohmann::json& params) override;
  std::optional<protocol::Answer> handle(std::string_view method, const nlohmann::json& params) override;

  // The "tools/list" result: the core tools, then the LSP tools, then the architecture tools.
  const std::string& list_tools() const;
  // The "tools/call" answer for one tool; `arguments` absent when the request carried none.
  protocol::Answer call_tool(std::string_view name, std::optional<nlohmann::json> arguments) const;

 private:
  struct UnopenedDatabase {
    std::filesystem::path path;
    std::string error;  // with the way out when the file is damaged
  };
  std::optional<UnopenedDatabase> unopened_;
  std::shared_ptr<CoreModule> core_;
  std::shared_ptr<lsp::LspManager> lsp_manager_;
  std::shared_ptr<LockedArchitectureManager> arch_manager_;
  std::shared_ptr<lsp::Translator> translator_;
};

// The bridge of a connection: the explicit language-server configuration (its load error is the
// error), else the installed servers; then the servers that apply to the workspace are started. A
// failure to start them is a warning: the Translator starts servers on demand later.
Result<std::shared_ptr<lsp::Translator>> build_translator();

// A core tool's success: one text content holding `value` as compact JSON with sorted keys; a value
// that cannot be written (invalid UTF-8) is the error "fail to serialize response to json".
protocol::Answer tool_result_answer(const nlohmann::json& value);

// The number of tools the server lists.
std::size_t tool_count();

// The whole life of the `mcp` command: opens the state (the default location without a path),
// serves standard input and output until the client goes away. A failed handshake is
// "MCP server error: {}".
Result<void> run_unified_server(const std::optional<std::filesystem::path>& database);

}  // namespace larkspindle::mcp
