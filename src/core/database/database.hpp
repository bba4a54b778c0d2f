// The persistence facade: a Database is its settings plus the shared pool of its file. Opening one
// brings the file's schema up to date; every method is a synchronous, thread-safe call that borrows
// a connection from the pool for its SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// The facade's settings (not the configuration file's database section). Callers take the
// defaults and replace `path`.
struct DatabaseConfig {
  std::string path = "larkspindle.db";
  std::string synchronous = "NORMAL";               // informational: connections always use NORMAL
  std::uint64_t query_timeout_secs = 30;            // limit of the statistics reads; 0 = none
  std::int32_t cache_size = adaptive_cache_size();  // informational: the pool computes its own
  bool enable_vector_store = true;                  // create entity_vectors at open
};

class Database {
 public:
  // Gets the file's shared pool (sized by pool_size_from_env()) and runs the open sequence:
  // vector table, recovery of an interrupted bulk load, main schema, column additions, legacy
  // context-note rebuild, context tables, context full-text rebuild after a legacy rebuild,
  // relationship de-duplication and its unique index. Blocks for all of it.
  static Result<Database> open(DatabaseConfig config);

  const DatabaseConfig& config() const { return config_; }
  const std::string& path() const { return config_.path; }
  const ConnectionPool& pool() const { return pool_; }
  // False when the vector table could not be set up at the open (or was not asked for).
  bool vector_search_available() const { return vector_search_available_; }

  // Starts a bulk load: records it in metadata and drops the three full-text triggers, in one
  // write transaction. Entity writes then leave entities_fts alone until end_bulk_load().
  Result<void> begin_bulk_load() const;
  // Ends it: rebuilds entities_fts from entities, creates the triggers and clears the record, in one
  // write transaction. On failure nothing changes: the triggers stay dropped and the record stays,
  // so the next open repairs the index.
  Result<void> end_bulk_load() const;

 private:
  Database(DatabaseConfig config, ConnectionPool pool) : config_(std::move(config)), pool_(std::move(pool)) {}
  Result<void> initialize();

  DatabaseConfig config_;
  ConnectionPool pool_;
  bool vector_search_available_ = false;
};

// The pool size: LARKSPINDLE_DB_POOL_SIZE when it is an unsigned 32-bit decimal (optional "+",
// digits only) other than 0, else twice the processors online, clamped to 16..64.
std::uint32_t pool_size_from_env();
std::uint32_t pool_size(std::optional<std::string_view> env_value, long processors_online);

}  // namespace larkspindle::db
