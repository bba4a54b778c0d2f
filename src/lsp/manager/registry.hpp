// The catalogue of language servers the program knows without any configuration: where each is
// installed from, where its executable lies in its install folder, what it needs and how it is
// started; and the named packs of servers. Read strictly from a document compiled in.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lsp/error.hpp"

namespace larkspindle::lsp::registry {

// Declaration order is the order of the names in the reader's "expected one of" text.
enum class SourceType : std::uint8_t {
  GithubRelease,
  Npm,
  Pip,
  GoInstall,
  DotnetTool,
  Gem,
  Coursier,
  Download,
  System
};

std::string_view source_type_name(SourceType type);  // "github-release", ...

struct SourceInfo {
  SourceType type = SourceType::System;
  std::optional<std::string> repo;           // owner/name
  std::optional<std::string> asset_pattern;  // may hold {arch} {os} {platform} {version}
  std::optional<std::string> package;
  std::optional<std::string> version;
  std::optional<std::string> url;
  std::optional<std::string> expected_sha256;
};

struct ServerInfo {
  std::string id;
  std::string name;
  std::vector<std::string> languages;
  SourceInfo source;
  std::uint32_t size_mb = 0;
  std::string bin_path;                               // relative to the server's install folder
  std::optional<std::vector<std::string>> requires_;  // absent and empty stay distinct
  std::string license;
  std::vector<std::string> args;           // may hold {server_dir}
  std::map<std::string, std::string> env;  // values may hold {server_dir}
  std::optional<nlohmann::json> initialization_options;
  std::optional<std::uint64_t> timeout_seconds;
};

struct PackInfo {
  std::string name;
  std::string description;
  std::vector<std::string> servers;
  std::uint32_t size_mb = 0;
};

// The compiled-in document (JSON text).
std::string_view embedded_catalogue();

struct ServerRegistry {
  std::unordered_map<std::string, ServerInfo> servers;
  std::unordered_map<std::string, PackInfo> packs;

  // Parses the compiled-in document anew; Config("Failed to parse embedded server registry: ...").
  static LspResult<ServerRegistry> load();
};

// Reads a catalogue document; the error text is the reader's, e.g. "missing field `id`".
std::expected<ServerRegistry, std::string> parse_catalogue(std::string_view document);

}  // namespace larkspindle::lsp::registry
