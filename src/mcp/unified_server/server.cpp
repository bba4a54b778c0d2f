#include "mcp/unified_server/server.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <csignal>
#include <span>
#include <unordered_map>

#include "core/database/damage.hpp"
#include "core/log.hpp"
#include "core/sanitize.hpp"
#include "mcp/core_module/core_tools.hpp"
#include "mcp/lsp_arch/lsp_arch.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "mcp/unified_server/catalogues.hpp"

namespace larkspindle::mcp {

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::unified_server"};

// The counts are those of the three listings.
std::string instructions() {
  return fmt::format(
      "Larkspindle Unified MCP Server - Complete {}-tool implementation:\n"
      "\u2022 {} Core tools: Code analysis, search, semantic embeddings, context management, real-time watcher\n"
      "\u2022 {} LSP tools: Language server features\n"
      "\u2022 {} LSP Architecture tools: Detection, setup, and management\n"
      "Supports 26 languages and frameworks with advanced code intelligence.",
      tool_count(), core_tools().size(), tool_list().size(), arch_tool_list().size());
}

// Where a tool's calls go, and the input schema its arguments are held against.
struct RoutedTool {
  ToolFamily family;
  std::shared_ptr<const nlohmann::json> input_schema;
};

// The tools of the three catalogues by name, built once; the names are static texts, so the table
// outlives the lists it was read from.
const RoutedTool* routed_tool(std::string_view name) {
  static const auto table = [] {
    std::unordered_map<std::string_view, RoutedTool> tools;
    const auto add = [&tools](std::span<const protocol::ToolDefinition> list, ToolFamily family) {
      for (const auto& tool : list) tools.emplace(tool.name, RoutedTool{family, tool.input_schema});
    };
    add(core_tools(), ToolFamily::core);
    add(tool_list(), ToolFamily::lsp);
    add(arch_tool_list(), ToolFamily::architecture);
    return tools;
  }();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

// Paths inside the workspace, the folder the server runs in, are shown from it; others are masked.
protocol::Answer tool_error_answer(std::string message) {
  std::error_code ec;
  const auto workspace = std::filesystem::current_path(ec);
  return protocol::failure_answer(sanitize_message(message, ec ? std::filesystem::path() : workspace));
}

}  // namespace

std::optional<ToolFamily> tool_family(std::string_view name) {
  const RoutedTool* tool = routed_tool(name);
  if (tool == nullptr) return std::nullopt;
  return tool->family;
}

const std::string& initialize_result_text() {
  static const std::string text =
      nlohmann::json{
          {"protocolVersion", "2024-11-05"},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", {{"name", "larkspindle"}, {"version", LARKSPINDLE_VERSION}}},
          {"instructions", instructions()},
      }
          .dump();
  return text;
}

protocol::Answer tool_result_answer(const nlohmann::json& value) {
  try {
    return protocol::text_tool_result(value.dump());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(protocol::serialization_error(e.what()));
  }
}

std::size_t tool_count() { return core_tools().size() + tool_list().size() + arch_tool_list().size(); }

std::string UnifiedMcpServer::initialize(const nlohmann::json&) { return initialize_result_text(); }

// The catalogues are fixed for the process, so the listing is written once.
const std::string& UnifiedMcpServer::list_tools() const {
  static const std::string text = [] {
    const auto lsp = tool_list();
    const auto architecture = arch_tool_list();
    return protocol::tool_listing_text({core_tools(), lsp, architecture});
  }();
  return text;
}

protocol::Answer UnifiedMcpServer::call_tool(std::string_view name, std::optional<nlohmann::json> arguments) const {
  const RoutedTool* tool = routed_tool(name);
  if (tool == nullptr) {
    return protocol::failure_answer(fmt::format("Unknown tool: {}", name));
  }
  // Every tool's arguments, in the one place: a wrongly typed one or a bad number would otherwise
  // read as absent, a path holding a NUL byte as the path cut there, and an editor's file:// URI as
  // a file of that name.
  read_whole_numbers(*tool->input_schema, arguments);
  if (auto wrong = argument_error(*tool->input_schema, arguments)) return tool_error_answer(wrong->message());
  std::error_code no_workspace;
  if (auto refused = read_path_arguments(arguments, std::filesystem::current_path(no_workspace)))
    return tool_error_answer(refused->message());
  if (unopened_) {
    if (name == "health_check") return tool_result_answer(unopened_health_status(unopened_->path, unopened_->error));
    return tool_error_answer(unopened_->error);
  }
  if (tool->family == ToolFamily::architecture && arch_manager_) {
    return lsp_arch::handle_lsp_arch_tool({&arch_manager_->lock, &arch_manager_->manager, lsp_manager_.get()}, name,
                                          arguments);
  }
  // The LSP handler's messages reach the client as built, file paths included.
  if (tool->family == ToolFamily::lsp) {
    if (auto followed = core_->state()->follow_database_file(); !followed)
      return tool_error_answer(followed.error().message());
    return lsp_tools::handle_lsp_tool(translator_, *core_->state()->db, name, std::move(arguments));
  }
  if (tool->family != ToolFamily::core) return tool_error_answer(fmt::format("{} is not available yet", name));
  auto outcome = core_->handle_tool(name, std::move(arguments));
  if (outcome) return tool_result_answer(*outcome);
  return tool_error_answer(std::move(outcome.error().message));
}

std::optional<protocol::Answer> UnifiedMcpServer::handle(std::string_view method, const nlohmann::json& params) {
  if (method == "tools/list") return list_tools();
  if (method != "tools/call") return std::nullopt;
  const auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string()) {
    return std::unexpected(
        protocol::RpcError{protocol::kInvalidParams, "Invalid params: missing tool name", std::nullopt});
  }
  std::optional<nlohmann::json> arguments;
  if (const auto it = params.find("arguments"); it != params.end() && it->is_object()) arguments = *it;
  return call_tool(name->get<std::string>(), std::move(arguments));
}

Result<void> run_unified_server(const std::optional<std::filesystem::path>& database) {
  logger()->info("Starting Unified MCP Server ({} tools)", tool_count());
  // A client that stops reading, or a language server that exits, must end that connection, not the
  // process mid-answer.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit must fail that write (and the edit, leaving its staged copies
  // removed), not kill the process with the sources' temporary files left beside them.
  std::signal(SIGXFSZ, SIG_IGN);
  // Refusals name the workspace, the folder the server runs in: shown whole, not as ".".
  std::error_code no_workspace;
  if (const auto workspace = std::filesystem::current_path(no_workspace); !no_workspace)
    show_in_messages(workspace.string());
  const std::filesystem::path path = database ? *database : default_db_path();
  const auto serve = [](protocol::Handler& server) -> Result<void> {
    if (auto served = protocol::serve(server, STDIN_FILENO, STDOUT_FILENO); !served)
      return std::unexpected(Error::generic(fmt::format("MCP server error: {}", served.error())));
    return {};
  };
  auto state = LarkspindleServerState::with_db_path(path);
  // The client hears why in each answer: a server that ended before its first one tells it nothing.
  if (!state) {
    logger()->error("The database {} does not open: {}", path.string(), state.error().message());
    auto server = UnifiedMcpServer::without_database(path, state.error());
    return serve(server);
  }
  auto core = std::make_shared<CoreModule>(std::move(*state));
  auto translator = LS_TRY(build_translator());
  auto server = LS_TRY(UnifiedMcpServer::with_lsp(std::move(core), std::move(translator)));
  return serve(server);
}

UnifiedMcpServer UnifiedMcpServer::without_database(const std::filesystem::path& path, const Error& error) {
  UnifiedMcpServer server(nullptr);
  server.unopened_ = UnopenedDatabase{path, db::with_damage_advice(error.message())};
  return server;
}

}  // namespace larkspindle::mcp
