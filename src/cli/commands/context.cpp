#include "cli/commands/context.hpp"

#include <fmt/core.h>

#include <type_traits>
#include <variant>

#include "core/context_graph/manager.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::cli::commands::context {

namespace {

namespace cg = context_graph;
namespace cc = context_commands;

constexpr std::size_t kListContentChars = 60;

CliResult<void> add(const cg::ContextGraphManager& manager, const cc::Add& args) {
  auto note = cg::ContextNote::new_note(cg::note_type_from_str(args.note_type).value_or(cg::NoteType::general),
                                        args.title, args.content);
  std::vector<cg::EntityLinkSpec> links;
  for (const auto& id : args.entities)
    links.push_back({.entity_type = args.entity_type, .entity_id = id, .link_type = "references"});
  const auto added = LS_TRY(lift(manager.add_note(std::move(note), links, {})));
  fmt::print("Created note #{}: {} ({})\n", added.note_id, args.title, "created");
  if (!added.entity_link_ids.empty()) fmt::print("  Linked to {} entities\n", added.entity_link_ids.size());
  return {};
}

CliResult<void> list(const cg::ContextGraphManager& manager, const cc::List& args) {
  const auto notes = LS_TRY(lift(manager.operations().list_notes(args.limit, args.offset)));
  if (notes.empty()) {
    fmt::print("No context notes found.\n");
    return {};
  }
  fmt::print("Context Notes ({} total shown):\n", notes.size());
  for (const auto& note : notes)
    fmt::print("  #{} [{}] {} — {}\n", note.id.value_or(0), cg::as_str(note.note_type), note.title,
               utils::truncate_for_display(note.content, kListContentChars));
  return {};
}

CliResult<void> search(const cg::ContextGraphManager& manager, const cc::Search& args) {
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

CliResult<void> show(const cg::ContextGraphManager& manager, const cc::Show& args) {
  const auto note = manager.operations().get_note(args.id);
  if (!note) {
    fmt::print("Note #{} not found: {}\n", args.id, note.error().message());
    return {};
  }
  fmt::print("Note #{} [{}]\n", args.id, cg::as_str(note->note_type));
  fmt::print("Title: {}\n", note->title);
  fmt::print("Content: {}\n", note->content);
  if (note->created_at) fmt::print("Created: {}\n", cg::display_note_time(*note->created_at));
  if (note->updated_at) fmt::print("Updated: {}\n", cg::display_note_time(*note->updated_at));
  return {};
}

CliResult<void> delete_one(const cg::ContextGraphManager& manager, const cc::Delete& args) {
  const auto links = LS_TRY(lift(manager.linker().delete_all_links(args.id)));
  const auto deleted = LS_TRY(lift(manager.operations().delete_note(args.id)));
  fmt::print("Note #{} {} ({} links removed)\n", args.id, deleted > 0 ? "deleted" : "not_found", links);
  return {};
}

CliResult<void> prune(const cg::ContextGraphManager& manager, const cc::Prune& args) {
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

void print_linked(const std::vector<cg::ContextSearchResult>& hits) {
  for (const auto& hit : hits)
    fmt::print("  #{} {} (score: {:.2f})\n", hit.note.id.value_or(0), hit.note.title, hit.score);
}

CliResult<void> entity(const cg::ContextGraphManager& manager, const cc::Entity& args) {
  const auto hits =
      LS_TRY(lift(manager.search().search_by_entity_filtered(args.entity_type, std::nullopt, std::nullopt)));
  if (hits.empty()) {
    fmt::print("No context notes for entity type '{}'.\n", args.entity_type);
    return {};
  }
  fmt::print("Context for '{}' entities:\n", args.entity_type);
  print_linked(hits);
  return {};
}

CliResult<void> concept_notes(const cg::ContextGraphManager& manager, const cc::Concept& args) {
  const auto hits = LS_TRY(lift(manager.search().search_by_concept(args.concept_name)));
  if (hits.empty()) {
    fmt::print("No context notes for concept '{}'.\n", args.concept_name);
    return {};
  }
  fmt::print("Context for '{}':\n", args.concept_name);
  print_linked(hits);
  return {};
}

}  // namespace

CliResult<void> execute(const ContextCommands& command, const db::Database& database) {
  const cg::ContextGraphManager manager(database);
  return std::visit(
      [&](const auto& args) -> CliResult<void> {
        using C = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<C, cc::Add>)
          return add(manager, args);
        else if constexpr (std::is_same_v<C, cc::List>)
          return list(manager, args);
        else if constexpr (std::is_same_v<C, cc::Search>)
          return search(manager, args);
        else if constexpr (std::is_same_v<C, cc::Show>)
          return show(manager, args);
        else if constexpr (std::is_same_v<C, cc::Delete>)
          return delete_one(manager, args);
        else if constexpr (std::is_same_v<C, cc::Prune>)
          return prune(manager, args);
        else if constexpr (std::is_same_v<C, cc::Entity>)
          return entity(manager, args);
        else
          return concept_notes(manager, args);
      },
      command);
}

}  // namespace larkspindle::cli::commands::context
