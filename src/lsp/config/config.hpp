// The language-server configuration: which servers exist, how each is started, which files and
// projects it serves and how long the client waits for it. Loaded from a TOML file the user writes
// ("larkspindle-lsp.toml" or the file named by LARKSPINDLE_LSP_CONFIG); never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lsp/error.hpp"

namespace larkspindle::lsp {

enum class PositionEncoding : std::uint8_t { utf16, utf8 };

struct ServerHeuristics {
  std::vector<std::string> markers;  // names ("Cargo.toml") or globs ("*.csproj")
  std::uint64_t max_depth = 3;
};

struct ServerSettings {
  std::uint64_t timeout_seconds = 30;  // per request
  std::uint32_t rate_limit_per_minute = 120;
};

struct LspServerConfig {
  std::string language_id;                           // e.g. "python"
  std::string command;                               // program, searched on PATH unless a path
  std::vector<std::string> args;                     // in order
  std::map<std::string, std::string> env;            // added to the inherited environment
  std::optional<std::filesystem::path> working_dir;  // the process's folder; else the workspace root
  std::vector<std::string> extensions;               // without the dot: "rs", "tsx"
  std::optional<ServerHeuristics> heuristics;        // none: applies to every root
  std::optional<nlohmann::json> initialization_options;
  ServerSettings settings;
  std::optional<nlohmann::json> configuration;  // answers the server's workspace/configuration
};

struct WorkspaceConfig {
  std::vector<std::filesystem::path> roots{"."};
  PositionEncoding position_encoding = PositionEncoding::utf16;
  std::uint64_t heuristics_max_depth = 3;
};

struct Config {
  WorkspaceConfig workspace;
  std::vector<LspServerConfig> lsp_servers;

  // Reads, parses and checks one file; every failure is LspError::Config.
  static LspResult<Config> load_from(const std::filesystem::path& path);
  // The file named by LARKSPINDLE_LSP_CONFIG, else "larkspindle-lsp.toml" in the working folder;
  // nothing when neither applies. A failed explicit file is returned as such, never passed over.
  static std::optional<LspResult<Config>> explicit_config();
};

// The answer to a server's "workspace/configuration" request: one value per item, the value at
// the item's dotted `section` inside `configuration` (the whole value without a section), null
// where there is none. Params without an `items` array give an empty array.
nlohmann::json configuration_answer(const std::optional<nlohmann::json>& configuration,
                                    const std::optional<nlohmann::json>& params);

}  // namespace larkspindle::lsp
