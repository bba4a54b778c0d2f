// The persistence facade: a Database is its settings plus the shared pool of its file. Opening one
// brings the file's schema up to date; every method is a synchronous, thread-safe call that borrows
// a connection from the pool for its SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/connection.hpp"
#include "core/database/embedding_jobs.hpp"
#include "core/database/reads.hpp"
#include "core/database/stats.hpp"
#include "core/database/store.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// The facade's settings (not the configuration file's database section). Callers take the
// defaults and replace `path`.
struct DatabaseConfig {
  std::string path = "larkspindle.db";
  std::string synchronous = "NORMAL";               // not read: every connection sets synchronous=NORMAL itself
  std::uint64_t query_timeout_secs = 30;            // limit of the statistics reads; 0 = none
  std::int32_t cache_size = adaptive_cache_size();  // of each connection, fixed by the file pool's first open
  bool enable_vector_store = true;                  // create entity_vectors at open
  bool journal_off = false;                         // PoolSettings::journal_off, fixed by the first open
  bool allow_read_only = false;                     // PoolSettings::allow_read_only, fixed by the first open
};

class Database {
 public:
  // Gets the file's shared pool (sized by pool_size_from_env()), removes the new file a dead full
  // build left beside it (Replacement), and runs the open sequence: vector table, recovery of an
  // interrupted bulk load, main schema, column additions, legacy context-note rebuild, context
  // tables, context full-text rebuild after a legacy rebuild, relationship de-duplication and its
  // unique index. Blocks for all of it. A recovery that fails (a full disk) is logged and leaves the
  // file as its last commit did, for the next open to try again. On a read-only pool a current
  // file passes unchanged and one that needs a change fails with SQLite's read-only error.
  static Result<Database> open(DatabaseConfig config);

  // When another process put a new file at the path (`clean` and a new `scan`, say), moves every
  // holder of this database onto it, its schema brought up to date as open() does
  // (ConnectionPool::follow_path: waits up to `wait` for borrowed connections). True when it moved.
  Result<bool> follow_path(std::chrono::milliseconds wait) const;

  const DatabaseConfig& config() const { return config_; }
  const std::string& path() const { return config_.path; }
  const ConnectionPool& pool() const { return pool_; }
  // False when the vector table could not be set up at the open (or was not asked for).
  bool vector_search_available() const { return vector_search_available_; }

  // Starts a bulk load: records it in metadata and drops the three full-text triggers, in one
  // write transaction. Entity writes then leave entities_fts alone until end_bulk_load(). The
  // secondary indexes go too, to be built once at the end, unless `keep_indexes` (a run that reads
  // and reconciles stored rows as it writes needs them).
  Result<void> begin_bulk_load(bool keep_indexes = false) const;
  // Ends it: rebuilds entities_fts from entities, creates the triggers and clears the record, in one
  // write transaction. On failure nothing changes: the triggers stay dropped and the record stays,
  // so the next open repairs the index.
  Result<void> end_bulk_load() const;

  // Writes, reads and counts over this database's pool (store.hpp, reads.hpp, stats.hpp and
  // embedding_jobs.hpp say what each does). The counts run under query_timeout_secs.
  Result<void> batch_insert_parsed_files(std::span<const BatchItem> items) const;
  Result<void> batch_insert_file_rows(std::span<const FileRows> files) const;
  Result<void> batch_replace_file_rows(std::span<const FileRows> files) const;
  Result<BulkWriter> bulk_writer() const { return BulkWriter::open(pool_); }
  Result<std::uint64_t> reconcile_file_entities(std::span<const FileKeptIds> files) const;
  Result<DeletedRows> delete_entities_by_file_paths(std::span<const std::string> paths) const;
  Result<RemovedFileRows> delete_removed_files(std::span<const std::string> paths) const;
  Result<DatabaseStats> get_stats() const;
  Result<DatabaseStats> get_stats_for_path(std::string_view path) const;
  Result<void> create_embedding_job(std::string_view job_id, std::int64_t total) const;
  Result<void> update_embedding_job(std::string_view job_id, std::int64_t done) const;
  Result<void> finish_embedding_job(std::string_view job_id, bool success,
                                    std::optional<std::string_view> error = std::nullopt) const;
  Result<std::optional<EmbeddingJobStatus>> latest_embedding_job() const;
  Result<UnembeddedEntities> get_unembedded_entity_ids(bool force) const;
  Result<std::vector<std::pair<model::Uuid, std::string>>> get_entity_texts_for_ids(
      std::span<const model::Uuid> ids) const;
  Result<std::map<model::Uuid, std::string>> get_entity_bodies(std::span<const model::Uuid> ids) const;
  Result<std::vector<EntityName>> get_entity_names_by_ids(std::span<const model::Uuid> ids) const;
  Result<std::vector<model::Entity>> get_entities_by_file(std::string_view file_path) const;
  Result<std::vector<model::Class>> get_all_classes() const;
  Result<std::vector<model::Function>> get_all_functions() const;

 private:
  Database(DatabaseConfig config, ConnectionPool pool) : config_(std::move(config)), pool_(std::move(pool)) {}
  // The open sequence on one connection of a file; gives whether its vector table is set up.
  static Result<bool> prepare_file(Connection& conn, const DatabaseConfig& config, bool read_only);

  DatabaseConfig config_;
  ConnectionPool pool_;
  bool vector_search_available_ = false;
};

// The pool size: LARKSPINDLE_DB_POOL_SIZE when it is an unsigned 32-bit decimal (optional "+",
// digits only) other than 0, else twice the processors online, clamped to 16..64.
std::uint32_t pool_size_from_env();
std::uint32_t pool_size(std::optional<std::string_view> env_value, long processors_online);

// The digest of the file's objects (schema::kSchemaObjectsQuery's rows: the sum of each one's
// XXH3-64), to hold against schema::kCurrentSchemaDigest.
Result<std::uint64_t> schema_digest(Connection& conn);

}  // namespace larkspindle::db
