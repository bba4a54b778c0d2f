#include "core/pipeline/road.hpp"

#include <fmt/format.h>

#include <utility>

namespace larkspindle::pipeline {

namespace {

// The mode a whole-tree table over `entities` takes when configured `mode`.
parser::CrossFileMode effective_mode(parser::CrossFileMode mode, std::uint64_t entities) {
  if (mode != parser::CrossFileMode::automatic) return mode;
  return entities <= parser::CrossFileRelationshipExtractor::auto_mode_limit ? parser::CrossFileMode::calls_and_type_uses
                                                                              : parser::CrossFileMode::type_uses;
}

}  // namespace

std::string_view describe(WholeTreeReason reason) {
  switch (reason) {
    case WholeTreeReason::projects_changed: return "the projects of the tree changed";
    case WholeTreeReason::too_many_changes: return "more files changed than an edit is resolved alone with";
    case WholeTreeReason::stored_rows_not_read: return "the stored rows of the changed files were not read";
    case WholeTreeReason::unfinished_run: return "a changed file was stored by a run that did not complete";
    case WholeTreeReason::rows_missing: return "a changed or removed file has a manifest row but no stored rows";
    case WholeTreeReason::imports_not_stored: return "stored files hold no imports, as a version that kept none stored them";
    case WholeTreeReason::header_includes_changed: return "a header of the edit includes other files than before";
    case WholeTreeReason::edges_of_another_mode: return "the stored edges were made in another mode";
    case WholeTreeReason::most_files_name_a_change: return "most unchanged files name a changed name";
    case WholeTreeReason::edit_costs_more: return "the edit alone would read again more than the whole tree costs";
  }
  return "";
}

bool edit_scope_worth_reading(std::size_t files) { return files <= kMaxScopedFiles; }

bool searches_calls(parser::CrossFileMode mode) { return mode == parser::CrossFileMode::calls_and_type_uses; }

Road choose_road(RoadFacts facts) {
  using enum WholeTreeReason;
  const auto whole_tree = [](WholeTreeReason reason, std::string detail = {}) {
    return Road(WholeTree{reason, std::move(detail)});
  };
  if (facts.projects_changed) return whole_tree(projects_changed);
  if (!edit_scope_worth_reading(facts.files_changed))
    return whole_tree(too_many_changes, fmt::format("{} files, more than {}", *facts.files_changed, kMaxScopedFiles));
  if (facts.scope_not_read->has_value()) return whole_tree(stored_rows_not_read, std::move(**facts.scope_not_read));
  if (facts.unvouched_file->has_value()) return whole_tree(unfinished_run, std::move(**facts.unvouched_file));
  if (facts.file_without_rows->has_value()) return whole_tree(rows_missing, std::move(**facts.file_without_rows));
  // Parsing every file without them once stores them all, and the edits after it go this road.
  if (facts.files_without_imports > 0)
    return whole_tree(imports_not_stored, fmt::format("{} files", *facts.files_without_imports));
  // What a C or C++ file sees is what it includes, through every header it includes.
  if (facts.header_with_other_includes->has_value())
    return whole_tree(header_includes_changed, std::move(**facts.header_with_other_includes));
  // The mode is not stored; a graph that had no calls edges may have been made without the call
  // search, and one with them was made with it. An edit that moves the entity count across the
  // automatic mode's limit changes every file's edges, and the stored edges then say another mode.
  const parser::CrossFileMode mode = effective_mode(facts.configured_mode, facts.entities);
  if (facts.calls_edges != searches_calls(mode)) return whole_tree(edges_of_another_mode);
  std::optional<NamingFiles>& naming = *facts.naming;
  if (naming) {
    if (naming->files.size() > facts.unchanged_files / 2)
      return whole_tree(most_files_name_a_change,
                        fmt::format("{} of {} files", naming->files.size(), *facts.unchanged_files));
    // What the edit road reads again: every entity of the changed files and of those naming a
    // changed name, body and all.
    const std::uint64_t read_again = facts.changed_entities + naming->entities;
    if (read_again > kFewEntities &&
        static_cast<double>(read_again) > kWholeTreeShare * static_cast<double>(*facts.entities))
      return whole_tree(edit_costs_more, fmt::format("{} of {} entities", read_again, *facts.entities));
  }
  return EditAlone{std::move(*facts.changed_names),
                   naming ? std::move(naming->files) : std::vector<processing::FileEntry>{}, mode};
}

}  // namespace larkspindle::pipeline
