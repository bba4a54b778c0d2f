/*
 * Carries out one note subcommand: execute builds a note manager over the caller's database and
 * dispatches on the variant's type, either to add or to the overload of run for that argument
 * type. The handlers call the manager, or the operations, search or linker object behind it, and
 * print what comes back. A failed call leaves the handler early as a CLI error, so the lines after
 * it can rely on the value. An empty listing or search is a success with its own message.
 */
#include "cli/commands/context.hpp"

#include <fmt/core.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <set>
#include <type_traits>
#include <variant>

#include "core/context_graph/manager.hpp"
#include "core/model/ids.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::cli::commands::context {

namespace {

namespace cg = context_graph;
namespace cc = context_commands;

// Shortens the content in the listing only; the run overload for cc::Show prints it whole.
constexpr std::size_t kListContentChars = 60;

// The ids of `entities` that are not the UUID of a stored entity, in the order given.
CliResult<std::vector<std::string>> unknown_entities(const db::Database& database,
                                                     const std::vector<std::string>& entities) {
  // Filled in two passes: text that does not parse as a UUID goes in first, well-formed ids with
  // no stored entity after it. Given an absent UUID and then "foo", the result is "foo", then the
  // UUID.
  std::vector<std::string> unknown;
  std::vector<model::Uuid> ids;
  for (const auto& text : entities) {
    if (const auto id = model::parse_uuid(text))
      ids.push_back(*id);
    else
      unknown.push_back(text);
  }
  // One query covers the parsed ids, and the set then answers for each text, so an absent id given
  // twice is also reported twice.
  std::set<model::Uuid> stored;
  for (const auto& found : LS_TRY(lift(database.get_entity_names_by_ids(ids)))) stored.insert(found.id);
  // Text that fails to parse is skipped here, since the first pass has already recorded it.
  for (const auto& text : entities)
    if (const auto id = model::parse_uuid(text); id && !stored.contains(*id)) unknown.push_back(text);
  return unknown;
}

// A type that is not one of the names stores a general note, as the MCP tool does, and says so;
// a link to an entity that is not there refuses the note instead of storing something else.
CliResult<void> add(const cg::ContextGraphManager& manager, const db::Database& database, const cc::Add& args) {
  const auto type = cg::note_type_from_str(args.note_type);
  // Must come before add_note: returning here leaves neither a note nor a part of its links
  // behind.
  if (const auto unknown = LS_TRY(unknown_entities(database, args.entities)); !unknown.empty()) {
    return std::unexpected(
        CliError(fmt::format("Not the id of a stored entity: {}; --entities takes the UUIDs of "
                             "indexed entities (see `search`)",
                             fmt::join(unknown, ", "))));
  }
  auto note = cg::ContextNote::new_note(type.value_or(cg::NoteType::general), args.title, args.content);
  // The links of one note share the single entity type given on the command line.
  std::vector<cg::EntityLinkSpec> links;
  for (const auto& id : args.entities)
    links.push_back({.entity_type = args.entity_type, .entity_id = id, .link_type = "references"});
  const auto added = LS_TRY(lift(manager.add_note(std::move(note), links, {})));
  // Told only once the note is stored, and on stderr, so standard output keeps just the result
  // lines.
  if (!type) {
    fmt::print(stderr, "Unknown note type '{}', stored as a general note; the note types are: {}\n", args.note_type,
               fmt::join(cg::note_type_names(), ", "));
  }
  fmt::print("Created note #{}: {} ({})\n", added.note_id, args.title, "created");
  if (!added.entity_link_ids.empty()) fmt::print("  Linked to {} entities\n", added.entity_link_ids.size());
  return {};
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::List& args) {
  const auto notes = LS_TRY(lift(manager.operations().list_notes(args.limit, args.offset)));
  if (notes.empty()) {
    fmt::print("No context notes found.\n");
    return {};
  }
  // The number is the size of the page fetched with limit and offset, not of the whole store.
  fmt::print("Context Notes ({} total shown):\n", notes.size());
  for (const auto& note : notes)
    fmt::print("  #{} [{}] {} — {}\n", note.id.value_or(0), cg::as_str(note.note_type), note.title,
               utils::truncate_for_display(note.content, kListContentChars));
  return {};
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::Search& args) {
  const auto hits = LS_TRY(lift(manager.search_notes(args.query, args.limit)));
  if (hits.empty()) {
    fmt::print("No notes matching '{}'.\n", args.query);
    return {};
  }
  fmt::print("Search results for '{}':\n", args.query);
  for (const auto& hit : hits)
    fmt::print("  #{} [{}] {} (score: {:.2f})\n", hit.note.id.value_or(0), cg::as_str(hit.note.note_type),
               hit.note.title, hit.score);
  return {};
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::Show& args) {
  auto note = manager.operations().get_note(args.id);
  if (!note) {
    // Null when the error did not come from SQLite. SQLITE_DONE is its code for a statement that
    // ended without a further row, here an id with no note; other errors are passed on with their
    // own message.
    const auto* sqlite = note.error().as_sqlite();
    if (sqlite && sqlite->code == SQLITE_DONE)
      return std::unexpected(CliError(fmt::format("Note #{} not found", args.id)));
    return std::unexpected(CliError(note.error()));
  }
  fmt::print("Note #{} [{}]\n", args.id, cg::as_str(note->note_type));
  fmt::print("Title: {}\n", note->title);
  fmt::print("Content: {}\n", note->content);
  if (note->created_at) fmt::print("Created: {}\n", cg::display_note_time(*note->created_at));
  if (note->updated_at) fmt::print("Updated: {}\n", cg::display_note_time(*note->updated_at));
  return {};
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::Delete& args) {
  // Links go first: if removing them fails, the early return leaves the note itself undeleted.
  const auto links = LS_TRY(lift(manager.linker().delete_all_links(args.id)));
  const auto deleted = LS_TRY(lift(manager.operations().delete_note(args.id)));
  // A count of 0 means no note had this id; that prints "not_found" and still succeeds, whereas
  // showing a missing note is an error.
  fmt::print("Note #{} {} ({} links removed)\n", args.id, deleted > 0 ? "deleted" : "not_found", links);
  return {};
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::Prune& args) {
  // Returns before the pruning call below, so a dry run only reports the counts.
  if (args.dry_run) {
    const auto stats = LS_TRY(lift(manager.operations().get_prune_statistics(args.max_age_days)));
    fmt::print("Dry run: {} old active + {} old archived notes eligible for pruning (older than {} days)\n",
               stats.old_active_notes, stats.old_archived_notes, args.max_age_days);
    return {};
  }
  const auto pruned = LS_TRY(lift(manager.operations().prune_notes_capped(args.max_age_days, std::nullopt, false)));
  fmt::print("Pruned {} archived, {} deleted notes (older than {} days)\n", pruned.archived, pruned.deleted,
             args.max_age_days);
  return {};
}

// The hits of a link search under `header`, or the `none` line.
void print_linked(const std::vector<cg::ContextSearchResult>& hits, const std::string& none,
                  const std::string& header) {
  if (hits.empty()) {
    // The text already contains what the user typed, so it is passed as an argument; as a format
    // string, a brace in a concept name would be read as a placeholder.
    fmt::print("{}", none);
    return;
  }
  fmt::print("{}", header);
  for (const auto& hit : hits)
    fmt::print("  #{} {} (score: {:.2f})\n", hit.note.id.value_or(0), hit.note.title, hit.score);
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::Entity& args) {
  const auto hits =
      LS_TRY(lift(manager.search().search_by_entity_filtered(args.entity_type, std::nullopt, std::nullopt)));
  print_linked(hits, fmt::format("No context notes for entity type '{}'.\n", args.entity_type),
               fmt::format("Context for '{}' entities:\n", args.entity_type));
  return {};
}

CliResult<void> run(const cg::ContextGraphManager& manager, const cc::Concept& args) {
  const auto hits = LS_TRY(lift(manager.search().search_by_concept(args.concept_name)));
  print_linked(hits, fmt::format("No context notes for concept '{}'.\n", args.concept_name),
               fmt::format("Context for '{}':\n", args.concept_name));
  return {};
}

}  // namespace

CliResult<void> execute(const ContextCommands& command, const db::Database& database) {
  const cg::ContextGraphManager manager(database);
  // add, which checks against the index, or one overload of run per other subcommand.
  return std::visit(
      [&](const auto& args) -> CliResult<void> {
        // The test has to be made at compile time: run has no overload for cc::Add, so the other
        // branch must be discarded for it. A new subcommand type without an overload of run fails
        // to compile here.
        if constexpr (std::is_same_v<std::decay_t<decltype(args)>, cc::Add>) {
          return add(manager, database, args);
        } else {
          return run(manager, args);
        }
      },
      command);
}

}  // namespace larkspindle::cli::commands::context
