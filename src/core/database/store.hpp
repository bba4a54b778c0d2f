// Writes of parsed files and their relationships, and the deletes that keep stored files current.
//
// Invariants the writes keep:
// - A batch of files is stored whole or not at all (one write transaction).
// - A re-stored file's in-file edges are exactly those of its latest parse: edges between two of
//   its entities are replaced inside the batch, so a call that was removed from the code does not
//   survive the upsert. Edges the cross-file phase wrote are left to that phase, those between two
//   entities of one file included, unless the parse gives their key.
// - Missing relationship metadata is NULL, never '' (which the JSON functions reject).
// - No SQL list holds more than kMaxSqlListItems ids or paths.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/operations.hpp"
#include "core/database/reads.hpp"
#include "core/database/sql_chunks.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/left_out_lines.hpp"

namespace larkspindle::db {

// One parsed file as the batch writer reads it (a parser's ParsedFile passes its six members).
// Borrowed for the call only.
struct BatchItem {
  const model::FileInfo& file_info;
  std::span<const model::Entity> entities;
  std::span<const model::Relationship> relationships;
  std::span<const parser::ImportInfo> imports = {};
  std::span<const std::vector<parser::CallSite>> call_sites = {};  // per entity, in the same order
  std::span<const parser::LineSpan> left_out_lines = {};
};

// The values of one relationships row, texts made.
struct RelationshipRow {
  std::string id;
  std::string source_id;
  std::string target_id;
  std::string_view type;                // the kind's stored name, a static text
  std::optional<std::string> metadata;  // compact JSON; none stores NULL
  std::string created_at;
};
RelationshipRow relationship_row(const model::Relationship& rel);

// The values of one entities row but its write time, which the writer adds.
struct EntityRow {
  model::EntityDbFields fields;
  std::string_view type;  // the kind's stored tag, a static text
  std::string name_tokens;
};

// The rows of one parsed file, texts and JSON made. Made before the write (on a parse worker,
// since nothing here depends on the database), so that the writer only binds and steps.
struct FileRows {
  std::string id;
  std::string path;
  std::string language;
  std::int64_t size_bytes = 0;
  std::uint32_t line_count = 0;
  std::string checksum;
  std::string last_modified;
  std::string created_at;
  std::string updated_at;
  // The file's imports and its entities' call sites, kept for the cross-file phase to have them
  // without a parse; none (NULL) when they cannot be stored as they are.
  std::optional<std::string> imports;
  std::optional<std::string> call_sites;
  std::optional<std::string> left_out_lines;  // none (NULL) when there are none
  std::vector<EntityRow> entities;
  std::vector<RelationshipRow> relationships;
};
// Fails as Entity::to_db_fields does.
Result<FileRows> file_rows(const BatchItem& item);

// The call sites of a file's entities (per entity, in the same order) as its files row keeps
// them; "{}" when no sites are given for them (a file without a syntax tree calls nothing); none
// when a text of a site is not UTF-8, which the JSON cannot hold as it is.
std::optional<std::string> call_sites_json(std::span<const model::Entity> entities,
                                           std::span<const std::vector<parser::CallSite>> call_sites);

// One file to reconcile: its path and the ids of the entities its latest parse produced.
struct FileKeptIds {
  std::string path;
  std::vector<model::Uuid> kept_ids;
};

struct DeletedRows {
  std::uint64_t entities = 0;
  std::uint64_t relationships = 0;
  bool operator==(const DeletedRows&) const = default;
};

struct RemovedFileRows {
  std::uint64_t files = 0;
  std::uint64_t entities = 0;
  std::uint64_t relationships = 0;
  bool operator==(const RemovedFileRows&) const = default;
};

namespace detail {
// Rolls back after the body failed, logging the outcome.
void roll_back_after_error(Transaction& tx, const Error& error);
}  // namespace detail

// Runs `work(conn) -> Result<T>` in one write transaction: commits on success, rolls back (and logs
// the rollback) on failure, and returns the work's result or the begin/commit failure.
template <class F>
auto execute_in_transaction(Connection& conn, F&& work) -> std::invoke_result_t<F&, Connection&> {
  auto tx = begin_write_transaction(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto result = work(conn);
  if (!result) {
    detail::roll_back_after_error(*tx, result.error());
    return result;
  }
  // A failed commit leaves the transaction open; the guard rolls it back silently.
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return result;
}

// Upserts every file row, then its entities, then its in-file relationships, in list order, in one
// write transaction. After a failure the database's foreign keys are checked and violations logged.
Result<void> batch_insert_parsed_files(const ConnectionPool& pool, std::span<const BatchItem> items);
Result<void> batch_insert_file_rows(const ConnectionPool& pool, std::span<const FileRows> files);
// Stores the files over what their paths hold: as batch_insert_file_rows, and in the same write
// transaction each path's stored entities that the new rows lack go, with their vectors (as
// reconcile_file_entities). No state in between is ever committed, so a run stopped or failed
// meanwhile leaves either the old rows or the new ones, never both: a file whose entities get new
// ids at every parse (prose sections) would otherwise be stored twice.
Result<void> batch_replace_file_rows(const ConnectionPool& pool, std::span<const FileRows> files);

// The writer of a bulk load into an empty database. It keeps one connection, with a larger page
// cache, and one write transaction open across calls, committing once `commit_rows` rows are
// pending: the random-key indexes then write each page once per commit instead of once per batch.
// Each call still stores whole or not at all (a savepoint); after a failed call what came before
// it is committed, unless the failed call cannot be undone: then nothing pending is committed and
// the writer stops. Other writers wait for the lock while a transaction is open, so it suits a run
// in which nothing else writes until commit().
class BulkWriter {
 public:
  static constexpr std::uint64_t kDefaultCommitRows = 250'000;
  static constexpr std::int32_t kCacheSize = -131'072;  // PRAGMA cache_size form: 128 MiB

  static Result<BulkWriter> open(const ConnectionPool& pool, std::uint64_t commit_rows = kDefaultCommitRows);
  BulkWriter(BulkWriter&& other) noexcept
      : conn_(std::exchange(other.conn_, std::nullopt)),
        previous_cache_size_(other.previous_cache_size_),
        commit_rows_(other.commit_rows_),
        pending_rows_(other.pending_rows_) {}
  BulkWriter& operator=(BulkWriter&&) = delete;
  // Commits what is pending (logging a failure) and gives the connection back as it found it.
  ~BulkWriter();

  // As batch_insert_parsed_files, batch_insert_file_rows and insert_relationships, for files with
  // nothing stored: their edges are inserted without looking for stored ones.
  Result<void> batch_insert_parsed_files(std::span<const BatchItem> items);
  Result<void> batch_insert_file_rows(std::span<const FileRows> files);
  // The insertions return how many edges were stored: one whose key is stored already is skipped.
  Result<std::uint64_t> insert_relationships(std::span<const model::Relationship> relationships);
  Result<std::uint64_t> insert_relationships(std::span<const RelationshipRow> relationships);
  // Commits the pending rows; the next call opens a new transaction.
  Result<void> commit();
  // As stored_call_sites, on the writer's connection: it sees the pending rows, and waits for no
  // lock the writer holds (a file without a journal locks out other readers once a write spills).
  Result<StoredCallSites> call_sites(std::span<const std::string> paths);

 private:
  BulkWriter(PooledConnection conn, std::int32_t previous_cache_size, std::uint64_t commit_rows)
      : conn_(std::move(conn)), previous_cache_size_(previous_cache_size), commit_rows_(commit_rows) {}
  template <class F>
  Result<void> write(std::uint64_t rows, F&& work);
  // Rolls back everything pending and gives up the connection, after a failed call could not be
  // undone on its own; every later call fails with stopped().
  void stop();
  static Error stopped();

  std::optional<PooledConnection> conn_;  // empty once moved from, or once stopped
  std::int32_t previous_cache_size_;
  std::uint64_t commit_rows_;
  std::uint64_t pending_rows_ = 0;
};

// Deletes, per file and in one write transaction, every stored entity (and its vector) of the
// path whose id is not kept. Returns the number of entities deleted (not cascaded edges).
Result<std::uint64_t> reconcile_file_entities(const ConnectionPool& pool, std::span<const FileKeptIds> files);

// Deletes the relationships touching, the vectors of, and the entities of the files, in chunks of
// kMaxSqlListItems paths, each statement committing on its own. The files rows stay (the files
// are about to be stored again).
Result<DeletedRows> delete_entities_by_file_paths(const ConnectionPool& pool, std::span<const std::string> paths);

// Deletes the vectors of the entities stored under the paths, in chunks of kMaxSqlListItems paths,
// each statement committing on its own; the entities stay.
Result<void> delete_file_vectors(const ConnectionPool& pool, std::span<const std::string> paths);

// As delete_entities_by_file_paths, and then deletes the files rows too, for files that are gone:
// afterwards they no longer count as indexed.
Result<RemovedFileRows> delete_removed_files(const ConnectionPool& pool, std::span<const std::string> paths);

// Stores relationships in one write transaction; one whose source, target and type are stored
// already is skipped.
Result<void> insert_relationships(const ConnectionPool& pool, std::span<const model::Relationship> relationships);

// An edge's identity as the unique index sees it: source, target and type, as stored.
std::string edge_key(std::string_view source_id, std::string_view target_id, std::string_view type);
std::string edge_key(const model::Relationship& rel);
std::string edge_key(const RelationshipRow& row);
using EdgeKeys = std::unordered_set<std::string>;

// Stores cross-file edges over a stored graph in one write transaction: a new key is inserted, a
// stored cross-file edge of the same key takes the new metadata, any other edge of that key stays.
// Keys already stored write nothing, so resolving a whole tree again costs lookups, not writes.
// Returns how many of the edges are stored as cross-file edges afterwards (those whose key an
// in-file edge holds are not).
Result<std::uint64_t> upsert_cross_file_relationships(const ConnectionPool& pool,
                                                      std::span<const model::Relationship> relationships);
Result<std::uint64_t> upsert_cross_file_relationships(const ConnectionPool& pool,
                                                      std::span<const RelationshipRow> relationships);

// The rows of a sweep over stored edges whose keys are not in `keep`.
struct StaleEdges {
  const EdgeKeys& keep;
  std::vector<std::int64_t> rowids;
  // Takes a row of (rowid, source_id, target_id, relationship_type).
  Result<void> take(const Row& row);
  // Deletes the rows taken; gives how many.
  Result<std::uint64_t> remove(Connection& conn) const;
};

// Deletes, in one write transaction, the cross-file edges that touch an entity under `root_prefix`
// and whose key is not in `keep`; returns how many.
Result<std::uint64_t> delete_cross_file_edges_except(const ConnectionPool& pool, std::string_view root_prefix,
                                                     const EdgeKeys& keep);

}  // namespace larkspindle::db
