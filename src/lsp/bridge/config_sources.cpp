/*
 * Chooses the language-server configuration a session begins with. A file the user named is loaded
 * and used, and its load error becomes the result. Otherwise the resolver is asked for each
 * catalogue id, and the servers it finds make up the list. A file that was found but not named by
 * the user is loaded just to word the held-back note, and its servers do not enter the chosen
 * configuration.
 */
#include "lsp/bridge/config_sources.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>

#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp {
namespace {

const log::Logger logger{"larkspindle_lsp::bridge::config"};

// What a held-back working-folder file asks to run, and how the user trusts it.
std::string held_back_note(const std::filesystem::path& file, const LspResult<Config>& loaded) {
  std::vector<std::string> commands;
  // A file that does not load still gets its note, without the list of commands.
  if (loaded) {
    for (const auto& server : loaded->lsp_servers)
      commands.push_back(fmt::format("`{}` for {}", server.command, server.language_id));
  }
  const std::string shown = utils::to_valid_utf8(file.native());
  return fmt::format(
      "{} in the workspace names language servers to run{}; a file of the repository, not yours, it is not used "
      "until you trust it: set LARKSPINDLE_LSP_CONFIG={} in the environment larkspindle starts with. Until then "
      "the installed language servers serve.",
      shown, commands.empty() ? std::string() : fmt::format(" ({})", fmt::join(commands, ", ")), shown);
}

}  // namespace

Config from_installed_servers(const LspResolver& resolver) {
  Config config;
  std::vector<ServerCheck> looked_for;
  for (const auto id : kCatalogueServerIds) {
    auto found = resolver.resolve(id);
    // The source is recorded before the next line moves the configuration out of `found`. Missing
    // servers are recorded too, with no source.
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
  // Only the construction sits inside the try, so an exception from a later look-up is not
  // mistaken for an unavailable resolver.
  std::optional<LspResolver> resolver;
  try {
    resolver.emplace();
  } catch (const std::exception&) {
    logger()->warn("LSP resolver unavailable; falling back to the built-in server set");
    return Config::default_config();
  }
  return from_installed_servers(*resolver);
}

LspResult<StartupConfig> startup_config() {
  StartupConfig chosen;
  if (const auto file = Config::explicit_path(); file && file->user_named) {
    auto loaded = Config::load_from(file->path);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    chosen.config = std::move(*loaded);
  } else {
    // The path is made absolute so that the setting quoted in the note does not depend on the
    // working folder.
    if (file) chosen.held_back = held_back_note(std::filesystem::absolute(file->path), Config::load_from(file->path));
    chosen.config = from_installed_servers();
  }
  return chosen;
}

}  // namespace larkspindle::lsp
