// The language-server half of MCP start-up: the configuration, the servers started before the
// first request is read, and the managers the architecture and install tools use.
#include "core/log.hpp"
#include "lsp/bridge/config_sources.hpp"
#include "lsp/manager/resolver.hpp"
#include "lsp/manager/server_tables.hpp"
#include "mcp/unified_server/server.hpp"

namespace larkspindle::mcp {
namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::unified_server"};

}  // namespace

Result<std::shared_ptr<lsp::Translator>> build_translator() {
  auto config = lsp::startup_config();
  if (!config) return std::unexpected(Error::generic(config.error().message()));
  auto translator = std::make_shared<lsp::Translator>(std::move(*config));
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
