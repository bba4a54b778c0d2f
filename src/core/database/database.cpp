#include "core/database/database.hpp"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "core/database/context_tables.hpp"
#include "core/database/name_search.hpp"
#include "core/database/operations.hpp"
#include "core/database/replacement.hpp"
#include "core/database/schema.hpp"
#include "core/database/vector_store.hpp"
#include "core/log.hpp"

namespace larkspindle::db {

namespace {

const log::Logger logger{"larkspindle_core::database"};

// Whether the addition is still to be made: its table is there without the column. A table not
// there yet is created later with all its columns.
Result<bool> column_missing(Connection& conn, const schema::ColumnAddition& addition) {
  return LS_TRY(conn.query_value<std::int64_t>("SELECT count(*) > 0 AND sum(name = ?2) = 0 FROM pragma_table_info(?1)",
                                               addition.table, addition.column)) == 1;
}

// Ends a bulk load as one write transaction: the full-text rebuilds, the main schema (which brings
// back the triggers and the deferred indexes), and the removal of the bulk-load record. On failure
// nothing of it stays. The rebuilds go first: with idx_entities_name in place the names index
// reads the names through it, in name order, and FTS5 writes out all it holds at every rowid below
// the last (three to five times the work).
Result<void> finish_bulk_load(Connection& conn) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  auto tx = LS_TRY(begin_write_transaction(conn));
  const auto start = Clock::now();
  // A file older than the names index gets its table first.
  if (!LS_TRY(table_exists(conn, "entity_names_fts"))) LS_TRY(conn.execute_batch(schema::main_schema()));
  LS_TRY(conn.execute_batch(schema::kRebuildFullTextIndexes));
  const auto rebuilt = Clock::now();
  LS_TRY(conn.execute_batch(schema::main_schema()));
  LS_TRY(conn.execute("DELETE FROM metadata WHERE key = ?1", schema::kBulkLoadKey));
  const auto indexed = Clock::now();
  LS_TRY(tx.commit());
  logger()->debug("Bulk load ended: full-text rebuilds {:.3f}s, indexes and triggers {:.3f}s, commit {:.3f}s",
                  seconds(rebuilt - start), seconds(indexed - rebuilt), seconds(Clock::now() - indexed));
  return {};
}

// The record a bulk load keeps while it runs; the metadata table must exist.
Result<bool> bulk_load_recorded(Connection& conn) {
  const auto record =
      LS_TRY(conn.query_optional<std::string>("SELECT value FROM metadata WHERE key = ?1", schema::kBulkLoadKey));
  return record.has_value();
}

// A bulk load that never ended (failed, or its process died) left its record behind.
Result<bool> bulk_load_interrupted(Connection& conn) {
  return LS_TRY(table_exists(conn, "metadata")) && LS_TRY(bulk_load_recorded(conn));
}

// Entities stored without the triggers that keep entity_names_fts: the file was written before the
// names index (or by an older program since).
Result<bool> names_index_missing(Connection& conn) {
  return LS_TRY(table_exists(conn, "entities")) && !LS_TRY(name_index_ready(conn));
}

// Replaces the triggers with those that keep the names index too and builds it from the rows, in
// one write transaction, so no writer meets the new triggers before the index is whole.
Result<void> add_names_index(Connection& conn) {
  auto tx = LS_TRY(begin_write_transaction(conn));
  LS_TRY(conn.execute_batch(schema::drop_triggers_batch()));
  LS_TRY(conn.execute_batch(schema::main_schema()));
  LS_TRY(conn.execute_batch(schema::kRebuildNamesIndex));
  return tx.commit();
}

// Triggers an older program wrote that keep the same indexes as these, by other statements (its
// update trigger rewrote the text of every row stored over, changed or not).
Result<bool> triggers_outdated(Connection& conn) {
  for (const auto& trigger : schema::kFtsTriggers) {
    const auto stored = LS_TRY(
        conn.query_optional<std::string>("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                                         trigger.name));
    if (stored && *stored != trigger.stored_sql()) return true;
  }
  return false;
}

// Both sets keep the same indexes, so they are swapped without a rebuild; in one transaction, so no
// writer meets the file without them.
Result<void> replace_triggers(Connection& conn) {
  auto tx = LS_TRY(begin_write_transaction(conn));
  LS_TRY(conn.execute_batch(schema::drop_triggers_batch()));
  LS_TRY(conn.execute_batch(schema::main_schema()));
  return tx.commit();
}

// Nothing of the open's sequence would change a current file (schema.hpp).
Result<bool> schema_is_current(Connection& conn) {
  return LS_TRY(schema_digest(conn)) == schema::kCurrentSchemaDigest && !LS_TRY(bulk_load_recorded(conn));
}

// The main schema batch. After an interrupted bulk load, rows written since the triggers were
// dropped are missing from the full-text indexes, so the schema (which brings the triggers back)
// and the rebuild run in one write transaction: no writer sees the triggers before the indexes are
// whole. A rebuild that fails (the disk is full, the file may not be written) leaves the file as the
// last commit left it, triggers dropped and record kept: the open goes on, readers answer from
// what is stored, and the next open tries again. A file this program may not write is read as it
// is: its searches do without the names index.
Result<void> apply_main_schema(Connection& conn, bool read_only) {
  if (read_only && LS_TRY(names_index_missing(conn))) return {};
  if (LS_TRY(bulk_load_interrupted(conn))) {
    logger()->warn("An interrupted bulk load left the full-text index incomplete; rebuilding it");
    if (auto rebuilt = finish_bulk_load(conn); !rebuilt)
      logger()->warn(
          "Could not rebuild the full-text index ({}); text and name searches miss what was stored since the "
          "bulk load began, until an open with room rebuilds it",
          sqlite_text(rebuilt.error()));
    return {};
  }
  if (LS_TRY(names_index_missing(conn))) return add_names_index(conn);
  if (!read_only && LS_TRY(triggers_outdated(conn))) return replace_triggers(conn);
  return conn.execute_batch(schema::main_schema());
}

}  // namespace

std::uint32_t pool_size(std::optional<std::string_view> env_value, long processors_online) {
  if (env_value) {
    std::string_view digits = *env_value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // A pool needs one connection at least, so 0 falls back to the processor rule too.
    if (!digits.empty() && ec == std::errc() && ptr == end && value > 0) return value;
  }
  const long doubled = 2 * std::max(processors_online, 1L);
  return static_cast<std::uint32_t>(std::clamp(doubled, 16L, 64L));
}

std::uint32_t pool_size_from_env() {
  const char* value = std::getenv("LARKSPINDLE_DB_POOL_SIZE");
  return pool_size(value ? std::optional<std::string_view>(value) : std::nullopt, sysconf(_SC_NPROCESSORS_ONLN));
}

Result<std::uint64_t> schema_digest(Connection& conn) {
  // The sum of the objects' digests does not depend on the order they were made in (a bulk load
  // makes some of them again) and needs no sort.
  std::uint64_t digest = 0;
  std::string object;
  auto stmt = LS_TRY(conn.prepare(schema::kSchemaObjectsQuery));
  LS_TRY(stmt.for_each([&](Row row) -> Result<void> {
    object.clear();
    for (int column = 0; column < 4; ++column) {
      object += LS_TRY(row.get<std::string>(column));
      object += '\x1f';
    }
    digest += XXH3_64bits(object.data(), object.size());
    return {};
  }));
  return digest;
}

Result<Database> Database::open(DatabaseConfig config) {
  PoolSettings settings;
  settings.max_size = pool_size_from_env();
  settings.cache_size = config.cache_size;
  settings.journal_off = config.journal_off;
  settings.allow_read_only = config.allow_read_only;
  auto pool = LS_TRY(ConnectionPool::open(config.path, settings));
  Database db(std::move(config), std::move(pool));
  // A full scan killed before its new file was put in place left that file beside this one. First,
  // since it may be large, and the open may fail for want of space.
  Replacement::remove_leftover(db);
  auto conn = LS_TRY(db.pool_.get());
  db.vector_search_available_ = LS_TRY(prepare_file(*conn, db.config_, db.pool_.read_only()));
  return db;
}

Result<bool> Database::follow_path(std::chrono::milliseconds wait) const {
  return pool_.follow_path(wait, [this](Connection& conn) -> Result<void> {
    LS_TRY(prepare_file(conn, config_, pool_.read_only()));
    return {};
  });
}

Result<bool> Database::prepare_file(Connection& conn, const DatabaseConfig& config, bool read_only) {
  const bool vectors = config.enable_vector_store && vector::initialize(conn);
  if (LS_TRY(schema_is_current(conn))) return vectors;

  const bool imports_by_name_missing =
      !read_only && LS_TRY(table_exists(conn, "files")) && !LS_TRY(table_exists(conn, "imports_by_name"));
  LS_TRY(apply_main_schema(conn, read_only));

  for (const auto& addition : schema::kColumnAdditions) {
    if (!LS_TRY(column_missing(conn, addition))) continue;
    const std::string statement = addition.statement();
    auto added = conn.execute_batch(statement);
    if (added) continue;
    // A column a read-only file lacks cannot be added, and the reads that need it would fail.
    if (read_only) return std::unexpected(std::move(added).error());
    logger()->warn("Migration skipped ({}): {}", statement, sqlite_text(added.error()));
  }

  if (auto indexed = conn.execute_batch(schema::kCreateFilesWithoutParseFactsIndex); !indexed && !read_only)
    logger()->warn("Migration skipped ({}): {}", schema::kCreateFilesWithoutParseFactsIndex,
                   sqlite_text(indexed.error()));
  // Once its columns are there. The triggers keep the rows of what is written from here on; a
  // row they wrote meanwhile is one the fill would write, and is left as it is.
  if (imports_by_name_missing) LS_TRY(conn.execute_batch(schema::kFillImportsByName));
  const bool migrated = LS_TRY(migrate_legacy_context_notes_on_conn(conn));
  LS_TRY(initialize_context_tables(conn));
  if (migrated) LS_TRY(rebuild_context_notes_fts(conn));

  // Once the unique index exists no duplicate can be stored: the pass over every edge, which takes
  // seconds on a large index, is needed only before it.
  const auto has_dedup_index = LS_TRY(conn.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_rel_dedup'"));
  if (has_dedup_index == 0) {
    if (auto deduplicated = conn.execute_batch(schema::kDeduplicateRelationships); !deduplicated) {
      logger()->warn("Relationship dedup migration: {}", sqlite_text(deduplicated.error()));
    }
    LS_TRY(conn.execute_batch(schema::kCreateRelationshipDedupIndex));
  }
  return vectors;
}

Result<void> Database::begin_bulk_load(bool keep_indexes) const {
  auto conn = LS_TRY(pool_.get());
  auto tx = LS_TRY(begin_write_transaction(*conn));
  LS_TRY(conn->execute(
      "INSERT INTO metadata (key, value, updated_at) VALUES (?1, '1', strftime('%Y-%m-%d %H:%M:%f', 'now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      schema::kBulkLoadKey));
  LS_TRY(conn->execute_batch(schema::drop_triggers_batch()));
  if (!keep_indexes) LS_TRY(conn->execute_batch(schema::drop_deferred_indexes_batch()));
  return tx.commit();
}

Result<void> Database::end_bulk_load() const {
  auto conn = LS_TRY(pool_.get());
  return finish_bulk_load(*conn);
}

}  // namespace larkspindle::db
