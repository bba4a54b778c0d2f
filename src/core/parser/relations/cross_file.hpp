// The cross-file phase of an indexing run: for each symbol of the project-wide table, the calls its
// body makes (call_sites.hpp) and the types its signature mentions, resolved through the table
// into calls and uses edges. The search is textual (over bodies stripped of comments and strings),
// so it works alike for every language.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/relations/symbol_table.hpp"

namespace larkspindle::parser {

// Entity id to body text.
using BodyMap = std::unordered_map<model::Uuid, std::string, model::UuidHash>;

// What the cross-file phase looks for.
enum class CrossFileMode : std::uint8_t {
  off,                  // nothing
  type_uses,            // uses edges from the type names of each symbol's signature and fields
  calls_and_type_uses,  // those, and calls edges from the names each function or macro body calls
  automatic,            // calls_and_type_uses up to auto_mode_limit symbols, type_uses above
};

// The database operations the whole-table run needs; the pipeline binds them to the store.
struct CrossFileStore {
  std::function<Result<BodyMap>(std::span<const model::Uuid>)> get_entity_bodies;
  // Returns how many of the edges were stored (an edge whose key is stored already is not).
  std::function<Result<std::uint64_t>(const std::vector<model::Relationship>&)> insert_relationships;
};

// Comments ("#" or "//" to the end of the line) removed, then each quoted literal on one line
// replaced by a space. Block comments are left in place.
std::string strip_strings_and_comments(std::string_view text);

// Whether the call search looks into the entry's body: a function or macro with one.
bool searches_body(const SymbolEntry& entry);

// The call sites the call search resolves for the entry, from its body (extract_call_sites of the
// stripped body).
std::vector<CallSite> call_sites_in(const SymbolEntry& entry, std::string_view body);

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

  // The names the entry's edges are resolved from: those its call sites write (calls_and_type_uses,
  // a function's or macro's own call_sites, else its body in `bodies`): each called name, the parts
  // of its receiver and of the receiver's stated type; then its referenced types.
  std::vector<std::string> names_to_resolve(const SymbolEntry& entry, CrossFileMode mode, const BodyMap& bodies) const;

  // The edges of one symbol of the table, calls first, then uses; `mode` is type_uses or
  // calls_and_type_uses.
  std::vector<model::Relationship> extract_entry_relationships_from_map(const SymbolEntry& entry, CrossFileMode mode,
                                                                        const BodyMap& bodies) const;

  // Walks the table in chunks of chunk_size: reads the bodies a chunk needs (those of entries
  // without call_sites), makes its edges (on the pool's threads) and their reverses, stores them. Gives the number of
  // edges the store kept (not those it already held), or the first error; chunks stored before an error stay stored.
  Result<std::size_t> extract_all_relationships(const CrossFileStore& store) const;
};

}  // namespace larkspindle::parser
