// Routines shared by every read and write of the database: the write-transaction start, the
// one-pass scan's page cache and the row decoders with their lenient converters.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "core/database/sqlite.hpp"
#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"

namespace larkspindle::db {

// "BEGIN IMMEDIATE", tried up to 5 times while SQLite reports busy or locked, pausing 50 ms times
// the attempt number between attempts (debug line "write lock busy (attempt {}/{}); retrying").
// Each attempt can also wait the connection's busy time-out. Any other failure returns at once.
// After a statement on any connection of the file found it damaged, fails with that damage
// (SQLITE_CORRUPT, SQLite's message) without beginning; so it does, with SQLITE_READONLY_DBMOVED,
// once the file the connection opened is no longer the one its path names.
Result<Transaction> begin_write_transaction(Connection& conn);

// Whether the file has a table named `name`.
Result<bool> table_exists(Connection& conn, std::string_view name);

// Runs `scan` on `conn` with a page cache of 64 pages, then gives the connection its own size
// back. A scan that reads each page once has no use for the pool's large cache, where every page
// read takes fresh memory, a page fault; a small cache reuses its few pages.
template <typename Scan>
auto with_small_cache(Connection& conn, Scan&& scan) -> decltype(scan()) {
  const auto size = LS_TRY(conn.query_value<std::int64_t>("PRAGMA cache_size"));
  LS_TRY(conn.execute_batch("PRAGMA cache_size=64"));
  auto result = scan();
  LS_TRY(conn.execute_batch(fmt::format("PRAGMA cache_size={}", size)));
  return result;
}

// Decodes a row with text columns `type` and `data`. A missing, NULL or non-text column fails with
// the binding's column error; an undecodable entity with binding_error::invalid_parameter_name
// carrying the decoding error's message.
Result<model::Entity> row_to_entity(const Row& row);

// Decodes a row with columns id, source_id, target_id, relationship_type, metadata (text or NULL)
// and created_at. Ids must be UUID text (else " malformed relationship id: {}", " malformed
// source_id: {}" or " malformed target_id: {}"); an unknown type reads as related_to, metadata
// that is not JSON as none, a created_at that is not RFC 3339 as the epoch (with a warning).
Result<model::Relationship> row_to_relationship(const Row& row);

// RFC 3339 with any character between date and time; anything else logs a warning and gives the
// epoch. Never fails.
model::DateTime parse_db_timestamp(std::string_view text);

// The relationship type stored as `text` (any ASCII case, underscores optional); related_to for
// anything else. Never fails.
model::RelationshipType parse_relationship_type(std::string_view text);

}  // namespace larkspindle::db
