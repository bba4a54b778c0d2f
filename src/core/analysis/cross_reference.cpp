/*
 * Loads the stored relationships with both ends named, then derives from them per-entity use
 * counts, a grouping by source file, the entities without incoming uses and the most used ones.
 * `analyze` drives the sequence: the database is read once by `build_references`, and the later
 * steps are plain functions over that list or over the usage map built from it. The
 * recommendations depend on the unused and highly used lists, so they are generated after both are
 * filled.
 */
#include "core/analysis/cross_reference.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/database/guarded.hpp"
#include "core/model/relationship.hpp"

namespace larkspindle::analysis {

namespace {

// The column order is a contract with `build_references`, which reads columns 0 to 9 by position.
// The inner joins drop a relationship if either end has no entity row, and COALESCE turns missing
// metadata or a missing line number into 0, so column 7 is not null.
constexpr std::string_view kReferenceQuery = R"(
            SELECT
                e1.name as source_name, e1.type as source_type, e1.file_path as source_path,
                e2.name as target_name, e2.type as target_type, e2.file_path as target_path, r.relationship_type,
                COALESCE(CAST(json_extract(r.metadata, '$.line_number') AS INTEGER), 0) as line_number,
                e1.start_line as source_line, e2.start_line as target_line
            FROM relationships r
            JOIN entities e1 ON r.source_id = e1.id
            JOIN entities e2 ON r.target_id = e2.id
        )";

// Inclusive: an entity with exactly 10 incoming uses is a hotspot, one with 9 is not.
constexpr std::size_t kHotspotMinimum = 10;
constexpr std::size_t kHotspotsKept = 20;

// Separate from `kind_of`: Overrides and RelatedTo count as uses here although their reference
// kind is Other.
bool counts_as_use(model::RelationshipType type) {
  using enum model::RelationshipType;
  return type == Calls || type == Inherits || type == Implements || type == Uses || type == References ||
         type == Overrides || type == RelatedTo;
}

// Drops the direction: Calls and CalledBy both give Call. The kind alone thus cannot tell whether
// the source uses the target; `counts_as_use` holds that.
ReferenceKind kind_of(model::RelationshipType type) {
  using enum model::RelationshipType;
  switch (type) {
    case Calls:
    case CalledBy:
      return ReferenceKind::Call;
    case Inherits:
    case InheritedBy:
      return ReferenceKind::Inheritance;
    case Implements:
    case ImplementedBy:
      return ReferenceKind::Implementation;
    case Uses:
    case UsedBy:
      return ReferenceKind::Usage;
    case References:
    case ReferencedBy:
      return ReferenceKind::Reference;
    default:
      return ReferenceKind::Other;
  }
}

UsageStatistics& entry(UsageMap& usage, std::string_view path, std::string_view name, std::string_view type,
                       std::uint32_t line) {
  auto [it, added] = usage.try_emplace(usage_key(path, name, type));
  if (added) {
    it->second.name = std::string(name);
    it->second.entity_type = std::string(type);
    it->second.file_path = std::string(path);
    it->second.start_line = line;
  }
  return it->second;
}

}  // namespace

// For `run` in `src/a.cpp` this gives `src/a.cpp::run:: function`. The space after the second
// separator is part of the key, so a lookup in a `UsageMap` has to go through this function or
// match it exactly.
std::string usage_key(std::string_view file_path, std::string_view name, std::string_view entity_type) {
  return fmt::format("{}::{}:: {}", file_path, name, entity_type);
}

// A failed step or an unreadable column ends the whole read with an error; a partial list is not
// returned.
Result<std::vector<CrossReference>> CrossReferenceAnalyzer::build_references() const {
  return db::run_guarded("blocking task", [&]() -> Result<std::vector<CrossReference>> {
    auto conn = LS_TRY(pool_.get());
    auto stmt = LS_TRY(conn->prepare(kReferenceQuery));
    std::vector<CrossReference> references;
    while (LS_TRY(stmt.step())) {
      const db::Row row = stmt.row();
      CrossReference ref;
      ref.source_name = LS_TRY(row.get<std::string>(0));
      ref.source_type = LS_TRY(row.get<std::string>(1));
      ref.source_path = LS_TRY(row.get<std::string>(2));
      ref.target_name = LS_TRY(row.get<std::string>(3));
      ref.target_type = LS_TRY(row.get<std::string>(4));
      ref.target_path = LS_TRY(row.get<std::string>(5));
      const auto type_text = LS_TRY(row.get<std::string>(6));
      ref.line_number = LS_TRY(row.get<std::uint32_t>(7));
      ref.source_line = LS_TRY(row.get<std::uint32_t>(8));
      ref.target_line = LS_TRY(row.get<std::uint32_t>(9));
      // A type text that is none of the known names is no use of its target.
      if (const auto type = model::parse_relationship_type(type_text)) {
        ref.reference_kind = kind_of(*type);
        ref.counts_as_use = counts_as_use(*type);
      }
      // Rows of unknown type are kept too, with the defaults Other and false, so their ends still
      // get usage entries.
      references.push_back(std::move(ref));
    }
    return references;
  });
}

UsageMap build_usage_statistics(const std::vector<CrossReference>& references) {
  UsageMap usage;
  for (const auto& ref : references) {
    // Both ends get an entry even if the row is no use. That is how an entity with, say, only
    // reverse rows reaches the map with an incoming count of 0 and can be found as unused.
    auto& source = entry(usage, ref.source_path, ref.source_name, ref.source_type, ref.source_line);
    if (ref.counts_as_use) {
      ++source.outgoing_count;
      source.outgoing_references.push_back(fmt::format("{}:: {}", ref.target_path, ref.target_name));
    }
    auto& target = entry(usage, ref.target_path, ref.target_name, ref.target_type, ref.target_line);
    if (ref.counts_as_use) {
      // Counts rows, not distinct users: two call rows from the same function add 2, and the user
      // is listed twice.
      ++target.incoming_count;
      target.incoming_references.push_back(fmt::format("{}:: {}", ref.source_path, ref.source_name));
    }
  }
  return usage;
}

ReferencesByFile group_by_file(const std::vector<CrossReference>& references) {
  ReferencesByFile by_file;
  for (const auto& ref : references) by_file[ref.source_path].push_back(ref);
  return by_file;
}

// The result follows the iteration order of an unordered map, so callers cannot rely on its order.
std::vector<UsageStatistics> find_unused_entities(const UsageMap& usage) {
  std::vector<UsageStatistics> unused;
  for (const auto& [key, stats] : usage) {
    if (stats.incoming_count == 0) unused.push_back(stats);
  }
  return unused;
}

Hotspots find_highly_used(const UsageMap& usage) {
  Hotspots hot;
  for (const auto& [key, stats] : usage) {
    if (stats.incoming_count >= kHotspotMinimum) hot.entries.push_back(stats);
  }
  // Sorting has to come before the cut, or the 20 kept would be arbitrary. With 25 candidates the
  // 5 least used are dropped and `truncated` is set; with exactly 20 nothing is.
  std::ranges::stable_sort(hot.entries, std::ranges::greater{}, &UsageStatistics::incoming_count);
  if (hot.entries.size() > kHotspotsKept) {
    hot.entries.resize(kHotspotsKept);
    hot.truncated = true;
  }
  return hot;
}

// Replaces earlier recommendations rather than adding to them. The hotspot number is that of the
// kept list, so it does not exceed 20 when called from `analyze`.
void CrossReferenceReport::generate_recommendations() {
  std::vector<std::string> out;
  if (!unused_entities.empty()) {
    out.push_back(fmt::format("Found {} potentially unused entities. Consider reviewing for dead code elimination.",
                              unused_entities.size()));
  }
  if (!highly_used.empty()) {
    out.push_back(fmt::format("Found {} highly-used entities (hotspots). Consider monitoring for performance impact.",
                              highly_used.size()));
  }
  if (out.empty()) out.emplace_back("Cross-reference analysis complete - no major issues found.");
  recommendations = std::move(out);
}

Result<CrossReferenceReport> CrossReferenceAnalyzer::analyze() const {
  const auto started = std::chrono::steady_clock::now();
  CrossReferenceReport report;
  report.references = LS_TRY(build_references());
  report.total_references = report.references.size();
  report.usage_statistics = build_usage_statistics(report.references);
  report.references_by_file = group_by_file(report.references);
  report.unused_entities = find_unused_entities(report.usage_statistics);
  auto hot = find_highly_used(report.usage_statistics);
  report.highly_used = std::move(hot.entries);
  report.highly_used_truncated = hot.truncated;
  report.generate_recommendations();
  report.analysis_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // Counts usage entries, so entities sharing a key count once and those without a relationship
  // row are not included.
  report.total_entities = report.usage_statistics.size();
  return report;
}

}  // namespace larkspindle::analysis
