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
// the edit alone (the entities of the changed files stored otherwise before, and the entities
// resolving a name it changed) or the whole tree, never part of it otherwise; an unchanged file
// whose symbols cannot be had fails the run, since resolving without them would sweep the edges
// into it.
//
// The road of an incremental run whose stored rows changed, the edit alone or the whole tree, is
// chosen from facts the phase gathers before it writes anything (road.hpp says which and why).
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
#include "core/pipeline/road.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/projects.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// One file's part of the cross-file symbol table.
struct FileSymbols {
  std::vector<parser::SymbolEntry> entries;
  std::vector<parser::ImportInfo> imports;
};

// Keyed by path text, which orders the table.
using SymbolsByFile = std::map<std::string, FileSymbols>;

// The entries of `parsed`'s entities, without their call sites (the phase reads the stored ones
// back as it needs them), and the imports of its tree.
FileSymbols symbols_of(const parser::ParsedFile& parsed);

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

 private:
  // Takes the road of an incremental run whose stored rows changed: the whole tree, the unchanged
  // files' symbols seeded, or the edit alone, `extractor` scoped to it. Gives whether the whole tree.
  Result<bool> take_road(const db::Database& db, const processing::ScannedRoot& tree,
                         std::vector<processing::FileEntry> unchanged, const EditFacts& edit,
                         parser::CrossFileRelationshipExtractor& extractor);
  // Moves the symbols into `table`, with every file of the tree and its projects.
  void fill_table(parser::SymbolTable& table, const std::vector<std::string>& tree_files,
                  const processing::ProjectLayout& projects);
  // The road of an incremental run whose stored rows changed, from `symbols` (the parsed files'),
  // what the earlier phases found and reads of `db` and of the `unchanged` files beneath `tree`
  // alone. Fails only when a read it needs fails.
  Result<Road> find_road(const db::Database& db, const processing::ScannedRoot& tree, const SymbolsByFile& symbols,
                         const std::vector<processing::FileEntry>& unchanged, const EditFacts& edit) const;
  // The facts of find_road but which unchanged files name a changed name.
  Result<RoadFacts> road_facts(const db::Database& db, const SymbolsByFile& symbols, std::size_t unchanged_files,
                               const EditFacts& edit) const;
  // The `unchanged` files whose text names one of `names`, searched as a table in `mode` does.
  Result<NamingFiles> naming_files(const db::Database& db, const processing::ScannedRoot& tree,
                                   const std::vector<processing::FileEntry>& unchanged,
                                   const std::set<std::string>& names, parser::CrossFileMode mode) const;
  // Only in incremental runs, which load nothing in bulk: they read and write `db` directly.
  Result<void> scope_to_edit(const db::Database& db, const processing::ScannedRoot& tree, EditAlone road,
                             const std::vector<processing::FileEntry>& unchanged, const EditFacts& edit,
                             parser::CrossFileRelationshipExtractor& extractor);
  // The unchanged files' symbols and imports from their rows, with their call sites when
  // `with_call_sites` (else the phase reads those back as it goes); the imports and call sites of
  // the files parsed again for want of them join `to_store`.
  Result<SymbolsByFile> seed_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                                       std::vector<processing::FileEntry> unchanged, std::string_view header_language,
                                       bool with_call_sites, std::vector<db::ParseFacts>& to_store) const;
  Result<void> parse_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                               std::vector<processing::FileEntry> files, std::string_view header_language,
                               SymbolsByFile& out, std::vector<db::ParseFacts>& to_store) const;

  const PipelineConfig& config_;             // the pipeline's
  const parser::TreeSitterParser& parser_;  // the pipeline's
  std::string root_prefix_;

  SymbolsByFile symbols_;                   // the table's entries and imports until moved into it
  std::vector<model::Uuid> resolved_entities_;  // the entities an edit-only run re-resolved
};

}  // namespace larkspindle::pipeline
