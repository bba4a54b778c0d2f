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
    case ServerStatusKind::not_starting:
      return "not_starting";
  }
  return "";
}

OrderedJson float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // fmt writes a float's shortest round-trip form; the double nearest that decimal prints the same.
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

}  // namespace larkspindle::lsp::tools
