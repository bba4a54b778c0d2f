// Hybrid retrieval: the full-text ranking of a query and the nearest neighbours of its embedding,
// merged by reciprocal-rank fusion (rank_fusion.hpp; for its constant see ranking.hpp), cut to the
// limit and turned into SemanticResult hits with a short preview of each entity's source.
//
// Retrieval degrades instead of failing: a failed search, a failed on-demand embedding or a query
// that cannot be embedded only empties its side (logged at debug level). The one error that
// reaches the caller is an exception escaping the query embedding.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/vector_store.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::search {

// One hit of a retrieval; a copy of everything it shows, referring to nothing.
struct SemanticResult {
  std::string name;                         // the entity's name, e.g. "parse_config"
  std::string entity_type;                  // its type tag, e.g. "function"
  std::string file_path;                    // e.g. "/src/config.py"
  std::string language;                     // e.g. "python"
  std::optional<std::string> body_preview;  // body_preview() of its body; none when that is empty
  model::Uuid entity_id{};
  double score = 0;               // fused score over the call's best, in [0, 1]; the first hit has 1.0
  bool keyword_fallback = false;  // the vector side gave nothing: the ranking is full-text only
  bool operator==(const SemanticResult&) const = default;
};

// Candidates asked of each side for `limit` results: kCandidatesPerResult × limit (saturating), at
// least kMinCandidates (ranking.hpp).
std::size_t candidate_pool_size(std::size_t limit);

// The first 3 lines of `body` (a line ends at "\n", a "\r" before it dropped) joined by "\n";
// none when that is empty; beyond 200 bytes, its first 200 characters followed by "...".
std::optional<std::string> body_preview(std::string_view body);

// Built per query by its users, who fill the fields; it keeps nothing between calls.
struct Retriever {
  std::optional<embeddings::EmbeddingService> embedding_service;  // none (or no provider): keyword-only
  db::ConnectionPool pool;
  bool embed_on_demand = false;  // give keyword candidates without a vector one before the k-NN

  // The best `limit` entities for `query`, of type tag `entity_type` when given. The keyword side
  // is the text's blank-separated terms, each matched literally (db::fts_search_text, ranked under
  // kFullTextWeights). Every
  // result has keyword_fallback set when the vector side gave nothing, as it does without the
  // sqlite-vec extension (the query is then not embedded). Fails only with
  // Error::embedding("Task failed: {what}") when the query's embedding throws.
  Result<std::vector<SemanticResult>> retrieve(std::string_view query, std::optional<std::string_view> entity_type,
                                               std::size_t limit) const;

  // Gives each candidate without a stored vector one: the embedding cache's vector of its
  // entity_to_text where that has the model's length, else a fresh one (stored in the cache
  // first). Nothing reaches the vector table when the cache store fails. Texts to embed without an
  // embedding service fail with Error::embedding_service_not_configured().
  Result<void> embed_missing_candidates(std::span<const model::Entity> candidates) const;

  // Reciprocal-rank fusion: position r of either list adds rank_contribution(r) to its entity's
  // score; an entity found more than once keeps its first copy (KeepCopy::first), so the keyword
  // list's. Best first, ties in order of first appearance (keyword list, then vector list); scores
  // over the best; keyword_fallback false.
  static std::vector<SemanticResult> rrf_fuse(std::vector<model::Entity> keyword_list,
                                              std::vector<db::vector::Neighbour> vector_list, std::size_t limit);
};

}  // namespace larkspindle::search
