// Cross-file resolution (phase 3): the calls, type uses and imports between files, resolved
// against a symbol table of the run's files and stored as edges.
//
// Reads: the symbols and imports the parse phase took of each stored file; what discovery found
// of the edit (changed paths, the edit scope) and the paths whose parse failed; in an incremental
// run, the symbols and imports of the unchanged files from their stored rows (those of all, or,
// when the edit can be resolved alone, of the files naming a changed name), and then the stored
// symbols bearing the names it resolves; stored bodies of functions whose called names the parse
// did not take.
// Writes: the cross-file edges, through the bulk writer when it is open, else upserted with the
// first edge of each key kept; then sweeps the stored cross-file edges not found again; the
// imports of unchanged files whose rows held none (parsed again for them); gives the number of
// edges found, for the run's result.
//
// Invariants: the table is built in path order whatever order the parses finished in, so
// ambiguous names resolve alike in full and incremental runs. An incremental run resolves either
// the edit alone (the changed files and the entities resolving a name it changed) or the whole
// tree, never part of it otherwise; an unchanged file whose symbols cannot be had fails the run,
// since resolving without them would sweep the edges into it.
#pragma once

#include <cstdint>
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
#include "core/pipeline/discovery.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// One file's part of the cross-file symbol table.
struct FileSymbols {
  std::vector<parser::SymbolEntry> entries;
  std::vector<parser::ImportInfo> imports;
};

// Keyed by path text, which orders the table.
using SymbolsByFile = std::map<std::string, FileSymbols>;

// The entries of `parsed`'s entities, each with its called names when `with_called_names` and
// its kind searches bodies, and the imports of its tree.
FileSymbols symbols_of(const parser::ParsedFile& parsed, bool with_called_names);

// What the earlier phases found of the run's edit.
struct EditFacts {
  bool incremental;
  bool empty_at_start;  // a full run found no entities stored
  bool files_stored;    // the parse phase stored files
  bool rows_deleted;    // stored rows of changed or failed files were deleted
  const std::vector<std::string>& changed_paths;  // the new and changed files, as the run stores them
  const std::vector<std::string>& removed_paths;
  const std::optional<EditScope>& edit_scope;
  const std::unordered_set<std::string>& failed_paths;  // files whose parse failed in this run
  std::string_view header_language;  // what the tree gives its undecided ".h" headers
};

class CrossFileResolution {
 public:
  // `tree`: the root held open, where the unchanged files are read.
  CrossFileResolution(RunTarget& target, const PipelineConfig& config, const parser::TreeSitterParser& parser,
                      const processing::ScannedRoot& tree, const std::string& root_prefix)
      : target_(target), config_(config), parser_(parser), tree_(tree), root_prefix_(root_prefix) {}

  // Resolves what the edit changed, from the parsed files' `symbols`; `unchanged` are an
  // incremental run's unchanged files. Commits a bulk writer's pending edges. Gives the number
  // of edges found that the store holds.
  Result<std::size_t> run(SymbolsByFile symbols, std::vector<processing::FileEntry> unchanged,
                          const EditFacts& edit);

 private:
  std::optional<std::set<std::string>> names_changed_by_edit(const EditFacts& edit) const;
  Result<bool> scope_to_edit(const std::set<std::string>& changed_names,
                             const std::vector<processing::FileEntry>& unchanged, const EditFacts& edit,
                             parser::CrossFileRelationshipExtractor& extractor);
  std::span<const parser::SymbolEntry> entries_of(const std::string& path) const;
  Result<void> seed_unchanged(std::vector<processing::FileEntry> unchanged, std::string_view header_language);
  Result<void> parse_unchanged(std::vector<processing::FileEntry> files, std::string_view header_language);
  Result<std::map<model::Uuid, std::string>> stored_bodies(std::span<const model::Uuid> ids);

  RunTarget& target_;
  const PipelineConfig& config_;
  const parser::TreeSitterParser& parser_;
  const processing::ScannedRoot& tree_;
  const std::string& root_prefix_;

  SymbolsByFile symbols_;                   // the table's entries and imports until moved into it
  std::vector<model::Uuid> resolved_entities_;  // the entities of unchanged files an edit-only run re-resolved
};

}  // namespace larkspindle::pipeline
