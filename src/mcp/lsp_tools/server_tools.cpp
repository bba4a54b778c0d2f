// The tools that look at and steer the running language servers, and the project file listing.
#include "core/utils/utf8.hpp"
#include "lsp/bridge/server_control.hpp"
#include "mcp/lsp_tools/bodies.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace async = lsp::async;
namespace tools = lsp::tools;
using tools::OrderedJson;

// The directory `get_project_files` lists: the key the tool catalogue advertises.
constexpr std::string_view kProjectKey = "project_name";

// A running server's process id and whole seconds since it started; null for a stopped one.
async::Task<OrderedJson> status_entry(const lsp::Translator& translator, std::string language_id) {
  // The state comes from the client registry, while the pid and uptime come from the separate map
  // of running servers. A language found only in the registry is therefore reported as "running"
  // with both values null.
  const bool running = translator.client_registry().contains(language_id);
  OrderedJson entry;
  entry["language_id"] = language_id;
  entry["state"] = running ? "running" : "stopped";
  // Both keys are written as null first, so every entry has the same fields whether or not the
  // values below are filled in.
  entry["pid"] = nullptr;
  entry["uptime"] = nullptr;
  if (running) {
    auto servers = translator.running_servers();
    // The guard has to outlive the iterator taken from the map; it is released at the end of this
    // block.
    auto guard = co_await servers->lock.read();
    if (const auto server = servers->servers.find(language_id);
        server != servers->servers.end() && server->second.pid() > 0) {
      // The check for a pid above 0 comes before this cast, which would turn -1 into 4294967295.
      entry["pid"] = static_cast<std::uint32_t>(server->second.pid());
      entry["uptime"] = server->second.uptime().count();
    }
  }
  entry["last_error"] = nullptr;
  co_return entry;
}

}  // namespace

// A given "language_id" yields exactly one entry, "stopped" even if no such server is configured.
// Without it there is one entry per configured server, in configuration order.
LARKSPINDLE_LSP_TOOL_BODY(get_server_status_impl) {
  auto servers = OrderedJson::array();
  std::vector<std::string> languages;
  if (const auto language = string_arg(arguments, "language_id")) {
    languages.push_back(*language);
  } else {
    for (const auto& server : translator->config().lsp_servers) languages.push_back(server.language_id);
  }
  for (auto& language : languages) {
    // Each call takes and releases the read lock itself, so the entries are not one snapshot: a
    // server may start or stop between two of them.
    auto entry = co_await status_entry(*translator, std::move(language));
    servers.push_back(std::move(entry));
  }
  OrderedJson result;
  result["servers"] = std::move(servers);
  co_return serialized(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_server_capabilities_impl) {
  auto language = translator->resolve_language(text_arg(arguments, "language_id"));
  if (!language) co_return lsp_failure(language.error());
  // Declared outside the block so that the result is built after the read lock is released.
  lsp::Json capabilities;
  {
    auto running = translator->running_servers();
    auto guard = co_await running->lock.read();
    const auto server = running->servers.find(*language);
    if (server == running->servers.end()) co_return lsp_failure(lsp::LspError::no_server_for_language(*language));
    capabilities = server->second.capabilities();
  }
  OrderedJson result;
  result["capabilities"] = OrderedJson(capabilities);
  co_return serialized(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_server_projects_impl) {
  auto projects = OrderedJson::array();
  // A path may hold bytes that are not UTF-8, which a JSON string cannot carry.
  for (const auto& root : translator->roots()) projects.push_back(utils::to_valid_utf8(root.string()));
  OrderedJson result;
  result["projects"] = std::move(projects);
  co_return serialized(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_project_files_impl) {
  const auto directory = text_arg(arguments, kProjectKey);
  // The directory comes from the client, so it is checked against the workspace before anything in
  // it is listed.
  if (auto inside = inside_workspace(*translator, directory); !inside) co_return std::unexpected(inside.error());
  const auto limit = u32_arg(arguments, "limit", 100);
  const auto offset = u32_arg(arguments, "offset", 0);
  // The offset goes before the limit; both are plain numbers, so swapping them would still
  // compile.
  co_return serialized(tools::to_json(lsp::handle_project_files(directory, offset, limit)));
}

LARKSPINDLE_LSP_TOOL_BODY(start_server_impl) {
  auto language = text_arg(arguments, "language_id");
  // There is no failure branch: whatever the handler answers is serialized as it stands, as in the
  // two tools below.
  auto answer = co_await lsp::handle_start_server(*translator, std::move(language));
  co_return serialized(tools::to_json(answer));
}

LARKSPINDLE_LSP_TOOL_BODY(stop_server_impl) {
  auto language = text_arg(arguments, "language_id");
  auto answer = co_await lsp::handle_stop_server(*translator, std::move(language));
  co_return serialized(tools::to_json(answer));
}

LARKSPINDLE_LSP_TOOL_BODY(restart_server_impl) {
  auto language = text_arg(arguments, "language_id");
  auto answer = co_await lsp::handle_restart_server(*translator, std::move(language));
  co_return serialized(tools::to_json(answer));
}

}  // namespace larkspindle::mcp::lsp_tools
