#include "lsp/architecture/architecture.hpp"

#include <glob.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;

const log::Logger logger{"larkspindle_lsp::architecture"};

struct DetectionRow {
  std::string_view language_id;
  std::vector<std::string_view> markers;  // holding "*": a glob in the root
  std::vector<std::string_view> extensions;
  std::string_view server_id;
};

const std::vector<DetectionRow>& detection_table() {
  static const std::vector<DetectionRow> rows{
      {"rust", {"Cargo.toml", "Cargo.lock", "rust-toolchain.toml"}, {"rs"}, "rust-analyzer"},
      {"typescript",
       {"package.json", "tsconfig.json", "tsconfig.*.json"},
       {"ts", "tsx", "js", "jsx", "mjs", "cjs"},
       "typescript-language-server"},
      {"python",
       {"pyproject.toml", "requirements.txt", "setup.py", "Pipfile", "poetry.lock"},
       {"py", "pyw", "pyi"},
       "pyright"},
      {"go", {"go.mod", "go.sum"}, {"go"}, "gopls"},
      {"java", {"pom.xml", "build.gradle", ".classpath", "gradlew"}, {"java"}, "jdtls"},
      {"kotlin", {"build.gradle.kts", "*.kt"}, {"kt", "kts"}, "kotlin-language-server"},
      {"scala", {"build.sbt", "*.scala"}, {"scala", "sc"}, "metals"},
      {"csharp", {"*.csproj", "*.sln", ".csproj"}, {"cs"}, "csharp-ls"},
      {"fsharp", {"*.fsproj", "*.sln"}, {"fs", "fsx"}, "fsautocomplete"},
      {"dart", {"pubspec.yaml", "pubspec.lock"}, {"dart"}, "dart-ls"},
      {"swift", {"Package.swift", "*.xcodeproj"}, {"swift"}, "sourcekit-lsp"},
      {"cpp",
       {"CMakeLists.txt", "Makefile", "compile_commands.json", ".clangd"},
       {"c", "cpp", "cc", "cxx", "h", "hpp", "cu", "cuh"},
       "clangd"},
      {"ruby", {"Gemfile", "*.gemspec", "Rakefile"}, {"rb", "erb"}, "ruby-lsp"},
      {"php", {"composer.json", "composer.lock"}, {"php"}, "phpactor"},
      {"vue", {"vite.config.ts", "nuxt.config.ts", "vue.config.js"}, {"vue"}, "volar"},
      {"svelte", {"svelte.config.js"}, {"svelte"}, "svelte-language-server"},
      {"graphql", {"*.graphql", "*.gql", ".graphqlrc"}, {"graphql", "gql"}, "graphql-language-service"},
      {"solidity", {"hardhat.config.js", "foundry.toml", "remappings.txt"}, {"sol"}, "nomicfoundation-solc"},
  };
  return rows;
}

// The glob's special characters in the root are matched literally.
std::string escape_glob(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The first match of the pattern in the root whose metadata can be read.
std::optional<fs::path> first_glob_match(const fs::path& root, std::string_view marker) {
  const auto pattern = escape_glob(root.string()) + "/" + std::string(marker);
  glob_t matches{};
  std::optional<fs::path> found;
  if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc && !found; ++i) {
      std::error_code ec;
      const fs::path path(matches.gl_pathv[i]);
      (void)fs::status(path, ec);
      if (!ec) found = path;
    }
  }
  ::globfree(&matches);
  return found;
}

}  // namespace

std::map<std::string, std::size_t> count_extensions(const fs::path& root) {
  std::map<std::string, std::size_t> counts;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return counts;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const auto depth = it.depth() + 1;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status) && depth >= 3) it.disable_recursion_pending();
    if (!fs::is_regular_file(status)) continue;
    const auto name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const auto extension = std::string_view(name).substr(dot + 1);
    if (!utils::is_valid_utf8(extension)) continue;
    ++counts[utils::to_lower_unicode(extension)];
  }
  return counts;
}

std::vector<DetectedLanguage> LspArchitectureManager::detect_languages(const fs::path& root) {
  const auto counts = count_extensions(root);
  std::vector<DetectedLanguage> detected;
  for (const auto& row : detection_table()) {
    DetectedLanguage language{std::string(row.language_id), 0, {}, {std::string(row.server_id)}};
    double score = 0;
    for (const auto marker : row.markers) {
      std::error_code ec;
      if (auto path = root / marker; fs::exists(path, ec)) {
        language.indicator_files.push_back(std::move(path));
        score += 0.5;
      } else if (marker.find('*') != std::string_view::npos) {
        if (auto match = first_glob_match(root, marker)) {
          language.indicator_files.push_back(std::move(*match));
          score += 0.5;
        }
      }
    }
    std::size_t files = 0;
    for (const auto extension : row.extensions)
      if (const auto it = counts.find(utils::to_lower_unicode(extension)); it != counts.end()) files += it->second;
    if (files > 0) score += 0.3;
    if (score > 0) {
      language.confidence = static_cast<float>(std::min(score, 1.0));
      detected.push_back(std::move(language));
    }
  }
  std::ranges::stable_sort(detected, std::greater<>{}, &DetectedLanguage::confidence);
  return detected;
}

LspArchitectureResult LspArchitectureManager::analyze_project(const fs::path& root) {
  logger()->trace("Analyzing project: {}", root.string());
  LspArchitectureResult result;
  result.detected_languages = detect_languages(root);
  for (const auto& language : result.detected_languages) {
    for (const auto& server_id : language.suggested_servers) {
      std::optional<ResolutionResult> resolution;
      if (const auto it = resolution_cache_.find(server_id); it != resolution_cache_.end()) {
        logger()->trace("Using cached resolution for {}", server_id);
        resolution = it->second;
      } else if ((resolution = resolver_.resolve(server_id))) {
        resolution_cache_.emplace(server_id, *resolution);
      }
      if (resolution) {
        result.resolved_servers.push_back({server_id, std::move(resolution->source), std::move(resolution->config)});
        continue;
      }
      auto prerequisites = check_prerequisites(server_id);
      auto& list = prerequisites.missing.empty() ? result.needs_install : result.missing_prerequisites;
      list.push_back({server_id, std::move(prerequisites)});
    }
  }
  return result;
}

}  // namespace larkspindle::lsp
