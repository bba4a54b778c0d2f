#include "core/analysis/dead_code.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <cmath>
#include <locale>
#include <string_view>

#include "core/model/relationship.hpp"

namespace larkspindle::analysis {

namespace {

constexpr std::string_view kEntityQuery = R"(SELECT id, name, file_path, start_line, language, type,
            (CASE WHEN COALESCE(json_extract(data, '$.access_modifiers'), '') LIKE '%public%'
                  OR COALESCE(json_extract(data, '$.access_modifiers'), '') LIKE 'pub%'
             THEN 1 ELSE 0 END) as is_public
            FROM entities WHERE type IN ('function', 'class')
            -- Declarative, schema and markup languages have no call graph:
            -- a function there is never called, so reporting it as unused
            -- would be meaningless.
            AND language NOT IN ('graphql', 'html', 'css', 'sql'))";

constexpr std::string_view kRelationshipQuery = "SELECT source_id, target_id, relationship_type FROM relationships";

constexpr std::array<std::string_view, 11> kEntryNames = {
    "main", "__main__", "run", "start", "init", "initialize", "bootstrap", "launch", "serve", "listen", "handler"};
constexpr std::array<std::string_view, 8> kEntryPathParts = {"main",     "app",   "server",  "api",
                                                             "endpoint", "route", "handler", "controller"};
constexpr std::array<std::string_view, 13> kRouteMarkers = {
    "@app.route", "@GetMapping", "@PostMapping", "@RequestMapping", "@route",   "@router",    "@action",
    "@handler",   "@api_view",   "@app.get",     "@app.post",       "@app.put", "@app.delete"};

std::string ascii_lower(std::string_view text) {
  return boost::algorithm::to_lower_copy(std::string(text), std::locale::classic());
}

bool is_counted_edge(model::RelationshipType type) {
  using enum model::RelationshipType;
  return type == Calls || type == Inherits || type == Implements || type == Uses || type == References;
}

UnusedEntity unused(const EntityInfo& info, std::string_view entity_type, std::string_view reason) {
  return {info.name,           info.file_path,
          info.language,       std::string(entity_type),
          std::string(reason), info.is_public ? 0.5 : 0.9,
          info.start_line};
}

}  // namespace

bool is_entry_point(const EntityInfo& function, std::string_view path_for_rules) {
  const std::string name = ascii_lower(function.name);
  for (const auto word : kEntryNames) {
    if (name == word || function.name.ends_with(fmt::format("::{}", word))) return true;
  }
  if (function.is_public) {
    const std::string path = ascii_lower(path_for_rules);
    for (const auto part : kEntryPathParts) {
      if (path.find(part) != std::string::npos) return true;
    }
  }
  for (const auto marker : kRouteMarkers) {
    if (boost::algorithm::icontains(function.name, marker, std::locale::classic())) return true;
  }
  return false;
}

Result<void> DeadCodeDetector::load_entities() {
  auto conn = LS_TRY(db_.get());
  std::vector<EntityInfo> functions;
  std::vector<EntityInfo> classes;
  auto stmt = LS_TRY(conn->prepare(kEntityQuery));
  while (LS_TRY(stmt.step())) {
    const db::Row row = stmt.row();
    const auto type = LS_TRY(row.get<std::string>(5));
    EntityInfo info{LS_TRY(row.get<std::string>(0)),   LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2)),
                    LS_TRY(row.get<std::uint32_t>(3)), LS_TRY(row.get<std::string>(4)), LS_TRY(row.get<int>(6)) == 1};
    (type == "class" ? classes : functions).push_back(std::move(info));
  }
  functions_ = std::move(functions);
  classes_ = std::move(classes);
  return {};
}

Result<void> DeadCodeDetector::build_relationship_graphs() {
  auto conn = LS_TRY(db_.get());
  struct Edge {
    std::string target;
    std::string type;
  };
  std::vector<Edge> edges;
  auto stmt = LS_TRY(conn->prepare(kRelationshipQuery));
  while (LS_TRY(stmt.step())) {
    const db::Row row = stmt.row();
    LS_TRY(row.get<std::string>(0));
    edges.push_back({LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2))});
  }
  for (auto& edge : edges) {
    const auto type = model::parse_relationship_type(edge.type);
    if (type && is_counted_edge(*type)) referenced_.insert(std::move(edge.target));
  }
  return {};
}

void DeadCodeDetector::identify_entry_points(const AnalysisTarget& target) {
  for (const auto& function : functions_) {
    if (is_entry_point(function, target.path_below(function.file_path))) entry_points_.insert(function.id);
  }
}

std::vector<UnusedEntity> DeadCodeDetector::find_unused_functions() const {
  std::vector<UnusedEntity> out;
  for (const auto& f : functions_) {
    if (!entry_points_.contains(f.id) && !referenced_.contains(f.id)) {
      out.push_back(unused(f, "function", "No incoming calls or references"));
    }
  }
  return out;
}

std::vector<UnusedEntity> DeadCodeDetector::find_unused_classes() const {
  std::vector<UnusedEntity> out;
  for (const auto& c : classes_) {
    if (!referenced_.contains(c.id)) out.push_back(unused(c, "class", "No instantiations or inheritance"));
  }
  return out;
}

void DeadCodeReport::generate_recommendations() {
  std::vector<std::string> out;
  if (!unused_functions.empty()) {
    out.push_back(fmt::format("Consider removing {} unused functions to reduce code maintenance burden",
                              unused_functions.size()));
  }
  if (!unused_classes.empty()) {
    out.push_back(fmt::format("Review {} unused classes - they may be candidates for removal", unused_classes.size()));
  }
  if (!unused_files.empty()) {
    out.push_back(fmt::format("{} files appear to be unused and could be deleted", unused_files.size()));
  }
  if (out.empty()) out.emplace_back("No dead code detected - your codebase is clean!");
  recommendations = std::move(out);
}

AnalysisFinding dead_code_finding(const UnusedEntity& entity) {
  auto finding = AnalysisFinding::make(AnalysisType::DeadCode, Severity::Medium,
                                       fmt::format("Unused {}: {}", entity.entity_type, entity.name), entity.reason);
  finding.file_path = entity.file_path;
  finding.line_number = entity.line_number;
  finding.metadata = nlohmann::json{
      {"entity_name", entity.name},
      {"entity_type", entity.entity_type},
      {"language", entity.language},
      {"reason", entity.reason},
      {"confidence", std::isfinite(entity.confidence) ? nlohmann::json(entity.confidence) : nlohmann::json(nullptr)}};
  return finding;
}

}  // namespace larkspindle::analysis
