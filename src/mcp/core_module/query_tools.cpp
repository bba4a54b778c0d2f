// query_with_context: code pointers from the context notes that match a query and point at a
// file, else a broad search of the entity index.
#include <fmt/core.h>

#include "mcp/core_module/snippets.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

// The note search asks for this many hits; fewer pointers may come out, since some notes yield
// none.
constexpr std::uint64_t kNotesSearched = 10;
constexpr std::uint64_t kBroadEntities = 10;

}  // namespace

// Tries the notes first and returns at once if they give at least one code pointer. The entity
// search runs only when they give none or when the client forces it, so a reply holds pointers or
// entities, never both.
CoreToolOutcome query_with_context(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto query = required_string_arg(**args, "query");
  if (!query) return std::unexpected(query.error());
  const auto entity_type = string_arg(arguments, "entity_type");
  const auto file_path = string_arg(arguments, "file_path");
  const bool force_broad = bool_arg(arguments, "force_broad_search", false);
  tools_logger()->info("Querying with context: {}", *query);

  if (!force_broad) {
    const auto notes = state.context_manager.search_notes(*query, kNotesSearched);
    // A failed note search ends the call; it is not treated as "no notes" and does not fall
    // through to the entity search.
    if (!notes) {
      const std::string text = fmt::format("Context search failed for '{}': {}", *query, notes.error().message());
      tools_logger()->warn("{}", text);
      return std::unexpected(ToolError::internal(text));
    }
    json pointers = json::array();
    for (const auto& hit : *notes) {
      if (auto pointer = make_code_pointer(hit)) pointers.push_back(std::move(*pointer));
    }
    if (!pointers.empty()) {
      // context_notes_found counts all hits, also those without a pointer: 10 hits of which 3
      // point at a file give 3 pointers and the count 10.
      return json{{"source", "context_guided"},
                  {"entities", json::array()},
                  {"code_pointers", std::move(pointers)},
                  {"context_notes_found", notes->size()}};
    }
  }

  // Classes and functions by their own search (every match, the exact name first), anything else
  // by name among all entities.
  const bool by_kind = entity_type == "class" || entity_type == "function";
  // Dereferencing entity_type is allowed only in the first branch: comparing an empty optional
  // with a text is false, so by_kind implies a value. Only the second branch sets a limit.
  const auto found = by_kind ? find_entities(state, {.text = *query,
                                                     .test = search::NameTest::contains,
                                                     .entity_types = {*entity_type},
                                                     .exact_first = true})
                             : find_entities(state, {.text = *query,
                                                     .test = search::NameTest::contains,
                                                     .order = search::NameOrder::stored,
                                                     .limit = kBroadEntities});
  if (!found) {
    const std::string_view what = !by_kind ? "Entity" : *entity_type == "class" ? "Class" : "Function";
    return std::unexpected(
        ToolError::internal(fmt::format("{} search failed for '{}': {}", what, *query, found.error().message())));
  }
  json entities = json::array();
  for (const model::Entity& entity : *found) {
    // The path is matched as a substring and after the search, so it narrows what was already
    // found. If 2 of 10 entities lie in matching files, the reply has 2 and total_results is 2.
    if (file_path && entity.file_path().find(*file_path) == std::string::npos) continue;
    entities.push_back({{"name", entity.name()},
                        {"entity_type", entity.type_name()},
                        {"file_path", entity.file_path()},
                        {"line", entity.location().start_line}});
  }
  const std::size_t count = entities.size();
  return json{{"source", "broad_search"},
              {"entities", std::move(entities)},
              {"code_pointers", json::array()},
              {"total_results", count}};
}

}  // namespace larkspindle::mcp
