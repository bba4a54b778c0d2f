// The entry point of the context-note service: one manager over one shared database, adding notes
// itself and reaching everything else through its three members, which share that database.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context_graph/models.hpp"
#include "core/context_graph/operations.hpp"
#include "core/context_graph/search.hpp"
#include "core/database/database.hpp"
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
  explicit ContextGraphManager(const db::Database& database)
      : database_(database), search_(database), operations_(database), linker_(database) {}

  // Stores the note with its entity links, then its concept links, in one "BEGIN" ... "COMMIT"
  // transaction waiting only under the busy time-out: on any failure nothing of it remains. The
  // note's id, times and validity period are not written (the table supplies id and times).
  Result<AddedNote> add_note(ContextNote note, const std::vector<EntityLinkSpec>& entity_links,
                             const std::vector<ConceptLinkSpec>& concept_links) const;

  // The keyword search without filters.
  Result<std::vector<ContextSearchResult>> search_notes(std::string_view query, std::uint64_t limit) const {
    return search_.keyword_search(query, NoteSearchFilters{}, limit);
  }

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
