// The table of the edit road: what an incremental run that resolves its edit alone (road.hpp)
// loads for the cross-file phase, in three steps. Gather: the facts are read through EditRoadReads
// (the store and the tree in a run, memory in tests). Decide: the rounds that grow the table,
// functions of those facts alone: the files that resolve again (the changed ones, those naming a
// changed name, then round by round those naming a type that extends one, as far as the table
// follows bases), the entities of those files whose resolution can differ, and the stored entries
// bearing the names they resolve, grown through imports, bases, attribute and result types and
// the types holding few members of a guessed name. Expand: the phase takes the table and sets its
// extractor to resolve those files and entities alone (cross_file_resolution.cpp).
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/database/edit_scope.hpp"
#include "core/error.hpp"
#include "core/parser/relations/cross_file.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/road.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// What the edit road reads of the index and the tree; the paths are path texts, as the table's.
class EditRoadReads {
 public:
  virtual ~EditRoadReads() = default;
  // The symbols, imports and call sites of unchanged `files`, by path; a file that gave nothing is
  // missing.
  virtual Result<SymbolsByFile> unchanged_symbols(std::vector<processing::FileEntry> files) = 0;
  // Per file of `files`, whether its text names one of `names` (NameMentions, searching calls when
  // `calls_searched`).
  virtual std::vector<bool> naming(const std::set<std::string>& names, bool calls_searched,
                                   std::span<const processing::FileEntry> files) = 0;
  // The call sites the parse stored for the entities of the files of `paths`.
  virtual Result<db::StoredCallSites> call_sites(std::span<const std::string> paths) = 0;
  // Of `names`, those a stored entity a reference may reach bears (parser::kCallableTypes).
  virtual Result<std::vector<std::string>> referable_names(std::span<const std::string> names) = 0;
  // The stored imports of every file of one of `languages` whose rows hold them, by path.
  virtual Result<std::map<std::string, std::vector<parser::ImportInfo>>> imports(
      std::span<const std::string> languages) = 0;
  // The stored imports binding one of `names`, of the files of one of `languages`, by path, each
  // file's in the order they stand (db::stored_imports_binding).
  virtual Result<std::map<std::string, std::vector<parser::ImportInfo>>> imports_binding(
      std::span<const std::string> names, std::span<const std::string> languages) = 0;
  // The stored entries bearing one of `names`, of one of `languages`, outside the files of
  // `excluded`, by path and then in row order (db::stored_symbols_named).
  virtual Result<std::vector<parser::SymbolEntry>> entries_named(std::span<const std::string> names,
                                                                 std::span<const std::string> excluded,
                                                                 std::span<const std::string> languages) = 0;
};

// What the rounds decide: the table's files and what of them resolves again.
struct EditTable {
  // The changed files' symbols with their stored call sites, the seeded files', the stored
  // entries reached (under their paths) and, of the other files of their families, the imports
  // binding a name the table holds or a star import (all of them where a file's includes decide
  // what its calls see).
  SymbolsByFile symbols;
  std::set<std::string> changed_names;  // the edit's, and the types extending them
  // The files whose entries resolve again: the changed ones, then the unchanged files seeded.
  std::vector<std::string> resolving;
  // The entities of those files whose edges resolve again, the changed files' first: of a changed
  // file, those not stored alike before or resolving a changed name; of an unchanged one, those
  // resolving a changed name. The edges of the others stand.
  std::vector<model::Uuid> resolved_entities;
  std::size_t changed_entities_resolved = 0;  // of resolved_entities, the changed files'
  std::size_t names = 0;                      // the names the table was loaded for
};

// The table of `road` over `parsed` (the changed files' symbols), reading through `reads` alone;
// `changed_paths` are the changed files, `before` what the last run stored of them, `unchanged`
// the others. `extractor` says what an entry's resolution reads.
Result<EditTable> decide_edit_table(EditRoadReads& reads, EditAlone road, SymbolsByFile parsed,
                                    const std::vector<std::string>& changed_paths, const StoredStates& before,
                                    std::vector<processing::FileEntry> unchanged,
                                    const parser::CrossFileRelationshipExtractor& extractor);

// The rounds, each a step of decide_edit_table.

// Of the entries of the files of `paths` in `symbols`, those extending a changed name change with
// it: their names join `changed_names`. Gives the names that joined.
std::set<std::string> extend_changed_names(const SymbolsByFile& symbols, std::span<const std::string> paths,
                                           std::set<std::string>& changed_names);

// The names the resolving files' entries need the table to hold, and what decides how far the
// table grows from them.
struct NamesToLoad {
  std::set<std::string> names;
  std::set<std::string> guessed;    // of calls on receivers the code may not identify
  std::set<std::string> callees;    // of calls whose results receivers hold: their stated results count
  std::set<std::string> languages;  // of the entries resolving
  bool follows_attributes = false;  // a call's receiver is an attribute of a typed value: app.router.f()
};

// The entries of the resolving files whose resolution can differ resolve again, and are added to
// `table.resolved_entities`: those a name they resolve, the types their scope reads, or what an
// import of their file makes of a name, is one the edit changed; and of a changed file, those not
// stored alike under their id in `before` (the same kind, holder, facts, referenced types and call
// sites, in a file with the same imports). The first `changed_files` of `table.resolving` are the
// changed ones. `referable`: the names a stored callable bears, the only ones a reference needs
// loaded.
NamesToLoad names_to_load(EditTable& table, std::size_t changed_files, const StoredStates& before,
                          const std::set<std::string>& referable,
                          const parser::CrossFileRelationshipExtractor& extractor, parser::CrossFileMode mode);

// What the entries `reached` name in turn: the types they extend, the types of their attributes
// (when `wants.follows_attributes`, whose callees join `wants.callees`), the results callees state,
// and, of a guessed name few callable members bear, the types holding them.
std::set<std::string> types_named(std::span<const parser::SymbolEntry> reached, NamesToLoad& wants);

}  // namespace larkspindle::pipeline
