/*
 * Writes context notes in single transactions and hands searches on to the search member. Both
 * writing methods take the same path: the note's JSON columns become text first, then a pooled
 * connection opens a write transaction, the rows are written, and the commit comes last. LS_TRY
 * returns from the method at the first failure, so a failed step never reaches the commit.
 */
#include "core/context_graph/manager.hpp"

#include <string>

#include "core/database/operations.hpp"

namespace larkspindle::context_graph {

namespace {

// Compact JSON; text that is not valid UTF-8 is a serialisation error.
Result<std::string> to_json_text(const nlohmann::json& value) {
  // dump() reports bad UTF-8 by throwing; the exception is turned into an Error here, so callers
  // deal with a Result alone.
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
  // The connection remembers only its latest insert, so the id must be read before another row is
  // inserted on it.
  return conn.last_insert_rowid();
}

// The JSON columns of a note as stored; text that is not valid UTF-8 fails here, before any write.
struct StoredJson {
  std::string tags;
  std::string structured_data;
  std::string metadata;

  // The first column that cannot be converted ends the conversion with its error. A note without
  // tags stores an empty array, "[]", not an empty text.
  static Result<StoredJson> of(const ContextNote& note) {
    return StoredJson{LS_TRY(to_json_text(nlohmann::json(note.tags))), LS_TRY(to_json_text(note.structured_data)),
                      LS_TRY(to_json_text(note.metadata))};
  }
};

// Id, times and validity period are not written: the table supplies id and times.
Result<std::int64_t> insert_note(db::Connection& conn, const ContextNote& note, const StoredJson& stored) {
  // A missing summary is written as an empty text rather than NULL; ContextNote::from_row turns
  // that back into no summary.
  return insert(conn,
                "INSERT INTO context_notes (note_type, title, content, summary, author, priority, "
                "status, tags, structured_data, metadata) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                as_str(note.note_type), note.title, note.content, note.summary.value_or(""), note.author,
                std::to_string(note.priority), as_str(note.status), stored.tags, stored.structured_data,
                stored.metadata);
}

}  // namespace

Result<AddedNote> ContextGraphManager::add_note(ContextNote note, const std::vector<EntityLinkSpec>& entity_links,
                                                const std::vector<ConceptLinkSpec>& concept_links) const {
  // Everything that can fail without the database fails before anything is written.
  const auto stored = LS_TRY(StoredJson::of(note));

  auto conn = LS_TRY(database_.pool().get());
  auto tx = LS_TRY(db::begin_write_transaction(*conn));
  AddedNote added;
  added.note_id = LS_TRY(insert_note(*conn, note, stored));
  const auto note_id = std::to_string(added.note_id);
  // The links follow the note because each link row carries the id the note has just been given.
  // Optional link fields that are absent are stored as empty texts.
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
  // The ids gathered so far stand for lasting rows only once this succeeds, so `added` must not be
  // returned earlier.
  LS_TRY(tx.commit());
  return added;
}

Result<std::int64_t> ContextGraphManager::put_file_note(const ContextNote& note) const {
  // find() also gives end() for JSON that is not an object, so structured data that is an array or
  // null is refused here too, before a connection is taken.
  const auto file_path = note.structured_data.find("file_path");
  if (file_path == note.structured_data.end() || !file_path->is_string()) {
    return std::unexpected(
        Error::validation("A file note needs a file path", "structured_data", note.structured_data.dump()));
  }
  const auto stored = LS_TRY(StoredJson::of(note));

  auto conn = LS_TRY(database_.pool().get());
  // The transaction opens before the lookup, not just before the write: otherwise another writer
  // could add the same file's note between the search and the insert.
  auto tx = LS_TRY(db::begin_write_transaction(*conn));
  // Structured data that is not JSON belongs to no file (json_extract would fail the statement).
  const auto existing = LS_TRY(conn->query_optional<std::int64_t>(
      "SELECT id FROM context_notes WHERE note_type = ?1 AND CASE WHEN json_valid(structured_data) THEN "
      "json_extract(structured_data, '$.file_path') END = ?2 ORDER BY id LIMIT 1",
      as_str(note.note_type), file_path->get<std::string>()));
  std::int64_t id = 0;
  // With several matching notes the lowest id is updated and the others stay as they are.
  if (existing) {
    id = *existing;
    // Creation time and validity period are missing from the SET list and so keep their stored
    // values, while the update time has to be set explicitly. The note's link rows are not
    // touched.
    LS_TRY(conn->execute(
        "UPDATE context_notes SET title = ?1, content = ?2, summary = ?3, author = ?4, priority = ?5, status = ?6, "
        "tags = ?7, structured_data = ?8, metadata = ?9, updated_at = CURRENT_TIMESTAMP WHERE id = ?10",
        note.title, note.content, note.summary.value_or(""), note.author, note.priority, as_str(note.status),
        stored.tags, stored.structured_data, stored.metadata, id));
  } else {
    id = LS_TRY(insert_note(*conn, note, stored));
  }
  LS_TRY(tx.commit());
  return id;
}

Result<std::vector<ContextSearchResult>> ContextGraphManager::search_notes_with_type(std::string_view query,
                                                                                     const NoteSearchFilters& filters,
                                                                                     std::uint64_t limit,
                                                                                     SearchType type) const {
  // The semantic search takes its limit before the filters, the other two after them.
  switch (type) {
    case SearchType::Keyword:
      return search_.keyword_search(query, filters, limit);
    case SearchType::Semantic:
      return search_.semantic_search(query, limit, filters);
    case SearchType::Hybrid:
      return search_.hybrid_search(query, filters, limit);
  }
  // Reached only by a value that is none of the three enumerators, such as one cast from an
  // integer.
  return std::unexpected(Error::generic("Unknown search type"));
}

}  // namespace larkspindle::context_graph
