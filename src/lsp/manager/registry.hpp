// The catalogue of language servers the program knows without any configuration: where each is
// installed from, where its executable lies in its install folder, what it needs and how it is
// started; and the named packs of servers. Read strictly from a document compiled in, in the
// catalogue form of codec/codec.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "lsp/codec/codec.hpp"
#include "lsp/error.hpp"

namespace larkspindle::lsp::registry {

using codec::field;
using codec::kMayBeMissing;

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
  static constexpr std::string_view kName = "SourceInfo";
  static constexpr auto fields() {
    return std::tuple{field("type", &SourceInfo::type),
                      field("repo", &SourceInfo::repo),
                      field("asset_pattern", &SourceInfo::asset_pattern),
                      field("package", &SourceInfo::package),
                      field("version", &SourceInfo::version),
                      field("url", &SourceInfo::url),
                      field("expected_sha256", &SourceInfo::expected_sha256)};
  }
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
  static constexpr std::string_view kName = "ServerInfo";
  static constexpr auto fields() {
    return std::tuple{field("id", &ServerInfo::id),
                      field("name", &ServerInfo::name),
                      field("languages", &ServerInfo::languages),
                      field("source", &ServerInfo::source),
                      field("size_mb", &ServerInfo::size_mb),
                      field("bin_path", &ServerInfo::bin_path),
                      field("requires", &ServerInfo::requires_),
                      field("license", &ServerInfo::license),
                      field("args", &ServerInfo::args, kMayBeMissing),
                      field("env", &ServerInfo::env, kMayBeMissing),
                      field("initialization_options", &ServerInfo::initialization_options),
                      field("timeout_seconds", &ServerInfo::timeout_seconds)};
  }
};

struct PackInfo {
  std::string name;
  std::string description;
  std::vector<std::string> servers;
  std::uint32_t size_mb = 0;
  static constexpr std::string_view kName = "PackInfo";
  static constexpr auto fields() {
    return std::tuple{field("name", &PackInfo::name), field("description", &PackInfo::description),
                      field("servers", &PackInfo::servers), field("size_mb", &PackInfo::size_mb)};
  }
};

// The compiled-in document (JSON text).
std::string_view embedded_catalogue();

struct ServerRegistry {
  std::unordered_map<std::string, ServerInfo> servers;
  std::unordered_map<std::string, PackInfo> packs;

  // Parses the compiled-in document anew; Config("Failed to parse embedded server registry: ...").
  static LspResult<ServerRegistry> load();

  static constexpr std::string_view kName = "ServerRegistry";
  static constexpr auto fields() {
    return std::tuple{field("servers", &ServerRegistry::servers), field("packs", &ServerRegistry::packs)};
  }
};

// Reads a catalogue document; the error text is the reader's, e.g. "missing field `id`".
std::expected<ServerRegistry, std::string> parse_catalogue(std::string_view document);

}  // namespace larkspindle::lsp::registry
