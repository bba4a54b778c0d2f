#include "core/context_graph/manager.hpp"

#include <string>

namespace larkspindle::context_graph {

namespace {

// Compact JSON; text that is not valid UTF-8 is a serialisation error.
Result<std::string> to_json_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error(JsonError{e.what()}));
  }
}

// Inserts one row with fresh (uncached) statement `sql` and returns its row id.
template <class... Args>
Result<std::int64_t> insert(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = LS_TRY(conn.prepare(sql));
  LS_TRY(stmt.bind_all(args...));
  LS_TRY(stmt.run());
  return conn.last_insert_rowid();
}

}  // namespace

Result<AddedNote> ContextGraphManager::add_note(ContextNote note, const std::vector<EntityLinkSpec>& entity_links,
                                                const std::vector<ConceptLinkSpec>& concept_links) const {
  // Everything that can fail without the database fails before anything is written.
  const auto tags = LS_TRY(to_json_text(nlohmann::json(note.tags)));
  const auto structured_data = LS_TRY(to_json_text(note.structured_data));
  const auto metadata = LS_TRY(to_json_text(note.metadata));

  auto conn = LS_TRY(database_.pool().get());
  auto tx = LS_TRY(db::Transaction::begin(*conn, "BEGIN"));
  AddedNote added;
  added.note_id =
      LS_TRY(insert(*conn,
                    "INSERT INTO context_notes (note_type, title, content, summary, author, priority, "
                    "status, tags, structured_data, metadata) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                    as_str(note.note_type), note.title, note.content, note.summary.value_or(""), note.author,
                    std::to_string(note.priority), as_str(note.status), tags, structured_data, metadata));
  const auto note_id = std::to_string(added.note_id);
  for (const auto& link : entity_links) {
    added.entity_link_ids.push_back(
        LS_TRY(insert(*conn,
                      "INSERT INTO context_entity_links (context_note_id, entity_type, entity_id, entity_name, "
                      "file_path, link_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      note_id, link.entity_type, link.entity_id.value_or(""), link.entity_name.value_or(""),
                      link.file_path.value_or(""), link.link_type)));
  }
  for (const auto& link : concept_links) {
    added.concept_link_ids.push_back(
        LS_TRY(insert(*conn,
                      "INSERT INTO context_concept_links (context_note_id, concept_type, concept_name, "
                      "concept_path, link_type) VALUES (?1, ?2, ?3, ?4, ?5)",
                      note_id, link.concept_type, link.concept_name, link.concept_path.value_or(""), link.link_type)));
  }
  LS_TRY(tx.commit());
  return added;
}

Result<std::vector<ContextSearchResult>> ContextGraphManager::search_notes_with_type(std::string_view query,
                                                                                     const NoteSearchFilters& filters,
                                                                                     std::uint64_t limit,
                                                                                     SearchType type) const {
  switch (type) {
    case SearchType::Keyword:
      return search_.keyword_search(query, filters, limit);
    case SearchType::Semantic:
      return search_.semantic_search(query, limit, filters);
    case SearchType::Hybrid:
      return search_.hybrid_search(query, filters, limit);
  }
  return std::unexpected(Error::generic("Unknown search type"));
}

}  // namespace larkspindle::context_graph
