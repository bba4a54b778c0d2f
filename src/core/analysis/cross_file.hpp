// The cross-file analysis: which files depend on which (import statements found in the file texts,
// and the stored calls and uses edges into functions and classes of other files), the clusters those
// dependencies connect, the architectural layer of every file, dependency cycles, dependencies
// against the layer order, and the recommendations drawn from them. Nothing here reads the file
// system: the run hands in the file texts.
//
// In three parts: cross_file_imports.cpp (the import statements of each language, their
// resolution and a file's language), cross_file_references.cpp (the edges into other files'
// functions and classes) and cross_file.cpp (the report that joins them).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/findings.hpp"
#include "core/analysis/target.hpp"
#include "core/database/reads.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::analysis {

// One architectural layer: a path matches it when one of `path_patterns` occurs in the lower-cased
// path, or one of `name_patterns` in the lower-cased file name. All entries are lower case.
struct LayerPattern {
  std::string name;                        // "presentation", "api", ...
  std::vector<std::string> path_patterns;  // "/view/", "/ui/", ...
  std::vector<std::string> name_patterns;  // "template", "component", ...
};

// The eight layers, in the order that decides ties.
std::vector<LayerPattern> default_layer_patterns();

// One file depending on another.
struct FileDependency {
  std::string source_file;      // always a key of the file texts given to analyze
  std::string target_file;      // a key too for imports; an entity's stored path for references
  std::string dependency_type;  // the import category ("import", "include", "use", "mod") or "entity_reference"
  // An import: its trimmed text ("./utils"). References: one "{kind}:{name}" per use ("function:parse").
  std::vector<std::string> imported_items;
  // Import: line_number, import_statement, language. Reference: reference_type, entity_name,
  // detected_in_content (those of its first use).
  nlohmann::json metadata = nlohmann::json::object();
  double strength = 0.0;  // 0.5..0.8 for imports, 0.3..1.0 for references
};

// Files connected by dependencies.
struct FileCluster {
  std::uint64_t id = 0;                                // 0 for the first cluster made, then 1, 2, ...
  std::vector<std::string> files;                      // in the order the search reached them
  std::vector<std::string> characteristics;            // "Common directory: src/", "Same language: py", "Test files"
  nlohmann::json metadata = nlohmann::json::object();  // file_count, total_lines
  double cohesion = 0.0;                               // 0..1
  double coupling = 0.0;                               // 0..1
};

// One problem of the cross-file analysis, before it becomes an AnalysisFinding.
struct Finding {
  std::string title;
  std::string file_path;
  std::string entity_name;  // a file path, or "circular_dependency"
  std::string entity_type;  // "file" or "dependency"
  std::optional<std::string> description;
  std::optional<std::string> suggestion;
  std::uint32_t line_number = 1;
  Severity severity = Severity::Info;
};

struct CrossFileReport {
  std::vector<FileDependency> dependencies;  // the import dependencies, then the entity references
  std::vector<FileCluster> clusters;
  std::vector<std::pair<std::string, std::string>> circular_dependencies;  // (from, to), sorted, distinct
  std::vector<std::string> recommendations;
  std::map<std::string, std::vector<std::string>> layers;  // layer name -> its files; no empty list
  std::uint64_t circular_dependency_count = 0;
  std::uint64_t total_files = 0;     // the number of file texts given
  std::uint64_t total_entities = 0;  // functions plus classes given

  // The circular dependencies (high), then the files that are the source of more than 10
  // dependencies (medium).
  std::vector<Finding> to_findings() const;
};

class CrossFileAnalyzer {
 public:
  // The built-in tables; layers are judged on the stored path itself.
  CrossFileAnalyzer();
  // Layers are judged on the part of a path below the target's folder, and imports also resolve
  // against that folder.
  explicit CrossFileAnalyzer(std::shared_ptr<const AnalysisTarget> target);

  // The layer of a path, "other" when none matches.
  std::string classify_file_layer(std::string_view path) const;
  // The language of a file from its path, else its first line's shebang, else its first line
  // that is neither empty nor a "#" line.
  std::optional<std::string> detect_file_language(std::string_view path, std::string_view content) const;

  // `edges`: the stored calls and uses edges between files, whose function and class targets are
  // the references (what the index resolved, so that a reference is a call that exists).
  CrossFileReport analyze(const std::vector<model::Function>& functions, const std::vector<model::Class>& classes,
                          const std::vector<db::CrossFileEdge>& edges, const FileContents& file_contents) const;

 private:
  // The path as the layer rules see it.
  std::string layer_path(const std::string& path) const;
  std::optional<std::string> resolve_import(std::string_view import_text, const std::string& file_path,
                                            std::string_view language, const FileContents& file_contents) const;
  void add_import_dependencies(const std::string& path, const std::string& text, const FileContents& file_contents,
                               std::vector<FileDependency>& out) const;
  void add_layers(const FileContents& file_contents, CrossFileReport& report) const;
  std::size_t count_layer_violations(const std::vector<FileDependency>& dependencies) const;

  std::vector<LayerPattern> layer_patterns_;
  std::shared_ptr<const AnalysisTarget> target_;
};

// The (from, to) edges that close a cycle, found depth first over the dependencies in list order;
// sorted and without repeats.
std::vector<std::pair<std::string, std::string>> detect_circular_dependencies(
    const std::vector<FileDependency>& dependencies);

}  // namespace larkspindle::analysis
