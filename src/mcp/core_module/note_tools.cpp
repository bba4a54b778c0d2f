// The context-note tools: adding a note with its links, the three note searches, the notes linked
// to a kind of entity, pruning and the note statistics.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <map>

#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;
namespace cg = context_graph;

namespace {

// Limits used when the client gives none: hits per search, characters of content shown per note,
// and days before a note counts as old.
constexpr std::uint64_t kDefaultTopK = 10;
constexpr std::uint64_t kSearchContentChars = 500;
constexpr std::uint64_t kRelatedContentChars = 300;
constexpr std::uint32_t kDefaultMaxAgeDays = 90;
// The statistics cover at most this many notes, so total_notes never reports more than 1000.
constexpr std::uint64_t kStatisticsNotes = 1000;
// Reported as the average when there is nothing to average, either because there are no notes or
// because listing them failed.
constexpr double kNoPriority = 5.0;

// The priority given to a new note when the client names none; a given one must lie between the
// two bounds below.
constexpr std::int64_t kDefaultPriority = 5;
constexpr std::int64_t kLowestPriority = 1;
constexpr std::int64_t kHighestPriority = 10;
// In the order of cg::SearchType.
constexpr std::array<std::string_view, 3> kSearchTypes = {"keyword", "semantic", "hybrid"};
// search_type_arg turns an index in the table above into the enum by a cast, so the two orders
// must agree. This stops the build if Hybrid moves away from index 2; a swap of the first two
// would go unnoticed.
static_assert(static_cast<std::size_t>(cg::SearchType::Hybrid) == 2);

// An absent argument means a keyword search. Otherwise the position of the text in kSearchTypes is
// the enum value: "semantic" is found at index 1 and becomes the SearchType with value 1. This
// relies on one_of_arg passing on only texts from the table.
std::expected<cg::SearchType, ToolError> search_type_arg(const Arguments& arguments) {
  const auto text = one_of_arg(arguments, "search_type", kSearchTypes);
  if (!text) return std::unexpected(text.error());
  if (!*text) return cg::SearchType::Keyword;
  return static_cast<cg::SearchType>(std::ranges::find(kSearchTypes, **text) - kSearchTypes.begin());
}

// Filters the client leaves out stay unset. The names offered to one_of_arg and the from_str
// conversions must cover the same set, because the converted value is dereferenced without a
// check.
std::expected<cg::NoteSearchFilters, ToolError> filters_arg(const Arguments& arguments) {
  cg::NoteSearchFilters filters;
  const auto type = one_of_arg(arguments, "note_type", cg::note_type_names());
  if (!type) return std::unexpected(type.error());
  if (*type) filters.note_type = *cg::note_type_from_str(**type);
  const auto status = one_of_arg(arguments, "status", cg::note_status_names());
  if (!status) return std::unexpected(status.error());
  if (*status) filters.status = *cg::note_status_from_str(**status);
  // Unlike the two filters above, this one has no error path here: whatever int32_arg returns is
  // stored as it is.
  filters.min_priority = int32_arg(arguments, "min_priority");
  return filters;
}

// Keeps the key in the reply with an explicit null, so the client can tell that the argument was
// not given.
json option_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string debug_count(const std::optional<std::uint64_t>& count) {
  return count ? fmt::format("Some({})", *count) : "None";
}

// One hit as the client sees it; the priority shown as an unsigned 32-bit number.
json note_result(const cg::ContextSearchResult& hit, std::uint64_t max_chars) {
  const cg::ContextNote& note = hit.note;
  // A note without an id is shown with id 0, and one without a creation time with an empty string,
  // so each hit has the same keys with the same types.
  return {{"id", note.id.value_or(0)},
          {"note_type", cg::as_str(note.note_type)},
          {"title", note.title},
          {"content", truncate_content(note.content, max_chars)},
          {"priority", static_cast<std::uint32_t>(note.priority)},
          {"created_at", note.created_at ? cg::display_note_time(*note.created_at) : ""},
          {"relevance_score", hit.score}};
}

json note_results(const std::vector<cg::ContextSearchResult>& hits, std::uint64_t max_chars) {
  // Starting from an explicit array makes an empty search come out as [] and not as null.
  json results = json::array();
  for (const auto& hit : hits) results.push_back(note_result(hit, max_chars));
  return results;
}

json prune_statistics_json(const cg::PruneStatistics& stats) {
  return {{"total_notes", stats.total_notes},           {"active_notes", stats.active_notes},
          {"archived_notes", stats.archived_notes},     {"superseded_notes", stats.superseded_notes},
          {"old_active_notes", stats.old_active_notes}, {"old_archived_notes", stats.old_archived_notes},
          {"max_age_days", stats.max_age_days}};
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const std::string_view> note_search_types() { return kSearchTypes; }

// All arguments are checked before anything is stored, and the first one that fails ends the call
// with its own error. Only then is the note built and handed to the context manager together with
// its links.
CoreToolOutcome add_context_note(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto type_text = required_string_arg(**args, "note_type");
  if (!type_text) return std::unexpected(type_text.error());
  // The required check above rejects a missing type and this one rejects an unknown type. After
  // both, `type` is sure to hold a value, which the double dereferences below depend on.
  const auto type = one_of_arg(arguments, "note_type", cg::note_type_names());
  if (!type) return std::unexpected(type.error());
  auto title = required_string_arg(**args, "title");
  if (!title) return std::unexpected(title.error());
  auto content = required_string_arg(**args, "content");
  if (!content) return std::unexpected(content.error());
  const auto given_priority = ranged_integer_arg(arguments, "priority", kLowestPriority, kHighestPriority);
  if (!given_priority) return std::unexpected(given_priority.error());
  const auto priority = given_priority->value_or(kDefaultPriority);
  auto entity_links = entity_links_arg(arguments, "related_entities");
  if (!entity_links) return std::unexpected(entity_links.error());
  auto concept_links = concept_links_arg(arguments, "related_concepts");
  if (!concept_links) return std::unexpected(concept_links.error());
  tools_logger()->info("Adding context note: {} (type: {}, priority: {})", *title, *type_text, priority);

  // The title is copied because the reply still needs it; the content is moved because nothing
  // reads it again.
  auto note = cg::ContextNote::new_note(*cg::note_type_from_str(**type), *title, std::move(*content));
  note.summary = string_arg(arguments, "summary");
  note.tags = string_array_arg(arguments, "tags");
  // The range check keeps the value between 1 and 10, so the narrowing cannot change it.
  note.priority = static_cast<std::int32_t>(priority);
  // Assigned only when given, so that otherwise the author set by new_note stays in place.
  if (auto author = string_arg(arguments, "author")) note.author = std::move(*author);
  const auto added =
      state.context_manager.add_note(std::move(note), std::move(*entity_links), std::move(*concept_links));
  if (!added) return std::unexpected(logged_failure("Add context note failed", added.error()));
  // The link counts come from the ids the manager returned, not from the number of links the
  // client asked for.
  return json{{"success", true},
              {"note_id", added->note_id},
              {"title", std::move(*title)},
              {"type", **type},
              {"priority", priority},
              {"entity_links", added->entity_link_ids.size()},
              {"concept_links", added->concept_link_ids.size()}};
}

CoreToolOutcome search_context(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto query = required_string_arg(**args, "query");
  if (!query) return std::unexpected(query.error());
  // top_k limits how many hits are fetched, while max_content_length only shortens the content
  // shown for each; neither affects the other.
  const std::uint64_t top_k = count_arg(arguments, "top_k", kDefaultTopK);
  const std::uint64_t max_chars = count_arg(arguments, "max_content_length", kSearchContentChars);
  const auto type = search_type_arg(arguments);
  if (!type) return std::unexpected(type.error());
  const auto filters = filters_arg(arguments);
  if (!filters) return std::unexpected(filters.error());
  tools_logger()->info("Searching context: {} (search_type: {})", *query, cg::debug_name(*type));

  const auto hits = state.context_manager.search_notes_with_type(*query, *filters, top_k, *type);
  if (!hits) return std::unexpected(logged_failure("Search context failed", hits.error()));
  const std::size_t count = hits->size();
  // The query may be moved here because the search and the log line are already done with it.
  return json{{"query", std::move(*query)}, {"results_count", count}, {"results", note_results(*hits, max_chars)}};
}

CoreToolOutcome get_related_context(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto entity_type = required_string_arg(**args, "entity_type");
  if (!entity_type) return std::unexpected(entity_type.error());
  const std::uint64_t max_chars = count_arg(arguments, "max_content_length", kRelatedContentChars);
  // Both are optional and are passed on as they are, so the search itself sees whether a name or a
  // path was given.
  const auto entity_name = string_arg(arguments, "entity_name");
  const auto file_path = string_arg(arguments, "file_path");
  tools_logger()->info("Getting related context for: {} (name: {}, file: {})", *entity_type, debug_option(entity_name),
                       debug_option(file_path));

  // The search escapes the file path itself and matches it anywhere in the link's path.
  const auto hits = state.context_manager.search().search_by_entity_filtered(*entity_type, entity_name, file_path);
  if (!hits) return std::unexpected(logged_failure("Get related context failed", hits.error()));
  const std::size_t count = hits->size();
  return json{{"entity_type", std::move(*entity_type)},
              {"entity_name", option_or_null(entity_name)},
              {"file_path", option_or_null(file_path)},
              {"results_count", count},
              {"results", note_results(*hits, max_chars)}};
}

CoreToolOutcome prune_context(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto max_age_days = static_cast<std::uint32_t>(count_arg(arguments, "max_age_days", kDefaultMaxAgeDays));
  // Without the argument the call is a dry run; a client has to send false to have notes archived
  // and deleted.
  const bool dry_run = bool_arg(arguments, "dry_run", true);
  // Left empty when absent, which is different from a cap of 0: the prune then gets no cap and the
  // message below gets no suffix.
  const auto max_notes = optional_count_arg(arguments, "max_notes");
  tools_logger()->info("Pruning context (max_age: {} days, max_notes: {}, dry_run: {})", max_age_days,
                       debug_count(max_notes), dry_run);

  const cg::ContextOperations& operations = state.context_manager.operations();
  // Read before the prune, so that the counts describe the notes as they were.
  const auto before = operations.get_prune_statistics(max_age_days);
  const auto pruned = operations.prune_notes_capped(max_age_days, max_notes, dry_run);
  if (!pruned) return std::unexpected(logged_failure("Prune context failed", pruned.error()));

  const std::string suffix = max_notes ? fmt::format(", keeping at most {} active notes", *max_notes) : "";
  // Statistics that could not be read do not fail the call. The prune's own archived and deleted
  // counts then stand in for the old-note counts, and the other totals keep their default values.
  const cg::PruneStatistics stats = before ? *before
                                           : cg::PruneStatistics{.old_active_notes = pruned->archived,
                                                                 .old_archived_notes = pruned->deleted,
                                                                 .max_age_days = max_age_days};
  json result = {{"archived_count", pruned->archived},
                 {"deleted_count", pruned->deleted},
                 {"statistics", prune_statistics_json(stats)}};
  // A dry run carries the same two numbers twice, as archived_count and deleted_count and again
  // under the would_ keys, so a client has to look at the latter or at the message to tell the two
  // modes apart.
  if (dry_run) {
    result["would_archive"] = pruned->archived;
    result["would_delete"] = pruned->deleted;
    result["message"] = fmt::format("DRY RUN: Would archive {} notes and delete {} notes older than {} days{}",
                                    pruned->archived, pruned->deleted, max_age_days, suffix);
  } else {
    result["message"] = fmt::format("Successfully archived {} notes and deleted {} notes (max age {} days{})",
                                    pruned->archived, pruned->deleted, max_age_days, suffix);
  }
  return result;
}

// A failure to list the notes is logged and sent back as an ordinary result with an "error" member
// and zero notes, not as a tool error. Clients must look for that member before trusting the
// zeros.
CoreToolOutcome get_context_statistics(const LarkspindleServerState& state, const Arguments&) {
  tools_logger()->info("Getting context statistics");
  const auto notes = state.context_manager.operations().list_notes(kStatisticsNotes, 0);
  if (!notes) {
    tools_logger()->warn("Get context statistics failed: {}", notes.error().message());
    return json{{"total_notes", 0},
                {"notes_by_type", json::object()},
                {"average_priority", kNoPriority},
                {"error", notes.error().message()}};
  }
  // The map sorts the types by name in the reply; a type without notes has no entry.
  std::map<std::string, std::uint64_t> by_type;
  std::uint64_t priority_sum = 0;
  for (const cg::ContextNote& note : *notes) {
    ++by_type[std::string(cg::as_str(note.note_type))];
    priority_sum += static_cast<std::uint32_t>(note.priority);
  }
  // The check for no notes avoids dividing zero by zero. Priorities 5, 8 and 8 sum to 21 and give
  // 7.0.
  const double average =
      notes->empty() ? kNoPriority : static_cast<double>(priority_sum) / static_cast<double>(notes->size());
  return json{{"total_notes", notes->size()}, {"notes_by_type", by_type}, {"average_priority", average}};
}

}  // namespace larkspindle::mcp
