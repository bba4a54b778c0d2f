// The cross-file phase of an indexing run: for each symbol of the project-wide table, the call sites
// its code holds (read from the syntax tree at parse time, site_reader.hpp) and the types its
// signature mentions, resolved through the table into calls, references and uses edges.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/relations/symbol_table.hpp"

namespace larkspindle::parser {

// What the cross-file phase looks for.
enum class CrossFileMode : std::uint8_t {
  off,                  // nothing
  type_uses,            // uses edges from the type names of each symbol's signature and fields
  calls_and_type_uses,  // those, and the calls and references edges of each symbol's call sites
  automatic,            // calls_and_type_uses up to auto_mode_limit symbols, type_uses above
};

// The database operations the whole-table run needs; the pipeline binds them to the store.
struct CrossFileStore {
  // The call sites the files of `paths` hold, for entries the table was given none of.
  std::function<Result<SitesById>(std::span<const std::string>)> call_sites;
  // Returns how many of the edges were stored (an edge whose key is stored already is not).
  std::function<Result<std::uint64_t>(const std::vector<model::Relationship>&)> insert_relationships;
};

class CrossFileRelationshipExtractor {
 public:
  static constexpr std::size_t chunk_size = 4096;
  static constexpr std::size_t auto_mode_limit = 500'000;  // above it, automatic skips the call search

  SymbolTable symbol_table;
  bool call_search_enabled = true;
  CrossFileMode mode = CrossFileMode::automatic;
  // When either is set, only the entries of these files (paths as the entries spell them) and
  // these entities make edges; the rest of the table is there to resolve names.
  std::optional<std::unordered_set<std::string>> source_files;
  std::optional<std::unordered_set<model::Uuid, model::UuidHash>> source_entities;

  // What a whole-table run does with the current table and mode: never automatic.
  CrossFileMode effective_mode() const;

  // The names the entry's edges are resolved from: those its call sites write (calls_and_type_uses
  // only): each called name, the parts of its receiver's path, of its stated type and of the
  // callee its receiver is the result of; then its referenced types.
  // With `referable`, a reference's names only when that set holds the name it writes.
  std::vector<std::string> names_to_resolve(const SymbolEntry& entry, CrossFileMode mode,
                                            const std::set<std::string>* referable = nullptr) const;
  // The names its references write.
  std::vector<std::string> referenced_names(const SymbolEntry& entry, CrossFileMode mode) const;
  // Of those, the names it calls on a receiver the code may not identify, which the guess for such
  // receivers resolves between the types holding members so named.
  std::vector<std::string> guessed_names(const SymbolEntry& entry, CrossFileMode mode) const;
  // The names of the callees whose results its receivers hold, whose stated result types count.
  std::vector<std::string> result_callees(const SymbolEntry& entry, CrossFileMode mode) const;
  // Whether its resolution reads the attributes of a type: a receiver's path goes on past a value
  // the code types or past self (self.client.get(), app.router.add_route()).
  bool reads_attributes(const SymbolEntry& entry, CrossFileMode mode) const;

  // The edges of one symbol of the table, calls and references first, then uses; `mode` is
  // type_uses or calls_and_type_uses. `sites` are its call sites when the table holds none.
  std::vector<model::Relationship> extract_entry_relationships(const SymbolEntry& entry, CrossFileMode mode,
                                                               const SitesById& sites = {}) const;

  // Walks the table in chunks of chunk_size: reads back the call sites of the chunk's sources that
  // the table holds none of, makes the chunk's edges (on the pool's threads) and their reverses,
  // stores them. Gives the number of edges the store kept (not those it already held), or the
  // first error; chunks stored before an error stay stored.
  Result<std::size_t> extract_all_relationships(const CrossFileStore& store) const;
};

}  // namespace larkspindle::parser
