// The note searches answered by SQL alone. Each is a synchronous, thread-safe call holding one
// pooled connection for its statement; none writes. Hits come in the statement's order: priority
// highest first, then newest created first (never by full-text rank).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context_graph/models.hpp"
#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::context_graph {

class ContextSearch {
 public:
  explicit ContextSearch(db::Database database) : database_(std::move(database)) {}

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
  // Notes with an entity link of that name or of that type, one hit per matching link; score 1.0.
  Result<std::vector<ContextSearchResult>> search_notes_by_entity(std::string_view entity_name,
                                                                  std::string_view entity_type,
                                                                  const NoteSearchFilters& filters,
                                                                  std::uint64_t limit) const;
  // Notes with an entity link of `entity_type`, narrowed to an exact entity name and to file paths
  // containing `file_path` literally; one hit per link row, score 0.0 and {"link_type": ...}.
  Result<std::vector<ContextSearchResult>> search_by_entity_filtered(std::string_view entity_type,
                                                                     const std::optional<std::string>& entity_name,
                                                                     const std::optional<std::string>& file_path) const;

 private:
  db::Database database_;
};

}  // namespace larkspindle::context_graph
