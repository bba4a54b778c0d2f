// Which languages a project uses (marker files in its root, file extensions near the top of the
// tree) and, per language, whether its server is usable here, installable now or lacks something.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lsp/config/config.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/resolver.hpp"

namespace larkspindle::lsp {

struct DetectedLanguage {
  std::string language_id;
  float confidence = 0;                                // 0.3, 0.5, 0.8 or 1.0
  std::vector<std::filesystem::path> indicator_files;  // the markers found, in marker order
  std::vector<std::string> suggested_servers;
};

struct ResolvedServer {
  std::string server_id;
  LspSource source;
  LspServerConfig config;
};

struct ServerPrerequisites {
  std::string server_id;
  PrerequisitesResult prerequisites;
};

struct LspArchitectureResult {
  std::vector<DetectedLanguage> detected_languages;
  std::vector<ResolvedServer> resolved_servers;
  std::vector<ServerPrerequisites> needs_install;          // nothing missing
  std::vector<ServerPrerequisites> missing_prerequisites;  // at least one missing
};

// Not for two threads at once: the resolution cache has no lock of its own.
class LspArchitectureManager {
 public:
  explicit LspArchitectureManager(LspResolver resolver) : resolver_(std::move(resolver)) {}

  static std::vector<DetectedLanguage> detect_languages(const std::filesystem::path& root);
  LspArchitectureResult analyze_project(const std::filesystem::path& root);

 private:
  LspResolver resolver_;
  // Successful resolutions only, kept for the manager's life; failures are tried again.
  std::map<std::string, ResolutionResult> resolution_cache_;
};

// The lower-cased extension of every regular file down to depth 3 (the root's files are depth 1).
std::map<std::string, std::size_t> count_extensions(const std::filesystem::path& root);

}  // namespace larkspindle::lsp
