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

  // Whether `dir` holds a marker: a name that exists there (links followed), or a glob, appended to
  // the folder's text with one "/", that expands to anything, an unreadable folder included. The
  // folder's text is not escaped; an invalid glob is passed over. Never an error.
  bool is_applicable(const std::filesystem::path& dir) const;
  // Whether `dir` or a folder below it holds a marker, looking `depth` levels deep: 0 looks nowhere,
  // 1 at `dir` alone. Links to folders are not followed; no folder is skipped by name.
  bool find_any_marker_recursive(const std::filesystem::path& dir, std::uint64_t depth) const;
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

  // The built-in servers for "rust", "python" and "typescript".
  static LspServerConfig rust_analyzer();
  static LspServerConfig pyright();
  static LspServerConfig typescript();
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
  // Where explicit_config reads: the path, and whether the user named it (LARKSPINDLE_LSP_CONFIG)
  // rather than the working folder holding it.
  struct ExplicitPath {
    std::filesystem::path path;
    bool user_named = false;
  };
  static std::optional<ExplicitPath> explicit_path();
  // The built-in configuration: root ".", depth 3, UTF-16, the three preset servers.
  static Config default_config();
};

// The answer to a server's "workspace/configuration" request: one value per item, the value at
// the item's dotted `section` inside `configuration` (the whole value without a section), null
// where there is none. Params without an `items` array give an empty array.
nlohmann::json configuration_answer(const std::optional<nlohmann::json>& configuration,
                                    const std::optional<nlohmann::json>& params);

}  // namespace larkspindle::lsp
