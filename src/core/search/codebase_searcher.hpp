// The entity searcher: entities by name (with filters, sorting, paging and a name-match score), by
// type and name fragment, and by meaning through the hybrid Retriever.
//
// Every user value is bound to the SQL, never written into it; LIKE patterns are the text through
// utils::escape_like between "%" signs, so "_", "%" and "\" match themselves. LIKE ignores the
// case of ASCII letters only; "=" compares bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/search/retriever.hpp"

namespace larkspindle::search {

// The options of CodebaseSearcher::search_entities. The default: exact name, no filter, by name
// ascending, no paging.
struct SearchOptions {
  std::optional<std::string> entity_type{};  // type tag the entity must have, e.g. "class"
  std::optional<std::string> language{};     // language it must have, e.g. "python"
  std::optional<std::string> file_path{};    // fragment its file path must contain
  std::optional<std::string> sort_by{};      // "name" or "created"; anything else sorts by name ascending
  bool ascending = false;                    // direction of a recognised sort_by
  std::optional<std::uint64_t> limit{};      // at most this many results
  std::optional<std::uint64_t> offset{};     // skip this many leading results
  bool substring_match = false;              // name contains the query (and is scored) / equals it
};

// One scored hit. The score only annotates the hit: results stay in the order their search gives
// (SQL order for search_entities), whatever their scores.
template <class T>
struct SearchResult {
  T item;
  double score = 1.0;      // name-match score, 0.3 to 1.0 (compute_match_score)
  std::string match_type;  // "exact" (>= 0.95), "prefix" (>= 0.8), "contains" (>= 0.5) or "fuzzy"
};

// The items of `hits`, in order, their scores dropped.
std::vector<model::Entity> entities_of(std::vector<SearchResult<model::Entity>> hits);

// How well `name` matches `query`: 1.0 for an empty query or equal bytes; 0.95 equal after Unicode
// lower-casing; 0.8 + 0.1 r as a prefix and 0.5 + 0.2 r inside it (r = query bytes / name bytes),
// both lower-cased; else 0.3.
double compute_match_score(std::string_view name, std::string_view query);

// The match type a score stands for.
std::string match_type_of(double score);

// Filled by its users; it changes none of its fields, so one searcher serves any number of calls
// at once (each takes its own pooled connection).
struct CodebaseSearcher {
  std::optional<embeddings::EmbeddingService> embedding_service;  // used by find_similar only
  db::ConnectionPool pool;
  bool embed_on_demand = false;  // handed to the Retriever of find_similar

  // Entities whose name equals (or, with substring_match, contains) `query` — every entity when the
  // query is empty — through the filters, in SQL order. An offset above the signed 64-bit range
  // skips everything. An exception escaping the work is Error::task_join("full-text search", ...).
  Result<std::vector<SearchResult<model::Entity>>> search_entities(std::string_view query, SearchOptions options) const;

  // Entities of type tag `entity_type` whose name contains `name` (every one when empty), by name;
  // with `fuzzy` and a name, the names equal to it first. An exception escaping the work is
  // Error::task_join("search by type", ...).
  Result<std::vector<model::Entity>> search_entities_by_type(std::string_view entity_type, std::string_view name,
                                                             std::optional<std::uint64_t> limit,
                                                             std::optional<std::uint64_t> offset, bool fuzzy) const;

  // Retriever{embedding_service, pool, embed_on_demand}.retrieve(query, no type, limit).
  Result<std::vector<SemanticResult>> find_similar(std::string_view query, std::size_t limit) const;
};

}  // namespace larkspindle::search
