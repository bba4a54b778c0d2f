// What the architecture tools report, as records in the tool form (codec/codec.hpp): where a server
// was found, what it lacks, which languages a project holds and how an install went. Each is
// written with its `fields()` in order, an absent optional as null, and owns nothing it was made
// from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lsp/architecture/architecture.hpp"
#include "lsp/codec/codec.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/resolver.hpp"

namespace larkspindle::lsp::tools {

using codec::field;

struct LspSourceInfo {
  LspSource::Kind source_type = LspSource::Kind::SystemWide;  // written "user_config", "installed", ...
  std::string path;                                           // invalid UTF-8 replaced by U+FFFD
  std::optional<std::vector<std::string>> args;               // user configuration only

  static LspSourceInfo from(const LspSource& source);
  static constexpr auto fields() {
    return std::tuple{field("source_type", &LspSourceInfo::source_type), field("path", &LspSourceInfo::path),
                      field("args", &LspSourceInfo::args)};
  }
};

struct PrerequisiteInfo {
  std::string name;                  // "Node.js"
  std::string install_instructions;  // one line

  static PrerequisiteInfo from(const Prerequisite& prerequisite);
  static constexpr auto fields() {
    return std::tuple{field("name", &PrerequisiteInfo::name),
                      field("install_instructions", &PrerequisiteInfo::install_instructions)};
  }
};

// not_starting: found, but it failed its version probe (a toolchain shim where the server is missing).
enum class ServerStatusKind : std::uint8_t { available, needs_install, missing_prerequisites, not_starting };

struct ServerStatusInfo {
  std::string server_id;
  ServerStatusKind status = ServerStatusKind::available;
  std::optional<LspSourceInfo> source;                                 // when found
  std::optional<std::vector<PrerequisiteInfo>> missing_prerequisites;  // when examined
  static constexpr auto fields() {
    return std::tuple{field("server_id", &ServerStatusInfo::server_id), field("status", &ServerStatusInfo::status),
                      field("source", &ServerStatusInfo::source),
                      field("missing_prerequisites", &ServerStatusInfo::missing_prerequisites)};
  }
};

struct DetectedLanguageInfo {
  std::string language_id;
  float confidence = 0;  // written as the shortest decimal that reads back as this float
  std::vector<std::string> indicator_files;
  std::vector<std::string> suggested_servers;

  static DetectedLanguageInfo from(const DetectedLanguage& language);
  static constexpr auto fields() {
    return std::tuple{field("language_id", &DetectedLanguageInfo::language_id),
                      field("confidence", &DetectedLanguageInfo::confidence),
                      field("indicator_files", &DetectedLanguageInfo::indicator_files),
                      field("suggested_servers", &DetectedLanguageInfo::suggested_servers)};
  }
};

struct ResolvedServer {
  std::string server_id;
  LspSourceInfo source;
  static constexpr auto fields() {
    return std::tuple{field("server_id", &ResolvedServer::server_id), field("source", &ResolvedServer::source)};
  }
};

struct ServerNeedsInstall {
  std::string server_id;
  std::vector<PrerequisiteInfo> satisfied_prerequisites;
  std::vector<PrerequisiteInfo> missing_prerequisites;

  static ServerNeedsInstall from(const ServerPrerequisites& server);
  static constexpr auto fields() {
    return std::tuple{field("server_id", &ServerNeedsInstall::server_id),
                      field("satisfied_prerequisites", &ServerNeedsInstall::satisfied_prerequisites),
                      field("missing_prerequisites", &ServerNeedsInstall::missing_prerequisites)};
  }
};

struct ServerMissingPrerequisites {
  std::string server_id;
  std::vector<PrerequisiteInfo> missing_prerequisites;
  static constexpr auto fields() {
    return std::tuple{field("server_id", &ServerMissingPrerequisites::server_id),
                      field("missing_prerequisites", &ServerMissingPrerequisites::missing_prerequisites)};
  }
};

// A server found where it resolves but not starting there, and the first line it printed.
struct ServerNotStarting {
  std::string server_id;
  LspSourceInfo source;
  std::string error;
  static constexpr auto fields() {
    return std::tuple{field("server_id", &ServerNotStarting::server_id), field("source", &ServerNotStarting::source),
                      field("error", &ServerNotStarting::error)};
  }
};

struct ServerInstallResult {
  std::string server_id;
  bool success = false;
  std::optional<std::string> error;  // the failure's outermost message
  static constexpr auto fields() {
    return std::tuple{field("server_id", &ServerInstallResult::server_id),
                      field("success", &ServerInstallResult::success), field("error", &ServerInstallResult::error)};
  }
};

// The four lists of a project analysis, each in its source's order.
struct ArchitectureLists {
  std::vector<DetectedLanguageInfo> languages;
  std::vector<ResolvedServer> resolved_servers;
  std::vector<ServerNeedsInstall> needs_install;
  std::vector<ServerMissingPrerequisites> missing_prerequisites;

  static ArchitectureLists from(const LspArchitectureResult& result);
};

std::string_view status_kind_name(ServerStatusKind kind);  // "available", ...

// A 32-bit float as the JSON number of its shortest round-trip decimal (0.8f is 0.8); null when
// it is not finite.
OrderedJson float_json(float value);

}  // namespace larkspindle::lsp::tools

namespace larkspindle::lsp::codec {

template <>
struct Value<ToolForm, float> {
  static ToolForm::Out write(float value) { return tools::float_json(value); }
};

template <>
struct Value<ToolForm, LspSource::Kind> {
  static ToolForm::Out write(LspSource::Kind kind) { return source_kind_name(kind); }
};

template <>
struct Value<ToolForm, tools::ServerStatusKind> {
  static ToolForm::Out write(tools::ServerStatusKind kind) { return tools::status_kind_name(kind); }
};

}  // namespace larkspindle::lsp::codec
