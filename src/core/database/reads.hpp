// Reads of stored entities and relationships: by id lists (chunked), by file, listings and the
// ranked full-text search. Entities by name: search::find_by_name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/config/embedding_selection.hpp"
#include "core/database/connection.hpp"
#include "core/database/schema.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/relations/call_sites.hpp"

namespace larkspindle::db {

// The entity type tags that get vectors; the other nine never do.
inline constexpr const auto& kEmbeddableEntityTypes = config::kStandardEntityTypes;

struct EntityName {
  model::Uuid id{};
  std::string name;
  std::string type;  // the stored type tag
  bool operator==(const EntityName&) const = default;
};

struct UnembeddedEntities {
  std::vector<model::Uuid> ids;      // in rowid (insertion) order
  std::uint64_t total_entities = 0;  // of every type
};

// The call sites of stored entities by entity id.
using StoredCallSites = parser::SitesById;

// The call sites the files rows of `paths` hold for their entities; a file whose row holds none,
// or a text that does not decode, gives none.
Result<StoredCallSites> stored_call_sites(Connection& conn, std::span<const std::string> paths);

// ---- by id lists; ids absent from the store are absent from the result ----

// Bodies by id (NULL bodies absent).
Result<std::map<model::Uuid, std::string>> get_entity_bodies(const ConnectionPool& pool,
                                                             std::span<const model::Uuid> ids);
Result<std::map<model::Uuid, std::string>> get_entity_bodies(Connection& conn, std::span<const model::Uuid> ids);
Result<std::vector<EntityName>> get_entity_names_by_ids(const ConnectionPool& pool, std::span<const model::Uuid> ids);
// (id, entity_to_text) per decodable entity; an undecodable one is skipped with a warning.
Result<std::vector<std::pair<model::Uuid, std::string>>> get_entity_texts_for_ids(const ConnectionPool& pool,
                                                                                  std::span<const model::Uuid> ids);
// The embeddable entities without a vector (all of them when `force`), with the count of all
// entities. A failure while reading the list is an error, never a shorter list; so is a missing
// sqlite-vec extension (vector::require_extension).
Result<UnembeddedEntities> get_unembedded_entity_ids(const ConnectionPool& pool, bool force);

// ---- by exact text (byte comparison) ----

Result<std::vector<model::Entity>> get_entities_by_file(const ConnectionPool& pool, std::string_view file_path);
// Whether the files table holds `path`.
Result<bool> file_is_indexed(const ConnectionPool& pool, std::string_view path);
// The stored paths of the files whose language is that of the stored file `path`, `path` among
// them, in path order; none when `path` is not stored.
Result<std::vector<std::string>> paths_of_same_language(const ConnectionPool& pool, std::string_view path);

// The indexed files whose path is `tail` or ends with "/" and `tail`, by path.
Result<std::vector<std::string>> paths_ending_with(const ConnectionPool& pool, std::string_view tail);

// The deepest folder that holds every stored file, with a trailing "/" (stored paths are absolute);
// none when no file is stored or a stored path is not absolute.
Result<std::optional<std::string>> indexed_folder(const ConnectionPool& pool);
Result<std::optional<std::string>> indexed_folder(Connection& conn);

// ---- listings and searches (no order unless stated) ----

Result<std::vector<model::Class>> get_all_classes(const ConnectionPool& pool);
Result<std::vector<model::Function>> get_all_functions(const ConnectionPool& pool);
// The `limit` best matches of an FTS5 query expression, best (lowest bm25 score under `weights`)
// first; with `entity_type`, the `limit` best matches of that type. The expression is passed as
// written: for text typed by a user use fts_search_text.
Result<std::vector<model::Entity>> fts_search_entities(const ConnectionPool& pool, std::string_view fts_query,
                                                       std::uint64_t limit, const schema::FullTextWeights& weights,
                                                       std::optional<std::string_view> entity_type = std::nullopt);
// fts_search_entities over quote_fts_terms(user_text); no terms give no results.
Result<std::vector<model::Entity>> fts_search_text(const ConnectionPool& pool, std::string_view user_text,
                                                   std::uint64_t limit, const schema::FullTextWeights& weights,
                                                   std::optional<std::string_view> entity_type = std::nullopt);
// Each blank-separated term of `user_text` as an FTS5 string ("std::map" -> "\"std::map\"", a quote
// doubled inside), joined by blanks so that all terms must match. Empty when there is no term.
std::string quote_fts_terms(std::string_view user_text);

// ---- relationships ----

// Edges whose source or target is `entity_id`; a self-edge once.
Result<std::vector<model::Relationship>> get_relationships(const ConnectionPool& pool, const model::Uuid& entity_id);
Result<std::vector<model::Relationship>> get_all_relationships(const ConnectionPool& pool);
// A calls or uses edge between the entities of two files: where it starts and what it reaches.
struct CrossFileEdge {
  std::string source_file;
  std::string target_file;
  std::string target_type;  // the target's type tag: "function", "class", ...
  std::string target_name;
};

// Every stored calls and uses edge whose ends lie in different files, in the order stored.
Result<std::vector<CrossFileEdge>> get_cross_file_edges(const ConnectionPool& pool);

// Edges touching any of the ids (36-character text), each once, in chunks of kMaxSqlListItems ids.
Result<std::vector<model::Relationship>> get_relationships_for_ids(const ConnectionPool& pool,
                                                                   std::span<const std::string> ids);

}  // namespace larkspindle::db
