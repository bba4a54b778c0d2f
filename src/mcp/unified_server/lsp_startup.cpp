// The language-server half of MCP start-up: the configuration, the servers started before the
// first request is read, and the managers the architecture and install tools use.
#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/edits/text_edits.hpp"
#include "lsp/bridge/config_sources.hpp"
#include "lsp/manager/resolver.hpp"
#include "lsp/manager/server_tables.hpp"
#include "mcp/unified_server/server.hpp"

namespace larkspindle::mcp {
namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::unified_server"};

// The roots inside `workspace` (relative ones taken from it), as the tools reach nothing outside
// it; a root outside is left out with a warning, and with none left the workspace is the root.
void confine_roots(lsp::WorkspaceConfig& settings, const std::filesystem::path& workspace) {
  std::vector<std::filesystem::path> inside;
  const std::filesystem::path bounds[] = {workspace};
  for (auto& root : settings.roots) {
    if (lsp::ensure_inside(root.is_absolute() ? root : workspace / root, bounds)) {
      inside.push_back(std::move(root));
    } else {
      logger()->warn("The language-server root {} lies outside the workspace {} and is left out: the tools reach "
                     "nothing outside it",
                     utils::to_valid_utf8(root.native()), utils::to_valid_utf8(workspace.native()));
    }
  }
  if (inside.empty()) inside.push_back(workspace);
  settings.roots = std::move(inside);
}

}  // namespace

Result<std::shared_ptr<lsp::Translator>> build_translator() {
  auto startup = lsp::startup_config();
  if (!startup) return std::unexpected(Error::generic(startup.error().message()));
  std::error_code no_workspace;
  const auto workspace = std::filesystem::current_path(no_workspace);
  if (!no_workspace) confine_roots(startup->config.workspace, workspace);
  if (startup->held_back) logger()->warn("{}", *startup->held_back);
  auto translator = std::make_shared<lsp::Translator>(std::move(startup->config));
  translator->hold_back_configuration(std::move(startup->held_back));
  if (auto started = translator->block_on(translator->initialize()); !started) {
    logger()->warn(
        "No language server could be started ({}). Continuing without LSP: core and architecture tools remain "
        "available. Run `lsp_arch_setup` (or `larkspindle lsp setup`) to install the servers this project needs.",
        started.error().message());
  }
  return translator;
}

Result<UnifiedMcpServer> UnifiedMcpServer::with_lsp(std::shared_ptr<CoreModule> core,
                                                    std::shared_ptr<lsp::Translator> translator) {
  auto manager = lsp::LspManager::with_install_dir(lsp::install_root());
  UnifiedMcpServer server(std::move(core));
  // Without an install folder only the installs fail; the server and its other tools still serve.
  if (manager) {
    server.lsp_manager_ = std::make_shared<lsp::LspManager>(std::move(*manager));
  } else {
    logger()->warn("Language servers cannot be installed: {}", manager.error().message());
  }
  server.arch_manager_ = std::make_shared<LockedArchitectureManager>(lsp::LspArchitectureManager(lsp::LspResolver()));
  server.translator_ = std::move(translator);
  return server;
}

}  // namespace larkspindle::mcp
