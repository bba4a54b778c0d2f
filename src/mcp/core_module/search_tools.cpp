// The entity search, statistics and semantic search tools: reads of the index, never writes.
#include <fmt/core.h>

#include <algorithm>

#include "core/database/connection.hpp"
#include "core/search/name_lookup.hpp"
#include "core/search/retriever.hpp"
#include "core/utils/validation.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

// Passed to truncate_for_display as the limit for a docstring in a row.
constexpr std::size_t kDocstringChars = 200;
// Limits the method names listed for a class, not its method_count.
constexpr std::size_t kListedMethods = 10;

json entity_row(const model::Entity& entity) {
  return {{"name", entity.name()},
          {"entity_type", entity.type_name()},
          {"file_path", entity.file_path()},
          {"line_number", entity.location().start_line}};
}

// The fields FunctionInfo and ClassInfo share.
template <class Record>
json info_row(const Record& record) {
  json row = {{"name", record.name},
              {"file_path", record.file_path},
              {"start_line", record.location.start_line},
              {"end_line", record.location.end_line},
              {"language", record.language}};
  // Tested at compile time, so record types without a docstring member can use this template too.
  // When the member exists but is empty, the key is left out instead of being set to null.
  if constexpr (requires { record.docstring; }) {
    if (record.docstring) row["docstring"] = utils::truncate_for_display(*record.docstring, kDocstringChars);
  }
  return row;
}

std::optional<json> function_row(const model::Entity& entity) {
  // get_if yields null for any other alternative, which becomes an empty optional, and search_kind
  // then leaves the entity out.
  const auto* function = std::get_if<model::Function>(&entity);
  return function ? std::optional(info_row(*function)) : std::nullopt;
}

// ClassInfo, of any kind of type; a kind whose record lists no methods (an alias, a union) has none.
std::optional<json> class_row(const model::Entity& entity) {
  // The kind is decided by the type name and not by the variant's alternative, since several
  // record types count as classes here.
  if (std::ranges::find(search::kClassLikeTypes, entity.type_name()) == search::kClassLikeTypes.end())
    return std::nullopt;
  // The lambda is compiled for every alternative of the variant, including those the check above
  // has ruled out. Each record type therefore needs the name, file_path, location and language
  // members that info_row reads, while methods stays optional.
  return std::visit(
      [](const auto& record) {
        json row = info_row(record);
        model::Texts methods;
        if constexpr (requires { record.methods; }) {
          if (record.methods) methods = *record.methods;
        }
        // Counted before the list is cut: a class with 25 methods reports a method_count of 25 and
        // lists the first 10 names. The min below means resize can only shrink the list, never pad
        // it with empty names.
        row["method_count"] = methods.size();
        methods.resize(std::min(methods.size(), kListedMethods));
        row["methods"] = std::move(methods);
        return row;
      },
      static_cast<const model::EntityVariant&>(entity));
}

// search_functions and search_classes: the kinds searched, their rows and their texts.
struct KindSearch {
  // Given to the query as its entity type filter; `row` checks the kind again on each entity that
  // comes back.
  std::vector<std::string> type_tags;
  std::optional<json> (*row)(const model::Entity&);  // none for an entity of another kind
  std::string_view list_key;
  std::string_view log_name;      // "functions" / "classes"
  std::string_view failure_text;  // "Search functions failed"
};

// Shared body of the function and class searches: it reads the arguments, runs one name query and
// maps the entities through kind.row. No argument is required, unlike in search_entities, and a
// missing query becomes an empty text.
CoreToolOutcome search_kind(const LarkspindleServerState& state, const Arguments& arguments, const KindSearch& kind) {
  const std::string query = string_arg(arguments, "query").value_or("");
  const std::uint64_t limit = count_arg(arguments, "limit", 20);
  const std::uint64_t offset = count_arg(arguments, "offset", 0);
  const auto file_path = string_arg(arguments, "file_path");
  tools_logger()->info("Searching {}: {} (file: {})", kind.log_name, query, debug_option(file_path));

  // Limit and offset are applied by the lookup, before the rows are made, so an entity that
  // kind.row rejects shortens the page and is not replaced by a later one.
  const auto found = find_entities(state, {.text = query,
                                           .test = search::NameTest::contains,
                                           .entity_types = kind.type_tags,
                                           .file_path = file_path,
                                           .exact_first = true,
                                           .limit = limit,
                                           .offset = offset});
  if (!found) return std::unexpected(logged_failure(kind.failure_text, found.error()));

  json rows = json::array();
  for (const model::Entity& entity : *found) {
    if (auto row = kind.row(entity)) rows.push_back(std::move(*row));
  }
  // Both "total" and "returned" are the number of rows in this answer. With a limit of 20 and 20
  // rows made, both say 20, however many entities further pages would hold.
  const std::size_t count = rows.size();
  return json{{"total", count}, {"returned", count}, {"offset", offset}, {"limit", limit}, {kind.list_key, rows}};
}

}  // namespace

// Needs a query text and fails without one. An entity type is optional and changes both the filter
// and the order of the results.
CoreToolOutcome search_entities(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto query = required_string_arg(**args, "query");
  if (!query) return std::unexpected(query.error());
  const std::uint64_t limit = count_arg(arguments, "limit", 10);
  const auto entity_type = string_arg(arguments, "entity_type");
  tools_logger()->info("Searching entities: {} (type: {})", *query, debug_option(entity_type));

  // The exact name first; then of one type by name, of any type in table order.
  const auto found =
      find_entities(state, {.text = *query,
                            .test = search::NameTest::contains,
                            .entity_types = entity_type ? std::vector{*entity_type} : std::vector<std::string>{},
                            .order = entity_type ? search::NameOrder::name : search::NameOrder::stored,
                            .exact_first = true,
                            .limit = limit});
  if (!found) return std::unexpected(logged_failure("Search entities failed", found.error()));

  json rows = json::array();
  for (const model::Entity& entity : *found) rows.push_back(entity_row(entity));
  // Taken before the rows are moved into the answer, because a moved-from array can no longer be
  // counted on for its size.
  const std::size_t count = rows.size();
  return json{{"entities", std::move(rows)}, {"total_count", count}};
}

CoreToolOutcome search_functions(const LarkspindleServerState& state, const Arguments& arguments) {
  // The tag limits the query to functions, and function_row builds the row from the same kind of
  // record.
  const KindSearch kind{{"function"}, function_row, "functions", "functions", "Search functions failed"};
  return search_kind(state, arguments, kind);
}

CoreToolOutcome search_classes(const LarkspindleServerState& state, const Arguments& arguments) {
  // Both the tags and the check in class_row come from the search module's class-like types, so a
  // kind added there has to be covered by both.
  const KindSearch kind{search::class_like_types(), class_row, "classes", "classes", "Search classes failed"};
  return search_kind(state, arguments, kind);
}

// Matches by resemblance instead of containment and goes to the name lookup directly, because each
// hit's score is needed for the row. The results keep the order in which the lookup returns them.
CoreToolOutcome fuzzy_search(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto query = required_string_arg(**args, "query");
  if (!query) return std::unexpected(query.error());
  const std::uint64_t limit = count_arg(arguments, "limit", 10);
  tools_logger()->info("Fuzzy search: {}", *query);

  const auto matches =
      search::find_by_name(state.db->pool(), {.text = *query, .test = search::NameTest::resembles, .limit = limit});
  if (!matches) return std::unexpected(logged_failure("Fuzzy search failed", matches.error()));

  json rows = json::array();
  for (const search::NameHit& hit : *matches) {
    rows.push_back({{"name", hit.entity.name()},
                    {"type", hit.entity.type_name()},
                    {"file_path", hit.entity.file_path()},
                    {"match_score", hit.score}});
  }
  const std::size_t count = rows.size();
  return json{{"query", *query}, {"results", std::move(rows)}, {"total", count}};
}

// The path is optional: with one, the counts come from the query for that path and the path is
// echoed; without one, they cover the whole database and the "path" key is absent.
CoreToolOutcome get_statistics(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto path = string_arg(arguments, "path");
  tools_logger()->info("Getting statistics (path: {})", debug_option(path));
  const auto stats = path ? state.db->get_stats_for_path(*path) : state.db->get_stats();
  if (!stats) return std::unexpected(logged_failure("Failed to get stats", stats.error()));
  json result = {{"total_files", stats->files},
                 {"total_entities", stats->entities},
                 {"total_relationships", stats->relationships}};
  if (path) result["path"] = *path;
  return result;
}

// Runs the retriever and marks each hit as a vector match or a keyword fallback. If at least one
// hit is a fallback, the answer also carries a message that says so and, where known, gives the
// cause.
CoreToolOutcome semantic_search(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto query = required_string_arg(**args, "query");
  if (!query) return std::unexpected(query.error());
  // An absent type and an empty one are treated alike: the retriever gets no filter, and the
  // answer echoes an empty text.
  const std::string entity_type = string_arg(arguments, "entity_type").value_or("");
  const std::uint64_t limit = count_arg(arguments, "limit", 10);
  tools_logger()->info("Semantic search: {} (type: {})", *query, entity_type);

  // Built for this call from the parts held in the server state.
  const search::Retriever retriever{state.searcher.embedding_service, state.searcher.pool,
                                    state.searcher.embed_on_demand};
  const auto hits = retriever.retrieve(*query, entity_type.empty() ? std::nullopt : std::optional(entity_type),
                                       static_cast<std::size_t>(limit));
  if (!hits) return std::unexpected(logged_failure("Semantic search failed", hits.error()));

  json items = json::array();
  bool any_fallback = false;
  for (const search::SemanticResult& hit : *hits) {
    json item = {{"name", hit.name},
                 {"file_path", hit.file_path},
                 {"entity_type", hit.entity_type},
                 {"similarity_score", hit.score},
                 {"fallback", hit.keyword_fallback}};
    // Language and body preview are added only when the hit has them, so a client must expect
    // either key to be missing.
    if (!hit.language.empty()) item["language"] = hit.language;
    if (hit.body_preview) item["body_preview"] = *hit.body_preview;
    // One fallback hit is enough to set the flag for the whole answer; the "fallback" value in
    // each item tells which hits are concerned.
    any_fallback = any_fallback || hit.keyword_fallback;
    items.push_back(std::move(item));
  }
  json result = {
      {"query", *query}, {"entity_type", entity_type}, {"results", std::move(items)}, {"service_available", true}};
  if (any_fallback) {
    std::string message = "Keyword fallback: results are keyword-matched, not semantically similar.";
    const auto& provider = state.embedding_service.provider;
    // Only one cause is named, and a missing vector extension comes before an unavailable model.
    // If neither reports a reason, or no provider is set, the message keeps its first sentence
    // alone.
    if (const auto missing = db::sqlite_vec_unavailable())
      message += "\nVector search is unavailable: " + *missing;
    else if (const auto why = provider ? provider->unavailable_reason() : std::nullopt)
      message += "\nThe embedding model is unavailable: " + *why;
    result["message"] = std::move(message);
  }
  return result;
}

}  // namespace larkspindle::mcp
