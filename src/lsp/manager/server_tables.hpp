// Compiled-in facts about the catalogue servers that the catalogue records do not carry (language
// id, file extensions, project markers), the platform this build installs for, the install root and
// the substitution of a server's install folder into its settings.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/config/config.hpp"

namespace larkspindle::lsp {

// The catalogue servers, each once, in catalogue order (the order of every scan over them), with
// the place each takes in the architecture status report, which lists them by ecosystem. A new
// server takes the next free place; the build checks that the places are 0 .. N-1, each once.
struct CatalogueServer {
  std::string_view id;
  std::size_t status_place;
};
inline constexpr auto kCatalogueServers = std::to_array<CatalogueServer>({
    {"rust-analyzer", 0},
    {"clangd", 7},
    {"gopls", 3},
    {"typescript-language-server", 1},
    {"volar", 11},
    {"svelte-language-server", 12},
    {"html-languageserver", 9},
    {"graphql-language-service", 10},
    {"pyright", 2},
    {"sql-language-server", 15},
    {"jdtls", 4},
    {"kotlin-language-server", 5},
    {"metals", 19},
    {"csharp-ls", 6},
    {"fsautocomplete", 16},
    {"sourcekit-lsp", 17},
    {"dart-ls", 18},
    {"ruby-lsp", 13},
    {"bash-language-server", 8},
    {"nomicfoundation-solc", 20},
    {"phpactor", 14},
});
inline constexpr std::size_t kCatalogueServerCount = kCatalogueServers.size();

namespace detail {
consteval std::array<std::string_view, kCatalogueServerCount> catalogue_ids(bool in_status_order) {
  std::array<std::string_view, kCatalogueServerCount> ids{};
  for (std::size_t i = 0; i < kCatalogueServerCount; ++i) {
    const auto& server = kCatalogueServers[i];
    const std::size_t place = in_status_order ? server.status_place : i;
    // A place out of range or taken twice stops the build here.
    if (place >= kCatalogueServerCount || !ids[place].empty()) throw "status places must be 0 .. N-1, each once";
    ids[place] = server.id;
  }
  return ids;
}
}  // namespace detail

// The ids in catalogue order: the whitelist of every lookup by id.
inline constexpr auto kCatalogueServerIds = detail::catalogue_ids(false);
// The ids in the order the architecture status reports them.
inline constexpr auto kStatusServerIds = detail::catalogue_ids(true);
bool is_catalogue_server(std::string_view server_id);

// The argument that makes the server's executable print its version and end, for the servers whose
// executable has one; the others (the servers built on the Node language-server library, which
// refuse to start without a connection option, and those not known to have one) have none.
std::optional<std::string_view> version_argument(std::string_view server_id);

// The placeholder for a server's install folder in its arguments, environment and options.
inline constexpr std::string_view kServerDirPlaceholder = "{server_dir}";

// The platform values that fill a download's name.
struct PlatformNames {
  std::string_view name;      // names the mirror's folder and manifest
  std::string_view platform;  // {platform}
  std::string_view arch;      // {arch}
  std::string_view os;        // {os}
};
inline constexpr PlatformNames kPlatform{"linux-x86_64", "linux", "x86_64", "unknown-linux-gnu"};

namespace generated_registry {
std::optional<std::string_view> language_id(std::string_view server_id);
std::optional<std::vector<std::string>> extensions(std::string_view server_id);
std::optional<ServerHeuristics> heuristics(std::string_view server_id);
}  // namespace generated_registry

// Every "{server_dir}" in the text replaced by `server_dir`.
std::string replace_server_dir(std::string_view text, std::string_view server_dir);
// A copy of the value with every string passed through replace_server_dir; keys stay as they are.
nlohmann::json substitute_server_dir(const nlohmann::json& value, std::string_view server_dir);
// Whether any string of the value holds the placeholder.
bool holds_server_dir(const nlohmann::json& value);

// Whether the path names an entry (links followed); a file-system error reads as no.
bool path_exists(const std::filesystem::path& path);

// The user's home folder: $HOME, else the password database; none when neither knows it.
std::optional<std::filesystem::path> home_dir();
// <cache>/larkspindle/lsp-servers, with <cache> $XDG_CACHE_HOME (absolute), else ~/.cache, else the
// temporary folder. Creates nothing.
std::filesystem::path install_root();

}  // namespace larkspindle::lsp
