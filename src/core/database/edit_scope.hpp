// What an incremental run reads of the rows it is about to store over, so that an edit which leaves
// a file's defined names as they were re-resolves that file's own cross-file edges and nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/store.hpp"
#include "core/error.hpp"
#include "core/model/ids.hpp"
#include "core/parser/relations/symbol_table.hpp"

namespace larkspindle::db {

// What other files' resolution sees of one stored entity.
struct SymbolKey {
  std::string name;
  std::string type;
  std::string id;
  std::string language;
  std::optional<parser::ResolutionFacts> facts;  // of its entry; none when its row was not read
  bool operator==(const SymbolKey&) const = default;
};

// The key of an entry of the cross-file symbol table.
SymbolKey symbol_key(const parser::SymbolEntry& entry);

// A stored file as the last run left it: its content checksum, its entities' keys in row order,
// its imports (none when its row holds none) and its entities' entries, each with the call sites
// its edges were resolved from (none of a file whose row holds no call sites).
struct StoredFileState {
  std::string checksum;
  std::vector<SymbolKey> symbols;
  std::optional<std::vector<parser::ImportInfo>> imports;
  std::vector<parser::SymbolEntry> entries;
};

// The file as it stood when taken, however long the reads on it last and whatever is written
// meanwhile: a read transaction on a connection of its own, its snapshot taken at once. It ends
// (only read, it is rolled back) when dropped, before its connection goes back to the pool.
class Snapshot {
 public:
  static Result<Snapshot> take(const ConnectionPool& pool);
  Connection& connection() const { return *conn_; }

 private:
  Snapshot(PooledConnection conn, Transaction read) : conn_(std::move(conn)), read_(std::move(read)) {}
  PooledConnection conn_;
  Transaction read_;
};

// Keyed by path; a path with no files row is missing.
Result<std::map<std::string, StoredFileState>> load_stored_file_states(Connection& conn,
                                                                       std::span<const std::string> paths);

// Every stored entity under `root_prefix` bearing one of `names`, of one of `languages` (any when
// empty), outside the files of `excluded`,
// as entries of the cross-file symbol table (without call sites: they are there to be reached;
// each placed in its container as
// its membership edge says), ordered by path and then in row order: the order the table of a
// whole run holds them in. An entity whose row does not decode is left out.
Result<std::vector<parser::SymbolEntry>> stored_symbols_named(const ConnectionPool& pool,
                                                              std::span<const std::string> names,
                                                              std::string_view root_prefix,
                                                              std::span<const std::string> excluded,
                                                              std::span<const std::string> languages = {});

// Of `names`, those a stored entity under `root_prefix` that a reference may reach bears
// (parser::kCallableTypes).
Result<std::vector<std::string>> stored_referable_names(const ConnectionPool& pool, std::span<const std::string> names,
                                                        std::string_view root_prefix);

// The stored imports of every file of one of `languages` under `root_prefix` whose row holds them,
// keyed by path.
Result<std::map<std::string, std::vector<parser::ImportInfo>>> stored_imports_under(
    const ConnectionPool& pool, std::string_view root_prefix, std::span<const std::string> languages);

// The stored imports binding one of `names`, of the files of one of `languages` under
// `root_prefix`, keyed by path, each file's in the order its imports stand. None of a language
// whose includes decide what its calls see: stored_imports_under reads those whole.
Result<std::map<std::string, std::vector<parser::ImportInfo>>> stored_imports_binding(
    const ConnectionPool& pool, std::span<const std::string> names, std::string_view root_prefix,
    std::span<const std::string> languages);

// A stored file's part of the cross-file symbol table, as a parse of its stored text gives it.
struct StoredFileSymbols {
  // In row order, each with the call sites its files row holds for it when they were asked for.
  std::vector<parser::SymbolEntry> entries;
  // None when its files row holds none: written by a version that did not keep them.
  std::optional<std::vector<parser::ImportInfo>> imports;
  bool call_sites_stored = false;  // the files row holds its call sites; else a version that kept none wrote it
  std::optional<Error> failure;    // an entity's row did not decode, as a read of its entities would fail
};

// The symbols and imports of the files of `paths`, with their call sites when `with_call_sites`,
// keyed by path, in one read of their files and entities rows; a path with no files row is missing.
Result<std::map<std::string, StoredFileSymbols>> load_file_symbols(const ConnectionPool& pool,
                                                                   std::span<const std::string> paths,
                                                                   bool with_call_sites);

// Files stored under `root_prefix` whose rows hold no imports or no call sites.
Result<std::uint64_t> count_files_without_parse_facts(const ConnectionPool& pool, std::string_view root_prefix);

// A file's imports and call sites as imports_to_json and sites_to_json give them, for a row that
// holds neither or one of them.
struct ParseFacts {
  std::string path;
  std::string imports;
  std::string call_sites;
};

// Stores the imports and call sites of files whose rows hold none, each only where its row has none.
Result<void> store_missing_parse_facts(const ConnectionPool& pool, std::span<const ParseFacts> files);

// Deletes the cross-file edges that the entities of the files of `paths`, and the entities of
// `ids`, found (their calls and uses edges, and the reverses those gave) and whose key is not in
// `keep`; returns how many.
Result<std::uint64_t> delete_cross_file_edges_found_by_except(const ConnectionPool& pool,
                                                              std::span<const std::string> paths, const EdgeKeys& keep,
                                                              std::span<const model::Uuid> ids = {});

// Whether a cross-file calls edge starts at an entity under `root_prefix`: the mode of the run
// that stored the graph searched calls.
Result<bool> has_cross_file_calls_under(Connection& conn, std::string_view root_prefix);

// Entities stored under `root_prefix`.
Result<std::uint64_t> count_entities_under(const ConnectionPool& pool, std::string_view root_prefix);

// Entities stored in the files of `paths`.
Result<std::uint64_t> count_entities_in_files(const ConnectionPool& pool, std::span<const std::string> paths);

}  // namespace larkspindle::db
