// The context-note tables that live in the index database: context_notes, its external-content
// full-text table context_notes_fts with three triggers, and the two link tables whose rows cascade
// away with their note. Opening a database creates them and brings an old context_notes up to date.
//
// Legacy rebuild invariant: an old context_notes (an `id` that is not INTEGER, or created_at /
// updated_at NOT NULL without a default) is rebuilt as SQLite's table-rebuild procedure does it:
// foreign keys off outside the transaction, copy, drop, rename, foreign_key_check, commit, foreign
// keys on. With enforcement on, the drop would cascade into the link tables and delete every link.
// Notes take their old row-id as id; links that named a note by its old `id` value are re-pointed
// at that note's new id inside the same transaction.
#pragma once

#include "core/database/sqlite.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// Creates the four context tables, their eight indexes and the three full-text triggers (one batch,
// all IF NOT EXISTS).
Result<void> initialize_context_tables(Connection& conn);

// Rebuilds an old context_notes into the current layout; true when it did, false when there is no
// such table or it is current. Any failure rolls the rebuild back and is returned.
Result<bool> migrate_legacy_context_notes_on_conn(Connection& conn);

// Re-indexes every note: "INSERT INTO context_notes_fts(context_notes_fts) VALUES('rebuild')".
// The full-text table is initialize_context_tables', which runs first.
Result<void> rebuild_context_notes_fts(Connection& conn);

}  // namespace larkspindle::db
