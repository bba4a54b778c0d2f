#include "core/database/store.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "core/database/reads.hpp"
#include "core/database/time_text.hpp"
#include "core/log.hpp"
#include "core/model/identifier_tokens.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::db {

namespace {

const log::Logger logger{"larkspindle_core::database::operations"};

constexpr std::string_view kInsertFile =
    "INSERT INTO files (id, path, language, size_bytes, line_count, checksum, last_modified, created_at, updated_at, "
    "imports, call_sites, left_out_lines)\n"
    "                   VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "                   ON CONFLICT(path) DO UPDATE SET\n"
    "                       language = excluded.language,\n"
    "                       size_bytes = excluded.size_bytes,\n"
    "                       line_count = excluded.line_count,\n"
    "                       checksum = excluded.checksum,\n"
    "                       last_modified = excluded.last_modified,\n"
    "                       updated_at = excluded.updated_at,\n"
    "                       imports = excluded.imports,\n"
    "                       call_sites = excluded.call_sites,\n"
    "                       left_out_lines = excluded.left_out_lines";

constexpr std::string_view kInsertEntity =
    "INSERT INTO entities (id, type, name, name_tokens, file_path, body, start_line, end_line, start_column, "
    "end_column, language, data, created_at, updated_at)\n"
    "                   VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)\n"
    "                   ON CONFLICT(id) DO UPDATE SET\n"
    "                       name = excluded.name,\n"
    "                       name_tokens = excluded.name_tokens,\n"
    "                       body = excluded.body,\n"
    "                       start_line = excluded.start_line,\n"
    "                       end_line = excluded.end_line,\n"
    "                       start_column = excluded.start_column,\n"
    "                       end_column = excluded.end_column,\n"
    "                       language = excluded.language,\n"
    "                       data = excluded.data,\n"
    "                       updated_at = excluded.updated_at";

// kInsertEntity's update of a stored row whose indexed columns stay as they are, with its
// parameters: none of the table's indexes is written. Re-parsing an edited file gives most of its
// entities again with only their record's times and perhaps their body changed.
constexpr std::string_view kUpdateEntityInPlace =
    "UPDATE entities SET name_tokens = ?4, body = ?6, start_column = ?9, end_column = ?10, data = ?12, "
    "updated_at = ?14\n"
    "WHERE id = ?1 AND type = ?2 AND name = ?3 AND file_path = ?5 AND start_line = ?7 AND end_line = ?8 "
    "AND language = ?11";

constexpr std::string_view kInsertRelationship =
    "INSERT INTO relationships (id, source_id, target_id, relationship_type, metadata, created_at)\n"
    "                   VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                   ON CONFLICT(source_id, target_id, relationship_type) DO NOTHING";

// The edge stored under a key, with whether the cross-file phase wrote it.
constexpr std::string_view kEdgeOfKey =
    "SELECT rowid, metadata, coalesce(json_extract(metadata, '$.cross_file') = 1, 0) FROM relationships\n"
    "WHERE source_id = ?1 AND target_id = ?2 AND relationship_type = ?3";

// Edge by edge through the entities' key: the cross-file edges are a fraction of the table, and
// listing every entity under the root first would scan the whole (wide) entities table.
constexpr std::string_view kCrossFileEdgesUnderRoot =
    "SELECT r.rowid, r.source_id, r.target_id, r.relationship_type FROM relationships r\n"
    "WHERE json_extract(r.metadata, '$.cross_file') = 1 AND (\n"
    "  EXISTS (SELECT 1 FROM entities e WHERE e.id = r.source_id AND substr(e.file_path, 1, length(?1)) = ?1) OR\n"
    "  EXISTS (SELECT 1 FROM entities e WHERE e.id = r.target_id AND substr(e.file_path, 1, length(?1)) = ?1))";

// The edges between two entities of one file, with whether the cross-file phase wrote each (it
// resolves names within a file too). Written as a walk from each of the file's entities along its
// edges: with both ends as IN lists, SQLite probes the unique index once per pair of entities,
// minutes for a file of tens of thousands.
constexpr std::string_view kInFileEdges =
    "SELECT r.rowid, r.source_id, r.target_id, r.relationship_type, r.metadata,\n"
    "       coalesce(json_extract(r.metadata, '$.cross_file') = 1, 0)\n"
    "FROM entities s JOIN relationships r ON r.source_id = s.id JOIN entities t ON t.id = r.target_id\n"
    "WHERE s.file_path = ?1 AND t.file_path = ?1";

constexpr std::string_view kCreateReconKept = "CREATE TEMP TABLE IF NOT EXISTS _recon_kept(id TEXT PRIMARY KEY)";
constexpr std::string_view kInsertReconKept = "INSERT OR IGNORE INTO _recon_kept(id) VALUES (?1)";
constexpr std::string_view kDeleteStaleVectors =
    "DELETE FROM entity_vectors WHERE entity_id IN (\n"
    "                    SELECT id FROM entities\n"
    "                    WHERE file_path = ?1 AND id NOT IN (SELECT id FROM _recon_kept)\n"
    "                 )";
constexpr std::string_view kDeleteStaleEntities =
    "DELETE FROM entities\n"
    "                 WHERE file_path = ?1 AND id NOT IN (SELECT id FROM _recon_kept)";

// The rows bind without copies: they outlive each step.
Result<void> bind_relationship(Statement& stmt, const RelationshipRow& row) {
  std::optional<BorrowedText> metadata;
  if (row.metadata) metadata = BorrowedText{*row.metadata};
  return stmt.bind_all(BorrowedText{row.id}, BorrowedText{row.source_id}, BorrowedText{row.target_id},
                       BorrowedText{row.type}, metadata, BorrowedText{row.created_at});
}

// The number of rows written: 0 when the key is stored already and the statement leaves it.
Result<std::uint64_t> write_relationship(Statement& stmt, const RelationshipRow& row) {
  LS_TRY(bind_relationship(stmt, row));
  const auto written = LS_TRY(stmt.run());
  stmt.reset();
  return static_cast<std::uint64_t>(written);
}

Result<std::uint64_t> write_relationships(Statement& stmt, std::span<const RelationshipRow> relationships) {
  std::uint64_t written = 0;
  for (const auto& row : relationships) written += LS_TRY(write_relationship(stmt, row));
  return written;
}

Result<std::uint64_t> write_relationships(Connection& conn, std::span<const RelationshipRow> relationships,
                                          std::string_view sql = kInsertRelationship) {
  // Cached: the cross-file phase inserts hundreds of thousands of edges through this statement.
  auto stmt = LS_TRY(conn.prepare_cached(sql));
  return write_relationships(stmt, relationships);
}

std::vector<RelationshipRow> relationship_rows(std::span<const model::Relationship> relationships) {
  std::vector<RelationshipRow> rows;
  rows.reserve(relationships.size());
  for (const auto& rel : relationships) rows.push_back(relationship_row(rel));
  return rows;
}

Result<void> delete_relationship_rows(Connection& conn, std::span<const std::int64_t> rowids) {
  auto stmt = LS_TRY(conn.prepare_cached("DELETE FROM relationships WHERE rowid = ?1"));
  for (const std::int64_t rowid : rowids) {
    LS_TRY(stmt.bind_all(rowid));
    LS_TRY(stmt.run());
    stmt.reset();
  }
  return {};
}

// Puts the parse's in-file edges in place of those the file has stored, as if all stored ones
// were deleted and the parse's inserted, but rows the parse gives again alike stay untouched: each
// row written costs a write into every index of the table, so re-indexing an edited file then
// writes only what the edit changed. Edges the cross-file phase wrote stay unless the parse gives
// their key: that phase sweeps those it no longer finds, and until it has run again they are what
// the index knows, which a run stopped before then must not lose.
Result<void> replace_in_file_edges(Connection& conn, Statement& insert_stmt, const FileRows& file) {
  auto stored_stmt = LS_TRY(conn.prepare_cached(kInFileEdges));
  struct StoredEdge {
    std::int64_t rowid;
    std::optional<std::string> metadata;
    bool cross_file;
    bool kept = false;
  };
  std::unordered_map<std::string, StoredEdge> stored;
  LS_TRY(stored_stmt.bind_all(BorrowedText{file.path}));
  LS_TRY(stored_stmt.for_each([&](const Row& row) -> Result<void> {
    stored.emplace(
        edge_key(LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2)), LS_TRY(row.get<std::string>(3))),
        StoredEdge{LS_TRY(row.get<std::int64_t>(0)), LS_TRY(row.get<std::optional<std::string>>(4)),
                   LS_TRY(row.get<std::int64_t>(5)) != 0});
    return {};
  }));
  if (stored.empty()) {
    LS_TRY(write_relationships(insert_stmt, file.relationships));
    return {};
  }
  std::vector<const RelationshipRow*> inserted;
  // The first edge of a key is the one stored, as the insert's DO NOTHING has it.
  std::unordered_set<std::string> taken;
  for (const RelationshipRow& row : file.relationships) {
    const auto [key, first] = taken.insert(edge_key(row));
    if (!first) continue;
    if (const auto same = stored.find(*key); same != stored.end() && same->second.metadata == row.metadata)
      same->second.kept = true;
    else
      inserted.push_back(&row);
  }
  std::vector<std::int64_t> stale;
  for (const auto& [key, edge] : stored)
    if (!edge.kept && (!edge.cross_file || taken.contains(key))) stale.push_back(edge.rowid);
  LS_TRY(delete_relationship_rows(conn, stale));  // first: a replacement may bear the same key
  for (const RelationshipRow* row : inserted) LS_TRY(write_relationship(insert_stmt, *row));
  return {};
}

// Whether the files of a batch may have rows stored already.
enum class StoredRows { maybe, none };

Result<void> write_batch(Connection& conn, std::span<const FileRows> files, StoredRows stored = StoredRows::maybe) {
  const auto batch_time = display_time_text(model::DateTime::now());
  auto file_stmt = LS_TRY(conn.prepare_cached(kInsertFile));
  auto entity_stmt = LS_TRY(conn.prepare_cached(kInsertEntity));
  std::optional<Statement> in_place;
  if (stored == StoredRows::maybe) in_place = LS_TRY(conn.prepare_cached(kUpdateEntityInPlace));
  auto relationship_stmt = LS_TRY(conn.prepare_cached(kInsertRelationship));

  for (const auto& file : files) {
    std::optional<BorrowedText> imports, call_sites, left_out_lines;
    if (file.imports) imports = BorrowedText{*file.imports};
    if (file.call_sites) call_sites = BorrowedText{*file.call_sites};
    if (file.left_out_lines) left_out_lines = BorrowedText{*file.left_out_lines};
    LS_TRY(file_stmt.bind_all(BorrowedText{file.id}, BorrowedText{file.path}, BorrowedText{file.language},
                              file.size_bytes, file.line_count, BorrowedText{file.checksum},
                              BorrowedText{file.last_modified}, BorrowedText{file.created_at},
                              BorrowedText{file.updated_at}, imports, call_sites, left_out_lines));
    LS_TRY(file_stmt.run());
    file_stmt.reset();

    for (const EntityRow& row : file.entities) {
      const model::EntityDbFields& fields = row.fields;
      if (fields.file_path != file.path) {
        logger()->error(
            "FK VIOLATION: entity '{}' has file_path='{}' but parent file path='{}'. This will cause the entire batch "
            "transaction to roll back!",
            fields.name, fields.file_path, file.path);
      }
      const auto write = [&](Statement& stmt) -> Result<std::int64_t> {
        LS_TRY(stmt.bind_all(BorrowedText{fields.id}, BorrowedText{row.type}, BorrowedText{fields.name},
                             BorrowedText{row.name_tokens}, BorrowedText{fields.file_path}, BorrowedText{fields.body},
                             fields.start_line, fields.end_line, fields.start_column, fields.end_column,
                             BorrowedText{fields.language}, BorrowedText{fields.data}, BorrowedText{batch_time},
                             BorrowedText{batch_time}));
        const std::int64_t written = LS_TRY(stmt.run());
        stmt.reset();
        return written;
      };
      if (!in_place || LS_TRY(write(*in_place)) == 0) LS_TRY(write(entity_stmt));
    }

    // A bulk load stores each file once into an empty database: there is nothing to compare.
    if (stored == StoredRows::none)
      LS_TRY(write_relationships(relationship_stmt, file.relationships));
    else
      LS_TRY(replace_in_file_edges(conn, relationship_stmt, file));
  }
  return {};
}

Result<std::vector<FileRows>> all_file_rows(std::span<const BatchItem> items) {
  std::vector<FileRows> files;
  files.reserve(items.size());
  for (const auto& item : items) files.push_back(LS_TRY(file_rows(item)));
  return files;
}

// Logs the rows that break a foreign key after a failed batch; never changes the outcome.
void log_foreign_key_violations(Connection& conn, const Error& failure) {
  auto stmt = conn.prepare("PRAGMA foreign_key_check");
  if (!stmt) return;
  std::uint64_t count = 0;
  for (;;) {
    auto more = stmt->step();
    if (!more) return;
    if (!*more) break;
    ++count;
  }
  if (count > 0)
    logger()->error("FK integrity check found {} violations after failed batch insert: {}", count, failure.message());
}

// Deletes the vectors of entities about to go, `bind` filling the statement's parameters. A file
// without the vector table has none to delete; any other failure fails the caller, whose entities
// would otherwise go and leave their vectors behind. Without the extension its table cannot be
// read: those vectors stay, orphans the next run that stores vectors sweeps.
template <class Bind>
Result<void> delete_vectors(Connection& conn, std::string_view sql, Bind&& bind) {
  if (sqlite_vec_unavailable() || !LS_TRY(table_exists(conn, "entity_vectors"))) return {};
  auto stmt = LS_TRY(conn.prepare(sql));
  LS_TRY(bind(stmt));
  LS_TRY(stmt.run());
  return {};
}

// The vectors of the entities stored under the paths of one chunk.
Result<void> delete_vectors_under(Connection& conn, std::span<const std::string> chunk) {
  return delete_vectors(conn,
                        fmt::format("DELETE FROM entity_vectors WHERE entity_id IN (\n"
                                    "                    SELECT id FROM entities WHERE file_path IN ({})\n"
                                    "                )",
                                    placeholders(chunk.size())),
                        [&](Statement& stmt) -> Result<void> {
                          LS_TRY(stmt.bind_range(1, chunk));
                          return {};
                        });
}

enum class FilesRow { keep, remove };  // what becomes of the files rows

// The chunked deletes of delete_entities_by_file_paths and delete_removed_files.
Result<RemovedFileRows> delete_file_rows(const ConnectionPool& pool, std::span<const std::string> paths,
                                         FilesRow files_row) {
  RemovedFileRows total;
  if (paths.empty()) return total;
  auto conn = LS_TRY(pool.get());
  for (const auto chunk : sql_chunks(paths)) {
    const auto list = placeholders(chunk.size());
    {
      auto stmt =
          LS_TRY(conn->prepare(fmt::format("DELETE FROM relationships WHERE source_id IN (\n"
                                           "                    SELECT id FROM entities WHERE file_path IN ({0})\n"
                                           "                ) OR target_id IN (\n"
                                           "                    SELECT id FROM entities WHERE file_path IN ({0})\n"
                                           "                )",
                                           list)));
      const int next = LS_TRY(stmt.bind_range(1, chunk));
      LS_TRY(stmt.bind_range(next, chunk));
      total.relationships += static_cast<std::uint64_t>(LS_TRY(stmt.run()));
    }
    LS_TRY(delete_vectors_under(*conn, chunk));
    {
      auto stmt = LS_TRY(conn->prepare(fmt::format("DELETE FROM entities WHERE file_path IN ({})", list)));
      LS_TRY(stmt.bind_range(1, chunk));
      total.entities += static_cast<std::uint64_t>(LS_TRY(stmt.run()));
    }
    if (files_row == FilesRow::remove) {
      auto stmt = LS_TRY(conn->prepare(fmt::format("DELETE FROM files WHERE path IN ({})", list)));
      LS_TRY(stmt.bind_range(1, chunk));
      total.files += static_cast<std::uint64_t>(LS_TRY(stmt.run()));
    }
  }
  return total;
}

// Deletes the entities stored under `path` (and their vectors) whose ids are not among `kept`, as
// `id_text` writes each; _recon_kept must exist. Returns how many entities went.
template <class Ids, class IdText>
Result<std::uint64_t> delete_stale_entities(Connection& conn, const std::string& path, const Ids& kept,
                                            IdText&& id_text) {
  LS_TRY(conn.execute_batch("DELETE FROM _recon_kept"));
  {
    auto insert = LS_TRY(conn.prepare_cached(kInsertReconKept));
    for (const auto& id : kept) {
      LS_TRY(insert.bind_all(id_text(id)));
      LS_TRY(insert.run());
      insert.reset();
    }
  }
  // Vectors first: their subquery finds the stale entities through the rows about to go.
  LS_TRY(delete_vectors(conn, kDeleteStaleVectors, [&](Statement& stmt) { return stmt.bind_all(path); }));
  auto stmt = LS_TRY(conn.prepare(kDeleteStaleEntities));
  LS_TRY(stmt.bind_all(path));
  return static_cast<std::uint64_t>(LS_TRY(stmt.run()));
}

// One batch of files written by `write` in one write transaction, with its debug lines; after a
// failure the foreign keys are checked.
template <class Write>
Result<void> batch_write(const ConnectionPool& pool, std::span<const FileRows> files, Write&& write) {
  if (files.empty()) return {};
  auto conn = LS_TRY(pool.get());
  std::size_t entities = 0;
  std::size_t relationships = 0;
  for (const auto& file : files) {
    entities += file.entities.size();
    relationships += file.relationships.size();
  }
  logger()->debug("batch_insert_parsed_files: starting batch of {} files, {} entities, {} relationships", files.size(),
                  entities, relationships);
  auto written = execute_in_transaction(*conn, write);
  if (!written) {
    log_foreign_key_violations(*conn, written.error());
    return written;
  }
  logger()->debug("batch_insert_parsed_files: committed {} files, {} entities, {} relationships", files.size(),
                  entities, relationships);
  return {};
}

}  // namespace

std::string edge_key(std::string_view source_id, std::string_view target_id, std::string_view type) {
  return fmt::format("{}|{}|{}", source_id, target_id, type);
}

void detail::roll_back_after_error(Transaction& tx, const Error& error) {
  if (auto rolled_back = tx.connection().execute_batch("ROLLBACK"); !rolled_back) {
    logger()->error("Failed to rollback transaction: {}", sqlite_text(rolled_back.error()));
  } else {
    logger()->debug("Rolled back transaction after error: {}", error.message());
  }
}

RelationshipRow relationship_row(const model::Relationship& rel) {
  std::optional<std::string> metadata;
  if (rel.metadata) metadata = rel.metadata->dump();
  return {model::uuid_to_text(rel.id),
          model::uuid_to_text(rel.source_id),
          model::uuid_to_text(rel.target_id),
          model::to_string(rel.relationship_type),
          std::move(metadata),
          relationship_time_text(rel.created_at)};
}

std::optional<std::string> call_sites_json(std::span<const model::Entity> entities,
                                           std::span<const std::vector<parser::CallSite>> call_sites) {
  if (call_sites.size() != entities.size()) return "{}";  // a file without a tree calls nothing
  std::vector<std::string> ids;
  std::vector<parser::EntitySites> sites;
  ids.reserve(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (!call_sites[i].empty()) ids.push_back(model::uuid_to_text(entities[i].id()));
  sites.reserve(ids.size());
  for (std::size_t i = 0, k = 0; i < entities.size(); ++i)
    if (!call_sites[i].empty()) sites.emplace_back(ids[k++], call_sites[i]);
  std::string json = parser::sites_to_json(sites);
  if (!utils::is_valid_utf8(json)) return std::nullopt;
  return json;
}

Result<FileRows> file_rows(const BatchItem& item) {
  const model::FileInfo& file = item.file_info;
  FileRows rows{model::uuid_to_text(file.id),
                file.path,
                file.language,
                static_cast<std::int64_t>(file.size_bytes),
                file.line_count,
                file.checksum,
                display_time_text(file.last_modified),
                display_time_text(file.created_at),
                display_time_text(file.updated_at),
                parser::imports_to_json(item.imports),
                call_sites_json(item.entities, item.call_sites),
                parser::left_out_lines_to_json(item.left_out_lines),
                {},
                relationship_rows(item.relationships)};
  rows.entities.reserve(item.entities.size());
  for (const model::Entity& entity : item.entities) {
    auto fields = LS_TRY(entity.to_db_fields());
    std::string tokens = model::split_identifier_tokens(fields.name);
    rows.entities.push_back({std::move(fields), entity.type_name(), std::move(tokens)});
  }
  return rows;
}

Result<void> batch_insert_parsed_files(const ConnectionPool& pool, std::span<const BatchItem> items) {
  return batch_insert_file_rows(pool, LS_TRY(all_file_rows(items)));
}

Result<void> batch_insert_file_rows(const ConnectionPool& pool, std::span<const FileRows> files) {
  return batch_write(pool, files, [&](Connection& c) { return write_batch(c, files); });
}

Result<void> batch_replace_file_rows(const ConnectionPool& pool, std::span<const FileRows> files) {
  // The stale rows go first: a delete (its cascades and full-text triggers) meeting pages the
  // transaction has already written copies each to the statement journal, a file write per page.
  return batch_write(pool, files, [&](Connection& c) -> Result<void> {
    LS_TRY(c.execute_batch(kCreateReconKept));
    for (const FileRows& file : files) {
      LS_TRY(delete_stale_entities(c, file.path, file.entities, [](const EntityRow& row) -> const std::string& {
        return row.fields.id;
      }));
    }
    return write_batch(c, files);
  });
}

Result<std::uint64_t> reconcile_file_entities(const ConnectionPool& pool, std::span<const FileKeptIds> files) {
  if (files.empty()) return 0;
  auto conn = LS_TRY(pool.get());
  auto tx = LS_TRY(begin_write_transaction(*conn));
  LS_TRY(conn->execute_batch(kCreateReconKept));
  std::uint64_t total = 0;
  for (const auto& file : files)
    total += LS_TRY(delete_stale_entities(*conn, file.path, file.kept_ids, &model::uuid_to_text));
  LS_TRY(tx.commit());
  return total;
}

Result<DeletedRows> delete_entities_by_file_paths(const ConnectionPool& pool, std::span<const std::string> paths) {
  const auto rows = LS_TRY(delete_file_rows(pool, paths, FilesRow::keep));
  return DeletedRows{rows.entities, rows.relationships};
}

Result<void> delete_file_vectors(const ConnectionPool& pool, std::span<const std::string> paths) {
  if (paths.empty()) return {};
  auto conn = LS_TRY(pool.get());
  for (const auto chunk : sql_chunks(paths)) LS_TRY(delete_vectors_under(*conn, chunk));
  return {};
}

Result<RemovedFileRows> delete_removed_files(const ConnectionPool& pool, std::span<const std::string> paths) {
  return delete_file_rows(pool, paths, FilesRow::remove);
}

Result<void> insert_relationships(const ConnectionPool& pool, std::span<const model::Relationship> relationships) {
  if (relationships.empty()) return {};
  const auto rows = relationship_rows(relationships);
  auto conn = LS_TRY(pool.get());
  return execute_in_transaction(*conn, [&](Connection& c) -> Result<void> {
    LS_TRY(write_relationships(c, rows));
    return {};
  });
}

std::string edge_key(const model::Relationship& rel) {
  return edge_key(model::uuid_to_text(rel.source_id), model::uuid_to_text(rel.target_id),
                  model::to_string(rel.relationship_type));
}

std::string edge_key(const RelationshipRow& row) { return edge_key(row.source_id, row.target_id, row.type); }

Result<std::uint64_t> upsert_cross_file_relationships(const ConnectionPool& pool,
                                                      std::span<const model::Relationship> relationships) {
  return upsert_cross_file_relationships(pool, relationship_rows(relationships));
}

Result<std::uint64_t> upsert_cross_file_relationships(const ConnectionPool& pool,
                                                      std::span<const RelationshipRow> relationships) {
  if (relationships.empty()) return 0;
  auto conn = LS_TRY(pool.get());
  return execute_in_transaction(*conn, [&](Connection& c) -> Result<std::uint64_t> {
    // Looked up first: on a graph stored before, nearly every key is, and one search of the key's
    // index costs less than an insert turned back by it.
    auto of_key = LS_TRY(c.prepare_cached(kEdgeOfKey));
    auto insert = LS_TRY(c.prepare_cached(kInsertRelationship));
    auto set_metadata = LS_TRY(c.prepare_cached("UPDATE relationships SET metadata = ?2 WHERE rowid = ?1"));
    std::uint64_t stored = 0;
    for (const auto& row : relationships) {
      LS_TRY(of_key.bind_all(BorrowedText{row.source_id}, BorrowedText{row.target_id}, BorrowedText{row.type}));
      struct Stored {
        std::int64_t rowid;
        std::optional<std::string> metadata;
        bool cross_file;
      };
      std::optional<Stored> found;
      if (LS_TRY(of_key.step())) {
        const Row key_row = of_key.row();
        found = Stored{LS_TRY(key_row.get<std::int64_t>(0)), LS_TRY(key_row.get<std::optional<std::string>>(1)),
                       LS_TRY(key_row.get<std::int64_t>(2)) != 0};
      }
      of_key.reset();
      if (!found) {
        LS_TRY(write_relationship(insert, row));
      } else if (!found->cross_file) {
        continue;  // an in-file edge holds the key
      } else if (found->metadata != row.metadata) {
        std::optional<BorrowedText> metadata;
        if (row.metadata) metadata = BorrowedText{*row.metadata};
        LS_TRY(set_metadata.bind_all(found->rowid, metadata));
        LS_TRY(set_metadata.run());
        set_metadata.reset();
      }
      ++stored;
    }
    return stored;
  });
}

Result<std::uint64_t> delete_cross_file_edges_except(const ConnectionPool& pool, std::string_view root_prefix,
                                                     const EdgeKeys& keep) {
  auto conn = LS_TRY(pool.get());
  return execute_in_transaction(*conn, [&](Connection& c) -> Result<std::uint64_t> {
    StaleEdges stale{keep, {}};
    auto edges = LS_TRY(c.prepare(kCrossFileEdgesUnderRoot));
    LS_TRY(edges.bind_all(root_prefix));
    LS_TRY(edges.for_each([&](const Row& row) { return stale.take(row); }));
    return stale.remove(c);
  });
}

Result<void> StaleEdges::take(const Row& row) {
  const auto key =
      edge_key(LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2)), LS_TRY(row.get<std::string>(3)));
  if (!keep.contains(key)) rowids.push_back(LS_TRY(row.get<std::int64_t>(0)));
  return {};
}

Result<std::uint64_t> StaleEdges::remove(Connection& conn) const {
  LS_TRY(delete_relationship_rows(conn, rowids));
  return static_cast<std::uint64_t>(rowids.size());
}

Result<BulkWriter> BulkWriter::open(const ConnectionPool& pool, std::uint64_t commit_rows) {
  auto conn = LS_TRY(pool.get());
  const auto previous = LS_TRY(conn->query_value<std::int64_t>("PRAGMA cache_size"));
  LS_TRY(conn->execute_batch(fmt::format("PRAGMA cache_size={}", kCacheSize)));
  return BulkWriter(std::move(conn), static_cast<std::int32_t>(previous), std::max<std::uint64_t>(commit_rows, 1));
}

BulkWriter::~BulkWriter() {
  if (!conn_) return;
  if (auto committed = commit(); !committed)
    logger()->error("Bulk writer failed to commit on close: {}", committed.error().message());
  // A page cache shrinks only when asked; the pooled connection goes back at its usual size.
  (void)(*conn_)->execute_batch(fmt::format("PRAGMA cache_size={}", previous_cache_size_));
}

template <class F>
Result<void> BulkWriter::write(std::uint64_t rows, F&& work) {
  if (!conn_) return std::unexpected(stopped());
  Connection& conn = **conn_;
  if (conn.is_autocommit()) {
    auto tx = LS_TRY(begin_write_transaction(conn));
    tx.release();  // stays open until commit()
  }
  LS_TRY(conn.execute_batch("SAVEPOINT bulk_write"));
  if (auto written = work(conn); !written) {
    if (auto undone = conn.execute_batch("ROLLBACK TO bulk_write; RELEASE bulk_write"); !undone) {
      // Part of the failed call may still be in the transaction: nothing pending may be committed.
      logger()->error("Bulk writer could not undo a failed write, dropping {} uncommitted rows: {}", pending_rows_,
                      sqlite_text(undone.error()));
      stop();
      return written;
    }
    if (auto committed = commit(); !committed)
      logger()->error("Bulk writer failed to commit after an error: {}", committed.error().message());
    return written;
  }
  LS_TRY(conn.execute_batch("RELEASE bulk_write"));
  pending_rows_ += rows;
  if (pending_rows_ >= commit_rows_) return commit();
  return {};
}

Result<void> BulkWriter::batch_insert_parsed_files(std::span<const BatchItem> items) {
  return batch_insert_file_rows(LS_TRY(all_file_rows(items)));
}

Result<void> BulkWriter::batch_insert_file_rows(std::span<const FileRows> files) {
  std::uint64_t rows = 0;
  for (const auto& file : files) rows += 1 + file.entities.size() + file.relationships.size();
  return write(rows, [&](Connection& conn) { return write_batch(conn, files, StoredRows::none); });
}

Result<std::uint64_t> BulkWriter::insert_relationships(std::span<const model::Relationship> relationships) {
  return insert_relationships(relationship_rows(relationships));
}

Result<std::uint64_t> BulkWriter::insert_relationships(std::span<const RelationshipRow> relationships) {
  if (relationships.empty()) return 0;
  std::uint64_t stored = 0;
  LS_TRY(write(relationships.size(), [&](Connection& conn) -> Result<void> {
    stored = LS_TRY(write_relationships(conn, relationships));
    return {};
  }));
  return stored;
}

Result<void> BulkWriter::commit() {
  if (!conn_) return std::unexpected(stopped());
  pending_rows_ = 0;
  if ((*conn_)->is_autocommit()) return {};
  return (*conn_)->execute_batch("COMMIT");
}

Result<StoredCallSites> BulkWriter::call_sites(std::span<const std::string> paths) {
  if (!conn_) return std::unexpected(stopped());
  return stored_call_sites(**conn_, paths);
}

void BulkWriter::stop() {
  Connection& conn = **conn_;
  (void)conn.execute_batch("ROLLBACK");
  (void)conn.execute_batch(fmt::format("PRAGMA cache_size={}", previous_cache_size_));
  pending_rows_ = 0;
  conn_.reset();  // a connection still inside the transaction is closed by the pool, not reused
}

Error BulkWriter::stopped() {
  return Error(SqliteError{SQLITE_ABORT, "bulk writer stopped after a failed rollback; its uncommitted rows are gone"});
}

}  // namespace larkspindle::db
