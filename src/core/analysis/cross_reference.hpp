// Cross-reference: every stored relationship with the names of both ends, and per entity how often
// it is used and what it uses. An entity is known by its usage key, "{path}::{name}:: {type}", so
// two entities of one name and type in one file share an entry.
//
// The index stores every edge beside its reverse (calls with called_by, has_method with
// method_of, ...). Only the forward kinds that say "the source uses the target" count as uses;
// otherwise every entity with an edge would be "used" by its own reverse row.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

// The relationship type folded into what a consumer of the report asks about.
enum class ReferenceKind : std::uint8_t { Call, Inheritance, Implementation, Usage, Reference, Other };

// One relationship row with both ends named.
struct CrossReference {
  std::string source_name;
  std::string source_type;        // entity type tag, e.g. "function"
  std::string source_path;        // as stored
  std::uint32_t source_line = 0;  // the source entity's start line
  std::string target_name;
  std::string target_type;
  std::string target_path;
  std::uint32_t target_line = 0;
  std::uint32_t line_number = 0;  // the metadata's "line_number", 0 when none
  ReferenceKind reference_kind = ReferenceKind::Other;
  bool counts_as_use = false;  // a forward kind: calls, inherits, implements, uses, references, overrides, related_to
};

// What is known about one entity. The counts and the lists cover only the rows that count as uses.
struct UsageStatistics {
  std::string name;
  std::string entity_type;
  std::string file_path;
  std::uint32_t start_line = 0;                  // from the row that made the entry
  std::vector<std::string> incoming_references;  // "{path}:: {name}" of each user, in reference order
  std::vector<std::string> outgoing_references;  // "{path}:: {name}" of each entity used
  std::uint64_t incoming_count = 0;
  std::uint64_t outgoing_count = 0;
};

using UsageMap = std::unordered_map<std::string, UsageStatistics>;
using ReferencesByFile = std::unordered_map<std::string, std::vector<CrossReference>>;

struct CrossReferenceReport {
  std::vector<CrossReference> references;  // every row, in row order
  UsageMap usage_statistics;
  ReferencesByFile references_by_file;  // by source path
  std::vector<UsageStatistics> unused_entities;
  std::vector<UsageStatistics> highly_used;  // most used first, at most 20
  bool highly_used_truncated = false;
  std::vector<std::string> recommendations;
  std::uint64_t total_references = 0;
  std::uint64_t total_entities = 0;
  std::uint64_t analysis_time_ms = 0;

  void generate_recommendations();
};

// "{path}::{name}:: {type}".
std::string usage_key(std::string_view file_path, std::string_view name, std::string_view entity_type);

UsageMap build_usage_statistics(const std::vector<CrossReference>& references);
ReferencesByFile group_by_file(const std::vector<CrossReference>& references);
std::vector<UsageStatistics> find_unused_entities(const UsageMap& usage);
struct Hotspots {
  std::vector<UsageStatistics> entries;
  bool truncated = false;
};
Hotspots find_highly_used(const UsageMap& usage);

class CrossReferenceAnalyzer {
 public:
  explicit CrossReferenceAnalyzer(db::ConnectionPool pool) : pool_(std::move(pool)) {}

  Result<CrossReferenceReport> analyze() const;
  // Every relationship whose two ends are stored, in the database's row order.
  Result<std::vector<CrossReference>> build_references() const;

 private:
  db::ConnectionPool pool_;
};

}  // namespace larkspindle::analysis
