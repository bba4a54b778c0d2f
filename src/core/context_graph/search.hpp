// The note searches. Those answered by SQL alone are synchronous, thread-safe calls holding one
// pooled connection for their statement; none writes. Their hits come in the statement's order:
// priority highest first, then newest created first (never by full-text rank). The semantic search
// reaches notes through the code entities nearest to the query's embedding; the hybrid search fuses
// it with the keyword search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context_graph/models.hpp"
#include "core/database/database.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"

namespace larkspindle::context_graph {

class ContextSearch {
 public:
  // `semantic_enabled` off sends every semantic search to the full-text search at once.
  explicit ContextSearch(db::Database database,
                         std::optional<embeddings::EmbeddingService> embedding_service = std::nullopt,
                         bool semantic_enabled = true)
      : database_(std::move(database)),
        embedding_service_(std::move(embedding_service)),
        semantic_enabled_(semantic_enabled) {}

  // Notes whose title or content contains `query` literally ("%", "_" and "\" included; SQLite
  // folds ASCII case only). Score 1.0 when the Unicode lower-cased title contains the lower-cased
  // query, else 0.7 when the content does, else 0.5.
  Result<std::vector<ContextSearchResult>> keyword_search(std::string_view query, const NoteSearchFilters& filters,
                                                          std::uint64_t limit) const;
  // Notes matching the FTS5 expression `query` as given (prefix stars, phrases, operators) over
  // title, content and summary; score 1.0, marked Semantic. Invalid syntax is a database error.
  Result<std::vector<ContextSearchResult>> full_text_search(std::string_view query, const NoteSearchFilters& filters,
                                                            std::uint64_t limit) const;
  // Notes linked to the concept named exactly `concept_name`, one hit per link row; score 0.0 and
  // {"link_type": ...}.
  Result<std::vector<ContextSearchResult>> search_by_concept(std::string_view concept_name) const;
  // Notes linked to one entity: by its id (any letter case), or by its name and type together when
  // the link names the entity. One hit per matching link; score 1.0.
  Result<std::vector<ContextSearchResult>> search_notes_by_entity(std::string_view entity_id,
                                                                  std::string_view entity_name,
                                                                  std::string_view entity_type,
                                                                  const NoteSearchFilters& filters,
                                                                  std::uint64_t limit) const;
  // Notes with an entity link of `entity_type`, narrowed to an exact entity name and to file paths
  // containing `file_path` literally; one hit per link row, score 0.0 and {"link_type": ...}.
  Result<std::vector<ContextSearchResult>> search_by_entity_filtered(std::string_view entity_type,
                                                                     const std::optional<std::string>& entity_name,
                                                                     const std::optional<std::string>& file_path) const;

  // The notes linked to the `limit` entities nearest to the query's embedding, scored 1 - distance
  // clamped to 0..1 (NaN kept), highest first with ties in entity order, each note once, at most
  // `limit`. Falls back to the full-text search (a query that is not valid FTS5 is retried with
  // every term quoted) when the switch is off, the query cannot be embedded (logged as a warning)
  // or no entity has a vector. Fails with Error::vector_db("Vector search disabled") when the
  // database has no vector table, and with any error of the searches it runs.
  Result<std::vector<ContextSearchResult>> semantic_search(std::string_view query, std::uint64_t limit,
                                                           const NoteSearchFilters& filters) const;
  // The semantic and keyword searches run at once, each asked for twice `limit`, fused by
  // reciprocal rank (fusion.hpp); a side that fails counts as empty. Never fails.
  std::vector<ContextSearchResult> hybrid_search(std::string_view query, const NoteSearchFilters& filters,
                                                 std::uint64_t limit) const;

 private:
  Result<std::vector<ContextSearchResult>> full_text_fallback(std::string_view query, const NoteSearchFilters& filters,
                                                              std::uint64_t limit) const;
  Result<std::vector<float>> embed_query(std::string_view query) const;

  db::Database database_;
  std::optional<embeddings::EmbeddingService> embedding_service_;
  bool semantic_enabled_;
};

}  // namespace larkspindle::context_graph
