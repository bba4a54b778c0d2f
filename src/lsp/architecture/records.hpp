// What the architecture tools report, as records with a fixed JSON form: where a server was found,
// what it lacks, which languages a project holds and how an install went. Every writer emits the
// members in declaration order, an absent optional as null, and owns nothing it was made from.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/architecture/architecture.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/resolver.hpp"

namespace larkspindle::lsp::tools {

using OrderedJson = nlohmann::ordered_json;

struct LspSourceInfo {
  LspSource::Kind source_type = LspSource::Kind::SystemWide;  // written "user_config", "installed", ...
  std::string path;                                           // invalid UTF-8 replaced by U+FFFD
  std::optional<std::vector<std::string>> args;               // user configuration only

  static LspSourceInfo from(const LspSource& source);
};

struct PrerequisiteInfo {
  std::string name;                  // "Node.js"
  std::string install_instructions;  // one line

  static PrerequisiteInfo from(const Prerequisite& prerequisite);
};

enum class ServerStatusKind : std::uint8_t { available, needs_install, missing_prerequisites };

struct ServerStatusInfo {
  std::string server_id;
  ServerStatusKind status = ServerStatusKind::available;
  std::optional<LspSourceInfo> source;                                 // when found
  std::optional<std::vector<PrerequisiteInfo>> missing_prerequisites;  // when examined
};

struct DetectedLanguageInfo {
  std::string language_id;
  float confidence = 0;  // written as the shortest decimal that reads back as this float
  std::vector<std::string> indicator_files;
  std::vector<std::string> suggested_servers;

  static DetectedLanguageInfo from(const DetectedLanguage& language);
};

struct ResolvedServer {
  std::string server_id;
  LspSourceInfo source;
};

struct ServerNeedsInstall {
  std::string server_id;
  std::vector<PrerequisiteInfo> satisfied_prerequisites;
  std::vector<PrerequisiteInfo> missing_prerequisites;

  static ServerNeedsInstall from(const ServerPrerequisites& server);
};

struct ServerMissingPrerequisites {
  std::string server_id;
  std::vector<PrerequisiteInfo> missing_prerequisites;
};

struct ServerInstallResult {
  std::string server_id;
  bool success = false;
  std::optional<std::string> error;  // the failure's outermost message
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

OrderedJson to_json(const LspSourceInfo& info);
OrderedJson to_json(const std::optional<LspSourceInfo>& info);  // null when absent
OrderedJson to_json(const PrerequisiteInfo& info);
OrderedJson to_json(const ServerStatusInfo& info);
OrderedJson to_json(const DetectedLanguageInfo& info);
OrderedJson to_json(const ResolvedServer& info);
OrderedJson to_json(const ServerNeedsInstall& info);
OrderedJson to_json(const ServerMissingPrerequisites& info);
OrderedJson to_json(const ServerInstallResult& info);

// A JSON array of the records, in order.
template <class T>
OrderedJson to_json(const std::vector<T>& records) {
  auto list = OrderedJson::array();
  for (const auto& record : records) list.push_back(to_json(record));
  return list;
}

// A 32-bit float as the JSON number of its shortest round-trip decimal (0.8f is 0.8); null when
// it is not finite.
OrderedJson float_json(float value);

}  // namespace larkspindle::lsp::tools
