// The reference side of the cross-file analysis: where a file's entities call the functions or
// name the classes of another file, as the index's stored edges say. The index resolved each name
// (parser/relations/symbol_table.hpp), so a dependency here is a call or use that exists, never a
// file that merely defines a name the text writes.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/analysis/cross_file.hpp"
#include "core/analysis/cross_file_parts.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::analysis {

namespace {

struct EntityUse {
  std::string_view kind;  // "function" or "class"
  std::string_view name;
  std::string_view file_path;
};

// What an edge's target is as a reference: a function, a class, or neither (none).
std::string_view reference_kind(std::string_view type) {
  if (type == "function" || type == "macro") return "function";
  if (utils::is_one_of(type, {"class", "struct", "interface", "trait", "enum", "protocol", "union"})) return "class";
  return {};
}

void add_references_of_file(const std::string& path, const std::vector<EntityUse>& uses,
                            std::vector<FileDependency>& out) {
  std::unordered_map<std::string_view, std::size_t> by_target;
  for (const EntityUse& use : uses) {
    if (use.file_path == path) continue;
    std::string item = fmt::format("{}:{}", use.kind, use.name);
    if (const auto it = by_target.find(use.file_path); it != by_target.end()) {
      FileDependency& dependency = out[it->second];
      dependency.imported_items.push_back(std::move(item));
      dependency.strength = std::min(dependency.strength + 0.1, 1.0);
      continue;
    }
    FileDependency dependency;
    dependency.source_file = path;
    dependency.target_file = std::string(use.file_path);
    dependency.dependency_type = "entity_reference";
    dependency.imported_items.push_back(std::move(item));
    dependency.metadata = {{"reference_type", use.kind}, {"entity_name", use.name}, {"detected_in_content", true}};
    dependency.strength = 0.3;
    out.push_back(std::move(dependency));
    by_target.emplace(use.file_path, out.size() - 1);
  }
}

}  // namespace

void cross_file_parts::add_reference_dependencies(const std::vector<db::CrossFileEdge>& edges,
                                                  const FileContents& file_contents, std::vector<FileDependency>& out) {
  std::unordered_map<std::string_view, std::vector<const db::CrossFileEdge*>> by_source;
  for (const db::CrossFileEdge& edge : edges)
    if (!reference_kind(edge.target_type).empty()) by_source[edge.source_file].push_back(&edge);
  for (const auto& [path, text] : file_contents) {
    const auto found = by_source.find(path);
    if (found == by_source.end()) continue;
    std::vector<EntityUse> uses;
    for (const std::string_view kind : {"function", "class"}) {
      std::unordered_set<std::string_view> classes_used;
      for (const db::CrossFileEdge* edge : found->second)
        if (reference_kind(edge->target_type) == kind &&
            (kind == "function" || classes_used.insert(edge->target_name).second))
          uses.push_back({kind, edge->target_name, edge->target_file});
    }
    add_references_of_file(path, uses, out);
  }
}

}  // namespace larkspindle::analysis
