#include "lsp/bridge/config_sources.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>

#include "core/log.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp {
namespace {

const log::Logger logger{"larkspindle_lsp::bridge::config"};

}  // namespace

Config from_installed_servers(const LspResolver& resolver) {
  Config config;
  std::vector<ServerCheck> looked_for;
  for (const auto id : kCatalogueServerIds) {
    auto found = resolver.resolve(id);
    looked_for.push_back({std::string(id), found ? std::optional(found->source) : std::nullopt, {}});
    if (found) config.lsp_servers.push_back(std::move(found->config));
  }
  warn_not_found(looked_for);
  if (config.lsp_servers.empty()) {
    logger()->info("No language servers installed; LSP tools will report none available");
    return config;
  }
  std::vector<std::string_view> languages;
  for (const auto& server : config.lsp_servers) languages.push_back(server.language_id);
  logger()->info("Language servers available: {}", fmt::join(languages, ", "));
  return config;
}

Config from_installed_servers() {
  std::optional<LspResolver> resolver;
  try {
    resolver.emplace();
  } catch (const std::exception&) {
    logger()->warn("LSP resolver unavailable; falling back to the built-in server set");
    return Config::default_config();
  }
  return from_installed_servers(*resolver);
}

LspResult<Config> startup_config() {
  if (auto explicit_file = Config::explicit_config()) return std::move(*explicit_file);
  return from_installed_servers();
}

}  // namespace larkspindle::lsp
