// The entry point of the context-note service: one manager over one shared database, adding notes
// itself and reaching everything else through its three members, which share that database.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context_graph/models.hpp"
#include "core/context_graph/operations.hpp"
#include "core/context_graph/search.hpp"
#include "core/database/database.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"

namespace larkspindle::context_graph {

// What adding a note created: the note's id and the link rows' ids, in the order of the links.
struct AddedNote {
  std::int64_t note_id = 0;
  std::vector<std::int64_t> entity_link_ids;
  std::vector<std::int64_t> concept_link_ids;
};

class ContextGraphManager {
 public:
  // Without an embedding service the semantic searches answer by full text.
  explicit ContextGraphManager(const db::Database& database,
                               std::optional<embeddings::EmbeddingService> embedding_service = std::nullopt)
      : database_(database),
        search_(database, std::move(embedding_service)),
        operations_(database),
        linker_(database) {}

  // Stores the note with its entity links, then its concept links, in one write transaction (which
  // waits out another writer as every write does): on any failure nothing of it remains. The
  // note's id, times and validity period are not written (the table supplies id and times).
  Result<AddedNote> add_note(ContextNote note, const std::vector<EntityLinkSpec>& entity_links,
                             const std::vector<ConceptLinkSpec>& concept_links) const;

  // Keeps one note of the note's type per file: when a note of that type already holds the same
  // string under "file_path" in its structured data, that note (the oldest such) takes this note's
  // texts, author, priority, tags and data, turns active and gets the current update time; its id
  // and creation time stay. Otherwise the note is added. One write transaction, so two
  // callers never both add. Returns the note's id. The note must carry a string "file_path".
  Result<std::int64_t> put_file_note(const ContextNote& note) const;

  // The keyword search without filters.
  Result<std::vector<ContextSearchResult>> search_notes(std::string_view query, std::uint64_t limit) const {
    return search_.keyword_search(query, NoteSearchFilters{}, limit);
  }

  // The keyword, semantic or hybrid search (the hybrid one never fails); a Hybrid search type only
  // selects the search, its hits keep the mark of the side they came from.
  Result<std::vector<ContextSearchResult>> search_notes_with_type(std::string_view query,
                                                                  const NoteSearchFilters& filters, std::uint64_t limit,
                                                                  SearchType type) const;

  const ContextSearch& search() const { return search_; }
  const ContextOperations& operations() const { return operations_; }
  const NoteLinker& linker() const { return linker_; }

 private:
  db::Database database_;
  ContextSearch search_;
  ContextOperations operations_;
  NoteLinker linker_;
};

}  // namespace larkspindle::context_graph
