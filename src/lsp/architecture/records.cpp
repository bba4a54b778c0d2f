#include "lsp/architecture/records.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "core/utils/utf8.hpp"

namespace larkspindle::lsp::tools {

namespace {

std::string path_text(const std::filesystem::path& path) { return utils::to_valid_utf8(path.string()); }

std::vector<PrerequisiteInfo> infos_of(const std::vector<Prerequisite>& prerequisites) {
  std::vector<PrerequisiteInfo> infos;
  infos.reserve(prerequisites.size());
  for (const auto& prerequisite : prerequisites) infos.push_back(PrerequisiteInfo::from(prerequisite));
  return infos;
}

}  // namespace

LspSourceInfo LspSourceInfo::from(const LspSource& source) {
  LspSourceInfo info{source.kind, path_text(source.path), std::nullopt};
  if (source.kind == LspSource::Kind::UserConfig) info.args = source.args;
  return info;
}

PrerequisiteInfo PrerequisiteInfo::from(const Prerequisite& prerequisite) {
  return {prerequisite.name, prerequisite.install_instructions()};
}

DetectedLanguageInfo DetectedLanguageInfo::from(const DetectedLanguage& language) {
  DetectedLanguageInfo info{language.language_id, language.confidence, {}, language.suggested_servers};
  for (const auto& file : language.indicator_files) info.indicator_files.push_back(path_text(file));
  return info;
}

ServerNeedsInstall ServerNeedsInstall::from(const ServerPrerequisites& server) {
  return {server.server_id, infos_of(server.prerequisites.satisfied), infos_of(server.prerequisites.missing)};
}

ArchitectureLists ArchitectureLists::from(const LspArchitectureResult& result) {
  ArchitectureLists lists;
  for (const auto& language : result.detected_languages)
    lists.languages.push_back(DetectedLanguageInfo::from(language));
  for (const auto& server : result.resolved_servers)
    lists.resolved_servers.push_back({server.server_id, LspSourceInfo::from(server.source)});
  for (const auto& server : result.needs_install) lists.needs_install.push_back(ServerNeedsInstall::from(server));
  for (const auto& server : result.missing_prerequisites)
    lists.missing_prerequisites.push_back({server.server_id, infos_of(server.prerequisites.missing)});
  return lists;
}

std::string_view status_kind_name(ServerStatusKind kind) {
  switch (kind) {
    case ServerStatusKind::available:
      return "available";
    case ServerStatusKind::needs_install:
      return "needs_install";
    case ServerStatusKind::missing_prerequisites:
      return "missing_prerequisites";
  }
  return "";
}

OrderedJson float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // fmt writes a float's shortest round-trip form; the double nearest that decimal prints the same.
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

OrderedJson to_json(const LspSourceInfo& info) {
  OrderedJson json;
  json["source_type"] = source_kind_name(info.source_type);
  json["path"] = info.path;
  json["args"] = info.args ? OrderedJson(*info.args) : OrderedJson(nullptr);
  return json;
}

OrderedJson to_json(const std::optional<LspSourceInfo>& info) { return info ? to_json(*info) : OrderedJson(nullptr); }

OrderedJson to_json(const PrerequisiteInfo& info) {
  OrderedJson json;
  json["name"] = info.name;
  json["install_instructions"] = info.install_instructions;
  return json;
}

OrderedJson to_json(const ServerStatusInfo& info) {
  OrderedJson json;
  json["server_id"] = info.server_id;
  json["status"] = status_kind_name(info.status);
  json["source"] = to_json(info.source);
  json["missing_prerequisites"] =
      info.missing_prerequisites ? to_json(*info.missing_prerequisites) : OrderedJson(nullptr);
  return json;
}

OrderedJson to_json(const DetectedLanguageInfo& info) {
  OrderedJson json;
  json["language_id"] = info.language_id;
  json["confidence"] = float_json(info.confidence);
  json["indicator_files"] = info.indicator_files;
  json["suggested_servers"] = info.suggested_servers;
  return json;
}

OrderedJson to_json(const ResolvedServer& info) {
  OrderedJson json;
  json["server_id"] = info.server_id;
  json["source"] = to_json(info.source);
  return json;
}

OrderedJson to_json(const ServerNeedsInstall& info) {
  OrderedJson json;
  json["server_id"] = info.server_id;
  json["satisfied_prerequisites"] = to_json(info.satisfied_prerequisites);
  json["missing_prerequisites"] = to_json(info.missing_prerequisites);
  return json;
}

OrderedJson to_json(const ServerMissingPrerequisites& info) {
  OrderedJson json;
  json["server_id"] = info.server_id;
  json["missing_prerequisites"] = to_json(info.missing_prerequisites);
  return json;
}

OrderedJson to_json(const ServerInstallResult& info) {
  OrderedJson json;
  json["server_id"] = info.server_id;
  json["success"] = info.success;
  json["error"] = info.error ? OrderedJson(*info.error) : OrderedJson(nullptr);
  return json;
}

}  // namespace larkspindle::lsp::tools
