// The tools that look at single entities: their fields, and their direct relationships.
#include <fmt/core.h>

#include "core/search/relationship_lookup.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

// An absent text becomes an explicit null instead of a missing key, so a function or class shows
// the same set of keys whatever the index holds for it.
json text_or_null(const model::OptText& text) { return text ? json(*text) : json(nullptr); }

// The fields common to all kinds of entity; details_of takes this object as its base and adds the
// rest to it.
json located(const model::Entity& entity) {
  return {{"name", entity.name()},
          {"file_path", entity.file_path()},
          {"start_line", entity.location().start_line},
          {"end_line", entity.location().end_line},
          {"language", entity.language()}};
}

// The entity is read as a variant: functions and classes add their own fields to the located base,
// while any other kind gets just its type name and a fixed message.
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
    // An unset method list goes out as an empty array, but unset fields on the next line go out as
    // null; clients see the two cases differently.
    details["methods"] = record->methods.value_or(model::Texts{});
    details["fields"] = record->fields ? *record->fields : json(nullptr);
  } else {
    details["entity_type"] = entity.type_name();
    details["message"] = "Entity details retrieved";
  }
  return details;
}

}  // namespace

// Searches by name, narrows the hits by path and describes the first one left. Bad arguments and a
// failed search come back as errors; a search that finds nothing is a normal result carrying an
// "error" member.
CoreToolOutcome get_entity_details(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto entity_type = required_string_arg(**args, "entity_type");
  if (!entity_type) return std::unexpected(entity_type.error());
  auto name = required_string_arg(**args, "name");
  if (!name) return std::unexpected(name.error());
  const auto file_path = string_arg(arguments, "file_path");
  tools_logger()->info("Getting details for {}: {} (file: {})", *entity_type, *name, debug_option(file_path));

  // Classes and functions by a name they contain, the exact name first; other kinds by the exact
  // name. An empty name asks for every entity of the kind.
  const bool by_kind = *entity_type == "class" || *entity_type == "function";
  // For a function named "run", both run and run_all can match, and exact_first puts run in front.
  // That order decides the answer, since only the first hit is returned. For other kinds run_all
  // would not match at all.
  auto found =
      find_entities(state, {.text = *name,
                            .test = by_kind || name->empty() ? search::NameTest::contains : search::NameTest::equal,
                            .entity_types = {*entity_type},
                            .exact_first = by_kind});
  // A failed search is a failure, not "no such entity": the client must not be told to check the
  // spelling of a name the index could not be asked about.
  if (!found) return std::unexpected(logged_failure("Entity details search failed", found.error()));

  // A case-sensitive substring test, not a path comparison: "src/a.cpp" also keeps
  // "lib/src/a.cpp", and an empty string keeps every hit. Erasing preserves the order, so an exact
  // name still comes first.
  if (file_path) {
    std::erase_if(
        *found, [&](const model::Entity& entity) { return entity.file_path().find(*file_path) == std::string::npos; });
  }
  // Must stay ahead of front() below, which is undefined on an empty list; the path filter may
  // have removed every hit.
  if (found->empty()) {
    const std::string message =
        file_path ? fmt::format("No {} found with name '{}' in a file matching '{}'", *entity_type, *name, *file_path)
                  : fmt::format("No {} found with name: {}", *entity_type, *name);
    return json{{"error", message}, {"suggestion", "Try a broader search or check the name spelling"}};
  }
  // Further hits are dropped without a word to the client; passing file_path is the way to reach
  // another entity of the same name.
  return details_of(found->front());
}

// Leaves the search to find_relationships, then turns each edge into a row with readable ends.
CoreToolOutcome get_relationships(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto entity_name = required_string_arg(**args, "entity_name");
  if (!entity_name) return std::unexpected(entity_name.error());
  const auto entity_type = string_arg(arguments, "entity_type");
  const auto relationship_type = string_arg(arguments, "relationship_type");
  tools_logger()->info("Getting relationships for: {} (entity_type: {}, relationship_type: {})", *entity_name,
                       debug_option(entity_type), debug_option(relationship_type));

  const auto lookup = search::find_relationships(
      state.db->pool(),
      {.entity_name = *entity_name, .entity_type = entity_type, .relationship_type = relationship_type});
  if (!lookup) {
    // The failure may carry an entity id. With one, the message names that entity; without one, it
    // blames the search for the entity.
    const auto& [error, entity] = lookup.error();
    return std::unexpected(
        logged_failure(entity ? fmt::format("Failed to get relationships for entity {}", model::uuid_to_text(*entity))
                              : "Entity search for relationships failed",
                       error));
  }
  // Unread names are only logged: the edges are still returned, with ids and "unknown" filling the
  // gaps.
  if (lookup->names_unread)
    tools_logger()->warn("Failed to resolve relationship endpoint names: {}", lookup->names_unread->message());

  // An end without a known name shows its id.
  const auto name_of = [](const std::optional<search::NameAndType>& end, const model::Uuid& id) {
    return end ? end->name : model::uuid_to_text(id);
  };
  // Unlike the name, a missing type has no id to fall back on.
  const auto type_of = [](const std::optional<search::NameAndType>& end) { return end ? end->type : "unknown"; };
  json rows = json::array();
  // Source and target stay as the edge has them, so the entity asked about can stand at either
  // end.
  for (const search::RelationshipEdge& edge : lookup->edges) {
    rows.push_back({{"source", name_of(edge.source, edge.source_id)},
                    {"target", name_of(edge.target, edge.target_id)},
                    {"type", model::to_string(edge.type)},
                    {"source_type", type_of(edge.source)},
                    {"target_type", type_of(edge.target)}});
  }
  // Taken before rows is moved into the answer, as a moved-from array no longer tells its size.
  const std::size_t count = rows.size();
  // A lookup without edges is a success with total 0 and an empty array; "any" stands for an
  // entity_type the client left out.
  return json{{"entity", *entity_name},
              {"entity_type", entity_type.value_or("any")},
              {"total_relationships", count},
              {"relationships", std::move(rows)}};
}

}  // namespace larkspindle::mcp
