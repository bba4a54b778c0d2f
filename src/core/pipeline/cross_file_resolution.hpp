// Cross-file resolution (phase 3): the calls, type uses and imports between files, resolved
// against a symbol table of the run's files and stored as edges.
//
// Reads, all given to the call: the symbols and imports the parse phase took of each stored file;
// what discovery found of the tree (its projects) and of the edit (changed paths, the edit scope)
// and the paths whose parse failed; in an incremental run, the symbols and imports of the
// unchanged files from their stored rows (those of all, or, when the edit can be resolved alone,
// of the files naming a changed name), and then the stored symbols bearing the names it resolves;
// stored bodies of functions whose called names the parse did not take; to choose its road, the
// text of the unchanged files when the edit changed names.
// Writes, into the target the call is given: the cross-file edges, through the bulk writer when
// it is open, else upserted with the first edge of each key kept; then sweeps the stored
// cross-file edges not found again; the imports of unchanged files whose rows held none (parsed
// again for them).
// Gives the number of edges found, for the run's result.
//
// Invariants: the table is built in path order whatever order the parses finished in, so
// ambiguous names resolve alike in full and incremental runs. An incremental run resolves either
// the edit alone (the changed files and the entities resolving a name it changed) or the whole
// tree, never part of it otherwise; an unchanged file whose symbols cannot be had fails the run,
// since resolving without them would sweep the edges into it.
//
// The road of an incremental run whose stored rows changed is one value (EditRoad), chosen from
// reads alone before the phase writes anything. It is the whole tree, for the first of these
// reasons that holds (WholeTreeReason, in the order they are checked), else the edit alone:
//   projects_changed        the tree's projects differ from those the stored edges were resolved
//                           under (a project manifest added, removed, moved or made a workspace's,
//                           or no record of them), which moves files below it to another project
//   too_many_changes        more files changed, were added or were removed (each counted once)
//                           than kMaxScopedFiles; their stored rows are then not read at all
//   stored_rows_not_read    reading the stored rows of the changed and removed files failed
//   unfinished_run          a changed file's stored rows carry a checksum its manifest row does
//                           not vouch for: a run stopped after storing them
//   rows_missing            a changed or removed file has a manifest row but no stored rows
//   imports_not_stored      stored files hold no imports, as a version that kept none stored them
//   edges_of_another_mode   whether the graph had cross-file calls edges before the run differs
//                           from whether the mode searches calls now (the mode is not stored; in
//                           the automatic mode it follows the symbol count, so an edit crossing
//                           the limit lands here too)
//   most_files_name_a_change  more than half the unchanged files name a name the edit changed
//   edit_costs_more         the entities the edit road would read again, those of the changed
//                           files and of the files naming a changed name, are more than resolving
//                           the whole tree costs in the same units (kWholeTreeShare of its
//                           entities), and more than kFewEntities
// What the edit road does not observe: an unchanged file is looked at only through its stored
// rows and, when names changed, its text, so a change that leaves a file's size, modification
// time and change time alone is not seen (as in every incremental run; every write moves the
// change time, so only a clock set back hides one); a name that an unchanged file resolves is
// found only where its text holds it as an identifier, or in an import standing for it; and a
// mode change is seen only through the stored calls edges, so a graph without any is taken for
// either mode.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/parser/relations/cross_file.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/database/edit_scope.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/projects.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// Why an incremental run resolves the whole tree again rather than its edit alone; the header's
// comment says when each applies. A new reason is a member here, its words in describe(), its
// check in CrossFileResolution::choose_road and a row of the test that reaches each reason.
enum class WholeTreeReason {
  projects_changed,
  too_many_changes,
  stored_rows_not_read,
  unfinished_run,
  rows_missing,
  imports_not_stored,
  edges_of_another_mode,
  most_files_name_a_change,
  edit_costs_more,
};

// The reason in the words of the log: "Incremental: resolving the whole tree again: {}".
std::string_view describe(WholeTreeReason reason);

// Beyond this many changed, added and removed files, resolving the whole tree again is as cheap.
inline constexpr std::size_t kMaxScopedFiles = 256;
// The share of the tree's entities whose reading again costs what resolving the whole tree does:
// the edit road reads each one's body and looks its names up one by one, where the whole tree's
// road reads them in bulk. Fewer than kFewEntities cost less than any full scan, whatever share
// of the tree they are.
inline constexpr double kWholeTreeShare = 0.4;
inline constexpr std::uint64_t kFewEntities = 500;

// A reason, with what the log adds to it: the file or the counts behind it.
struct WholeTree {
  WholeTreeReason reason;
  std::string detail;
};

// An incremental run's changed and removed files as their stored rows were before the run wrote
// over or deleted them, for a cross-file phase that may re-resolve the edit alone.
struct EditScope {
  std::vector<std::string> removed;  // the files gone since the last run, but those that stored nothing
  std::map<std::string, db::StoredFileState> before;
  std::map<std::string, std::string> manifest_hashes;  // the manifest's content hash of each
  // The stored graph had cross-file calls edges under the root, which the changed files' rows,
  // once stored over, may no longer hold.
  bool calls_edges = false;
};

// The edit scope, or why discovery did not read it.
using EditScopeRead = std::expected<EditScope, WholeTree>;

// One file's part of the cross-file symbol table.
struct FileSymbols {
  std::vector<parser::SymbolEntry> entries;
  std::vector<parser::ImportInfo> imports;
};

// Keyed by path text, which orders the table.
using SymbolsByFile = std::map<std::string, FileSymbols>;

// The entries of `parsed`'s entities, each with its call sites when `with_call_sites` and its kind
// searches bodies, and the imports of its tree.
FileSymbols symbols_of(const parser::ParsedFile& parsed, bool with_call_sites);

// What the earlier phases found of the run's edit.
struct EditFacts {
  bool incremental;
  bool empty_at_start;  // a full run found no entities stored
  bool files_stored;    // the parse phase stored files
  bool rows_deleted;    // stored rows of changed or failed files were deleted
  const std::vector<std::string>& changed_paths;  // the new and changed files, as the run stores them
  const std::vector<std::string>& removed_paths;
  const EditScopeRead& edit_scope;
  std::string_view header_language;  // what the tree gives its undecided ".h" headers
  processing::ProjectLayout projects = {};  // the tree's projects, which bound the anywhere step
  bool projects_changed = false;            // from those the stored edges were resolved under
};

// How an incremental run resolves its edit: the whole tree and why, or the edit alone with what
// it re-resolves beside the changed files.
struct EditRoad {
  std::optional<WholeTree> whole_tree;
  std::set<std::string> changed_names;  // the names whose entries the edit changed
  std::vector<processing::FileEntry> naming;  // the unchanged files naming one of them
  parser::CrossFileMode mode = parser::CrossFileMode::off;  // what a whole-tree table would take
};

// One cross-file phase: construct it for the call to run.
class CrossFileResolution {
 public:
  // The pipeline's configuration and parser; `root_prefix`: the path text of the run's root with a
  // trailing "/".
  CrossFileResolution(const PipelineConfig& config, const parser::TreeSitterParser& parser, std::string root_prefix)
      : config_(config), parser_(parser), root_prefix_(std::move(root_prefix)) {}

  // Resolves what the edit changed into `target`, from the parsed files' `symbols`; `unchanged`
  // are an incremental run's unchanged files, read beneath `tree`. Commits a bulk writer's pending
  // edges. Gives the number of edges found that the store holds.
  Result<std::size_t> run(RunTarget& target, const processing::ScannedRoot& tree, SymbolsByFile symbols,
                          std::vector<processing::FileEntry> unchanged, const EditFacts& edit);

  // The road of an incremental run whose stored rows changed, from `symbols` (the parsed files')
  // and reads of `db` and of the unchanged files alone. Fails only when a read it needs fails.
  Result<EditRoad> choose_road(const db::Database& db, const processing::ScannedRoot& tree, const SymbolsByFile& symbols,
                               const std::vector<processing::FileEntry>& unchanged, const EditFacts& edit) const;

 private:
  // Only in incremental runs, which load nothing in bulk: they read and write `db` directly.
  Result<void> scope_to_edit(const db::Database& db, const processing::ScannedRoot& tree, EditRoad road,
                             const std::vector<processing::FileEntry>& unchanged, const EditFacts& edit,
                             parser::CrossFileRelationshipExtractor& extractor);
  Result<void> seed_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                              std::vector<processing::FileEntry> unchanged, std::string_view header_language);
  Result<void> parse_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                               std::vector<processing::FileEntry> files, std::string_view header_language);

  const PipelineConfig& config_;             // the pipeline's
  const parser::TreeSitterParser& parser_;  // the pipeline's
  std::string root_prefix_;

  SymbolsByFile symbols_;                   // the table's entries and imports until moved into it
  std::vector<model::Uuid> resolved_entities_;  // the entities of unchanged files an edit-only run re-resolved
};

}  // namespace larkspindle::pipeline
