// The road of an incremental run whose stored rows changed: the cross-file phase resolves either
// the edit alone (the changed files, and the entities of unchanged files naming a name the edit
// changed) or the whole tree. The decision is a function of facts alone (choose_road over
// RoadFacts), gathered before the phase writes anything by those who can read them: discovery
// reads the stored rows of the changed and removed files before the run writes over them (the
// edit scope); the cross-file phase compares them with the parse's symbols, counts rows in the
// index and reads the unchanged files' text for the changed names.
//
// The road is the whole tree for the first of these reasons that holds (WholeTreeReason, in the
// order they are checked), else the edit alone:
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
//   header_includes_changed a C or C++ header of the edit includes other files than before, which
//                           changes what every file including it sees
//   edges_of_another_mode   whether the graph had cross-file calls edges before the run differs
//                           from whether the mode searches calls now (the mode is not stored; in
//                           the automatic mode it follows the entity count, so an edit crossing
//                           the limit lands here too)
//   most_files_name_a_change  more than half the unchanged files name a name the edit changed
//   edit_costs_more         the entities the edit road would read again, those of the changed
//                           files and of the files naming a changed name, are more than resolving
//                           the whole tree costs in the same units (kWholeTreeShare of its
//                           entities), and more than kFewEntities
//
// What the edit road does not observe: an unchanged file is looked at only through its stored
// rows and, when names changed, its text, so a change that leaves a file's size, modification
// time and change time alone is not seen (as in every incremental run; every write moves the
// change time, so only a clock set back hides one); a name that an unchanged file resolves is
// found only where its text holds it as an identifier, or in an import standing for it; and a
// mode change is seen only through the stored calls edges, so a graph without any is taken for
// either mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/database/edit_scope.hpp"
#include "core/parser/relations/cross_file.hpp"
#include "core/processing/scanner.hpp"
#include "core/utils/required.hpp"

namespace larkspindle::pipeline {

// Why an incremental run resolves the whole tree again rather than its edit alone; the header's
// comment says when each applies. A new reason is a member here, its words in describe(), the
// facts it weighs in RoadFacts (gathered in cross_file_resolution.cpp), its check in choose_road,
// a row of the table test over the facts and one of the test that reaches each reason in a run.
enum class WholeTreeReason {
  projects_changed,
  too_many_changes,
  stored_rows_not_read,
  unfinished_run,
  rows_missing,
  imports_not_stored,
  header_includes_changed,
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

// Whether the stored rows of `files` changed, added and removed files are worth reading: beyond
// kMaxScopedFiles the road is the whole tree whatever they hold.
bool edit_scope_worth_reading(std::size_t files);

// Whether a table in `mode` searches bodies for calls (the call search itself is always on): what
// the stored calls edges say of the mode they were made in, and what counts as naming a name.
bool searches_calls(parser::CrossFileMode mode);

// Stored files as the last run left them, by path text.
using StoredStates = std::map<std::string, db::StoredFileState>;

// An incremental run's changed and removed files as their stored rows were before the run wrote
// over or deleted them, for a cross-file phase that may re-resolve the edit alone.
struct EditScope {
  std::vector<std::string> removed;  // the files gone since the last run, but those that stored nothing
  StoredStates before;
  std::map<std::string, std::string> manifest_hashes;  // the manifest's content hash of each
  // The stored graph had cross-file calls edges under the root, which the changed files' rows,
  // once stored over, may no longer hold.
  bool calls_edges = false;
};

// The edit scope, or why it was not read (the read's error).
using EditScopeRead = std::expected<EditScope, std::string>;

// The whole tree, and why: the reason, with what the log adds to it (the file or the counts behind it).
struct WholeTree {
  WholeTreeReason reason;
  std::string detail;
};

// The edit alone, with what it re-resolves beside the changed files.
struct EditAlone {
  std::set<std::string> changed_names;        // the names whose entries the edit changed
  std::vector<processing::FileEntry> naming;  // the unchanged files naming one of them
  parser::CrossFileMode mode = parser::CrossFileMode::off;  // what a whole-tree table would take
};

using Road = std::variant<EditAlone, WholeTree>;

// The unchanged files whose text names a changed name, and how many entities they hold.
struct NamingFiles {
  std::vector<processing::FileEntry> files;
  std::uint64_t entities = 0;
};

// Everything choose_road weighs. Each field is read or derived before the road is chosen; the
// comment of each reason above says which it weighs. Every one is given where the facts are built
// (utils::Required), so a fact a new reason weighs cannot be left at a default by forgetting it.
struct RoadFacts {
  utils::Required<bool> projects_changed;
  utils::Required<std::size_t> files_changed;  // changed, added and removed files, each counted once
  // Of the edit scope: why it was not read; else the first changed file whose stored rows carry a
  // checksum its manifest row does not vouch for, and the first changed or removed file with a
  // manifest row but no stored rows.
  utils::Required<std::optional<std::string>> scope_not_read;
  utils::Required<std::optional<std::string>> unvouched_file;
  utils::Required<std::optional<std::string>> file_without_rows;
  utils::Required<std::uint64_t> files_without_imports;                    // stored under the root
  utils::Required<std::optional<std::string>> header_with_other_includes;  // the first changed or removed one
  utils::Required<parser::CrossFileMode> configured_mode;
  utils::Required<bool> calls_edges;        // the stored graph had cross-file calls edges under the root
  utils::Required<std::uint64_t> entities;  // stored under the root
  // The names whose entries the changed and removed files define differently.
  utils::Required<std::set<std::string>> changed_names;
  utils::Required<std::uint64_t> changed_entities;  // the changed files' entities, as parsed
  utils::Required<std::size_t> unchanged_files;     // with stored rows
  // Unset while not read: reading it reads the unchanged files' text, so it is read only when the
  // other facts leave the edit alone (empty without being read when no name changed).
  utils::Required<std::optional<NamingFiles>> naming;
};

// The road `facts` give: the whole tree for the first reason that holds, else the edit alone, its
// mode the one a whole-tree table over the stored entities would take. Without `naming` the last
// two reasons, which weigh it, are not checked.
Road choose_road(RoadFacts facts);

}  // namespace larkspindle::pipeline
