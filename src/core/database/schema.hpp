// The index database's file format: the main schema, its full-text triggers, and the statements that
// bring an older file up to date. Every statement is idempotent, because opening runs all of them on
// every open of a file that is not current (kCurrentSchemaDigest below):
//
// - CREATE ... IF NOT EXISTS everywhere, so a current file is left unchanged;
// - columns added later are added by ALTER TABLE where the owning table exists and lacks them (a
//   table created later gets them from its CREATE);
// - relationships are de-duplicated (first row of each source, target and type kept) before the
//   unique index idx_rel_dedup, the writers' conflict target, is created.
//
// - entity_names_fts (the trigram index over names that substring searches of names go through)
//   came later: a file whose triggers do not keep it gets it at open, with the triggers replaced and
//   the index built in one write transaction. A read-only file keeps its form; its searches read
//   every name as before.
//
// - the update trigger once wrote the full-text entries of every row stored over, its text changed
//   or not: a file whose triggers are not these gets these at open, in one write transaction. Both
//   keep the same indexes, so nothing is rebuilt.
//
// - imports_by_name (each import of a files row, found by the local name it binds) came later: a
//   file without it gets it at open with its triggers, filled from the files rows it holds.
//
// Full-text invariant: entities_fts and entity_names_fts are external-content FTS5 tables over
// entities, so they hold exactly what the three triggers (or a 'rebuild') wrote into them. While a bulk load runs the
// triggers are dropped, and the metadata row BULK_LOAD_KEY is present; a 'delete' for values that
// were never indexed corrupts the index, so whoever finds that row without a bulk load running
// (the load failed or its process died) must rebuild before the triggers come back. Dropping the
// triggers and writing the row happen in one transaction, as do the rebuild, the triggers' return
// and the row's removal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace larkspindle::db::schema {

// Objects 1 to 31 of the main schema, in creation order, as one statement batch.
const std::string& main_schema();

struct Trigger {
  std::string_view name;
  std::string_view create_sql;  // CREATE TRIGGER IF NOT EXISTS ...

  // The text sqlite_master holds for it: SQLite drops the IF NOT EXISTS and the closing semicolon.
  std::string stored_sql() const;
};
// The three triggers that keep entities_fts and entity_names_fts in step with entities: insert,
// delete, update.
extern const std::array<Trigger, 3> kFtsTriggers;
// The three CREATE TRIGGER statements, in order, as one batch.
std::string triggers_batch();
// "DROP TRIGGER IF EXISTS {name};" for the three, in order.
std::string drop_triggers_batch();

// Secondary indexes that no statement of a bulk load reads through: dropped when it begins and
// built by the main schema at its end, one sort each instead of row-by-row updates.
// idx_entities_file stays: the per-file deletes of a run look rows up through it.
extern const std::array<std::string_view, 10> kBulkLoadDeferredIndexes;
// "DROP INDEX IF EXISTS {name};" for each of them.
std::string drop_deferred_indexes_batch();

// "INSERT INTO entity_names_fts(entity_names_fts) VALUES('rebuild');"
extern const std::string_view kRebuildNamesIndex;
// The 'rebuild' of entities_fts, then that of entity_names_fts.
extern const std::string kRebuildFullTextIndexes;

// A column a later version added: "ALTER TABLE {table} ADD COLUMN {column} {definition}".
struct ColumnAddition {
  std::string_view table;
  std::string_view column;
  std::string_view definition;

  std::string statement() const;
};

// The column additions, tried one by one at every open (context_notes' among them).
extern const std::array<ColumnAddition, 20> kColumnAdditions;
// Created once the columns it reads are there: the files a version that kept no imports or no
// call sites stored, which the next cross-file phase parses again, counted without a scan.
extern const std::string_view kCreateFilesWithoutParseFactsIndex;
// The rows of imports_by_name of every files row, for a file that had its files rows before the
// table: run once, when the open creates it.
extern const std::string kFillImportsByName;

extern const std::string_view kDeduplicateRelationships;
extern const std::string_view kCreateRelationshipDedupIndex;

// How much a match in each column of entities_fts counts toward its bm25 score, in the columns'
// order; FTS5's own default is 1 each. The searches' weights are search::kFullTextWeights.
struct FullTextWeights {
  double name;
  double name_tokens;
  double body;
};

// The metadata key present while a bulk load has the full-text triggers dropped.
inline constexpr std::string_view kBulkLoadKey = "bulk_load_in_progress";

// A current file skips the statements of the open, which would change nothing in it: its objects
// are exactly those the open gives a new file (kCurrentSchemaDigest, the digest of a new file's
// objects, the vector table included), and no bulk load left its record. A file migrated by
// ALTER TABLE has other texts, so it runs them every time, as before. A change to any statement
// of the schema changes the digest: the test of a new file's schema says to what.
inline constexpr std::uint64_t kCurrentSchemaDigest = 0x78a8dc9aabf102f6;
// One row per object: type, name, table and text.
inline constexpr std::string_view kSchemaObjectsQuery = "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master";

}  // namespace larkspindle::db::schema
