// Dead code: functions and classes of the index that no call, inheritance, implementation, use or
// reference points at, less the functions that look like entry points.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/analysis/findings.hpp"
#include "core/analysis/target.hpp"
#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

// One function or class row as the detector sees it.
struct EntityInfo {
  std::string id;         // hyphenated UUID text, as stored
  std::string name;       // e.g. "Server::main"
  std::string file_path;  // as stored at indexing
  std::uint32_t start_line = 0;
  std::string language;    // as stored, e.g. "python"
  bool is_public = false;  // the stored access modifiers say public (or begin with "pub")
};

struct UnusedEntity {
  std::string name;
  std::string file_path;
  std::string language;
  std::string entity_type;  // "function" or "class"
  std::string reason;       // why it counts as unused
  double confidence = 0.0;  // 0.5 when public, else 0.9
  std::uint32_t line_number = 0;
};

struct DeadCodeReport {
  std::vector<UnusedEntity> unused_functions;
  std::vector<UnusedEntity> unused_classes;
  std::vector<UnusedEntity> unused_files;  // no detection step fills it yet
  std::vector<std::string> recommendations;
  AnalysisSummary summary;

  void generate_recommendations();
};

// The working state of one run.
class DeadCodeDetector {
 public:
  explicit DeadCodeDetector(db::ConnectionPool pool) : db_(std::move(pool)) {}

  // Reads the function and class rows (not those of graphql, html, css or sql).
  Result<void> load_entities();
  // Marks the targets of calls, inherits, implements, uses and references edges as referenced.
  Result<void> build_relationship_graphs();
  // The path rule reads the stored path below `target` (the whole path outside it).
  void identify_entry_points(const AnalysisTarget& target);
  std::vector<UnusedEntity> find_unused_functions() const;
  std::vector<UnusedEntity> find_unused_classes() const;

  const std::vector<EntityInfo>& functions() const { return functions_; }
  const std::vector<EntityInfo>& classes() const { return classes_; }

 private:
  std::vector<EntityInfo> functions_;
  std::vector<EntityInfo> classes_;
  db::ConnectionPool db_;
  std::unordered_set<std::string> entry_points_;
  std::unordered_set<std::string> referenced_;
};

// Whether a function counts as used whatever refers to it; `path_for_rules` is its file path as
// the path rule reads it (AnalysisTarget::path_below).
bool is_entry_point(const EntityInfo& function, std::string_view path_for_rules);

// The finding of one unused entity.
AnalysisFinding dead_code_finding(const UnusedEntity& entity);

}  // namespace larkspindle::analysis
