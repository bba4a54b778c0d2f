// The tools that look at single entities: their fields, and their direct relationships.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/database/reads.hpp"
#include "core/model/relationship.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

constexpr std::uint64_t kEntitiesPerName = 100;
constexpr std::size_t kMaxRelationships = 100;

json text_or_null(const model::OptText& text) { return text ? json(*text) : json(nullptr); }

json located(const model::Entity& entity) {
  return {{"name", entity.name()},
          {"file_path", entity.file_path()},
          {"start_line", entity.location().start_line},
          {"end_line", entity.location().end_line},
          {"language", entity.language()}};
}

json details_of(const model::Entity& entity) {
  json details = located(entity);
  if (const auto* function = std::get_if<model::Function>(&entity)) {
    details["entity_type"] = "function";
    details["docstring"] = text_or_null(function->docstring);
    details["parameters"] = text_or_null(function->parameters);
    details["return_type"] = text_or_null(function->return_type);
    details["parent_class"] = text_or_null(function->parent_class);
    details["modifiers"] = text_or_null(function->modifiers);
  } else if (const auto* record = std::get_if<model::Class>(&entity)) {
    details["entity_type"] = "class";
    details["docstring"] = text_or_null(record->docstring);
    details["extends"] = text_or_null(record->extends);
    details["implements"] = text_or_null(record->implements);
    details["methods"] = record->methods.value_or(model::Texts{});
    details["fields"] = record->fields ? *record->fields : json(nullptr);
  } else {
    details["entity_type"] = entity.type_name();
    details["message"] = "Entity details retrieved";
  }
  return details;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

struct NameAndType {
  std::string name;
  std::string type;
};

}  // namespace

CoreToolOutcome get_entity_details(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto entity_type = required_string_arg(**args, "entity_type");
  if (!entity_type) return std::unexpected(entity_type.error());
  auto name = required_string_arg(**args, "name");
  if (!name) return std::unexpected(name.error());
  const auto file_path = string_arg(arguments, "file_path");
  tools_logger()->info("Getting details for {}: {} (file: {})", *entity_type, *name, debug_option(file_path));

  auto found = (*entity_type == "class" || *entity_type == "function")
                   ? state.searcher.search_entities_by_type(*entity_type, *name, std::nullopt, std::nullopt, true)
                   : entities_of(state.searcher.search_entities(*name, {.entity_type = *entity_type}));
  // A failed search is a failure, not "no such entity": the client must not be told to check the
  // spelling of a name the index could not be asked about.
  if (!found) return std::unexpected(logged_failure("Entity details search failed", found.error()));

  if (file_path) {
    std::erase_if(
        *found, [&](const model::Entity& entity) { return entity.file_path().find(*file_path) == std::string::npos; });
  }
  if (found->empty()) {
    const std::string message =
        file_path ? fmt::format("No {} found with name '{}' in a file matching '{}'", *entity_type, *name, *file_path)
                  : fmt::format("No {} found with name: {}", *entity_type, *name);
    return json{{"error", message}, {"suggestion", "Try a broader search or check the name spelling"}};
  }
  return details_of(found->front());
}

CoreToolOutcome get_relationships(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto entity_name = required_string_arg(**args, "entity_name");
  if (!entity_name) return std::unexpected(entity_name.error());
  const auto entity_type = string_arg(arguments, "entity_type");
  const auto relationship_type = string_arg(arguments, "relationship_type");
  tools_logger()->info("Getting relationships for: {} (entity_type: {}, relationship_type: {})", *entity_name,
                       debug_option(entity_type), debug_option(relationship_type));

  // An exact name first; a failed or empty exact look-up falls back to the names containing it.
  auto entities = state.db->get_entities_by_exact_name(*entity_name, kEntitiesPerName);
  if (!entities || entities->empty()) {
    entities = state.db->search_entities(*entity_name, kEntitiesPerName);
    if (!entities) return std::unexpected(logged_failure("Entity search for relationships failed", entities.error()));
  }
  if (entity_type) {
    std::erase_if(*entities, [&](const model::Entity& entity) { return entity.type_name() != *entity_type; });
  }

  std::unordered_map<std::string, NameAndType> names;
  for (const model::Entity& entity : *entities) {
    names.insert_or_assign(model::uuid_to_text(entity.id()),
                           NameAndType{entity.name(), std::string(entity.type_name())});
  }

  struct Edge {
    std::string source;
    std::string target;
    std::string type;
  };
  std::vector<Edge> edges;
  std::unordered_set<std::string> seen;
  for (const model::Entity& entity : *entities) {
    const auto relationships = db::get_relationships(state.db->pool(), entity.id());
    if (!relationships) {
      return std::unexpected(
          logged_failure(fmt::format("Failed to get relationships for entity {}", model::uuid_to_text(entity.id())),
                         relationships.error()));
    }
    for (const model::Relationship& relationship : *relationships) {
      const std::string type(model::to_string(relationship.relationship_type));
      if (relationship_type && !equals_ignoring_ascii_case(type, *relationship_type)) continue;
      Edge edge{model::uuid_to_text(relationship.source_id), model::uuid_to_text(relationship.target_id), type};
      if (seen.insert(fmt::format("{}->{}:{}", edge.source, edge.target, edge.type)).second) {
        edges.push_back(std::move(edge));
      }
    }
  }
  if (edges.size() > kMaxRelationships) edges.resize(kMaxRelationships);

  std::vector<model::Uuid> unknown;
  std::unordered_set<std::string> asked;
  for (const Edge& edge : edges) {
    for (const std::string* end : {&edge.source, &edge.target}) {
      if (names.contains(*end) || !asked.insert(*end).second) continue;
      if (const auto id = model::parse_uuid(*end)) unknown.push_back(*id);
    }
  }
  if (!unknown.empty()) {
    if (const auto resolved = state.db->get_entity_names_by_ids(unknown)) {
      for (const db::EntityName& row : *resolved)
        names.insert_or_assign(model::uuid_to_text(row.id), NameAndType{row.name, row.type});
    } else {
      tools_logger()->warn("Failed to resolve relationship endpoint names: {}", resolved.error().message());
    }
  }

  json rows = json::array();
  for (const Edge& edge : edges) {
    const auto source = names.find(edge.source);
    const auto target = names.find(edge.target);
    rows.push_back({{"source", source != names.end() ? source->second.name : edge.source},
                    {"target", target != names.end() ? target->second.name : edge.target},
                    {"type", edge.type},
                    {"source_type", source != names.end() ? source->second.type : "unknown"},
                    {"target_type", target != names.end() ? target->second.type : "unknown"}});
  }
  const std::size_t count = rows.size();
  return json{{"entity", *entity_name},
              {"entity_type", entity_type.value_or("any")},
              {"total_relationships", count},
              {"relationships", std::move(rows)}};
}

}  // namespace larkspindle::mcp
