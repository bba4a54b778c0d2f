/*
 * Reads, writes and deletes the rows of the scan_manifest table. Both loaders pass the loosely
 * typed columns through the same three helpers, so a row reads alike as a list entry and as a map
 * value, while a path or hash that cannot be read ends the load with an error. Writing is one
 * upsert statement run per entry inside a write transaction; deleting goes chunk by chunk with no
 * transaction around the chunks.
 */
#include "core/database/manifest.hpp"

#include <fmt/format.h>

#include "core/database/operations.hpp"
#include "core/database/sql_chunks.hpp"

namespace larkspindle::db {

namespace {

// The stored type is tested before the value is fetched, so NULL, text or a real number gives 0
// instead of failing the load, as the columns read through LS_TRY do.
std::int64_t integer_or_zero(const Row& row, int index) {
  if (row.column_type(index) != SQLITE_INTEGER) return 0;
  return row.get<std::int64_t>(index).value_or(0);
}

std::optional<std::string> text_or_absent(const Row& row, int index) {
  if (row.column_type(index) != SQLITE_TEXT) return std::nullopt;
  return row.get<std::string>(index).value_or(std::string());
}

// The value is tested before the cast, so the enum never holds an undeclared number: 2 becomes
// no_parser, while 0, 7 and NULL all become stored.
ParseOutcome outcome_of(const Row& row, int index) {
  const std::int64_t value = integer_or_zero(row, index);
  return value == 1 || value == 2 ? static_cast<ParseOutcome>(value) : ParseOutcome::stored;
}

}  // namespace

Result<std::vector<ScanManifestEntry>> load_scan_manifest(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map(
      "SELECT path, content_hash, last_parsed_at, size_bytes, mtime_secs, tree_language, parse_failed, ctime_ns "
      "FROM scan_manifest",
      [](Row row) -> Result<ScanManifestEntry> {
        return ScanManifestEntry{LS_TRY(row.get<std::string>(0)), LS_TRY(row.get<std::string>(1)),
                                 LS_TRY(row.get<std::string>(2)), integer_or_zero(row, 3),
                                 integer_or_zero(row, 4),         text_or_absent(row, 5),
                                 outcome_of(row, 6),              integer_or_zero(row, 7)};
      });
}

Result<ScanManifest> load_scan_manifest_by_path(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  return with_small_cache(*conn, [&]() -> Result<ScanManifest> {
    // last_parsed_at is not selected here, so from size_bytes on each column index is one lower
    // than in load_scan_manifest.
    auto stmt = LS_TRY(conn->prepare(
        "SELECT path, content_hash, size_bytes, mtime_secs, tree_language, parse_failed, ctime_ns FROM scan_manifest"));
    ScanManifest manifest;
    while (LS_TRY(stmt.step())) {
      const Row row = stmt.row();
      manifest.insert_or_assign(
          LS_TRY(row.get<std::string>(0)),
          ManifestFacts{LS_TRY(row.get<std::string>(1)), integer_or_zero(row, 2), integer_or_zero(row, 3),
                        text_or_absent(row, 4), outcome_of(row, 5), integer_or_zero(row, 6)});
    }
    return manifest;
  });
}

Result<void> batch_upsert_scan_manifest(const ConnectionPool& pool, std::span<const ScanManifestEntry> entries) {
  if (entries.empty()) return {};
  auto conn = LS_TRY(pool.get());
  auto tx = LS_TRY(begin_write_transaction(*conn));
  {
    // The inner block ends the statement's life before the commit. The column list, the markers ?1
    // to ?8 and the bind_all arguments share one order; a new column has to join all three and the
    // DO UPDATE list.
    auto stmt = LS_TRY(
        conn->prepare_cached("INSERT INTO scan_manifest (path, content_hash, last_parsed_at, size_bytes, mtime_secs,\n"
                             "                 tree_language, parse_failed, ctime_ns)\n"
                             "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
                             "                 ON CONFLICT(path) DO UPDATE SET\n"
                             "                   content_hash = excluded.content_hash,\n"
                             "                   last_parsed_at = excluded.last_parsed_at,\n"
                             "                   size_bytes = excluded.size_bytes,\n"
                             "                   mtime_secs = excluded.mtime_secs,\n"
                             "                   tree_language = excluded.tree_language,\n"
                             "                   parse_failed = excluded.parse_failed,\n"
                             "                   ctime_ns = excluded.ctime_ns"));
    for (const auto& entry : entries) {
      // A failure here or in run returns with the transaction uncommitted, which keeps a batch
      // from being stored in part.
      LS_TRY(stmt.bind_all(entry.path, entry.content_hash, entry.last_parsed_at, entry.size_bytes, entry.mtime_secs,
                           entry.tree_language, static_cast<std::int64_t>(entry.outcome), entry.ctime_ns));
      LS_TRY(stmt.run());
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      stmt.reset();
    }
  }
  return tx.commit();
}

Result<std::uint64_t> delete_scan_manifest_entries(const ConnectionPool& pool, std::span<const std::string> paths) {
  if (paths.empty()) return 0;
  auto conn = LS_TRY(pool.get());
  std::uint64_t deleted = 0;
  for (const auto chunk : sql_chunks(paths)) {
    auto stmt =
        LS_TRY(conn->prepare(fmt::format("DELETE FROM scan_manifest WHERE path IN ({})", placeholders(chunk.size()))));
    LS_TRY(stmt.bind_range(1, chunk));
    // Paths without a row add nothing, so the sum can be lower than paths.size().
    deleted += static_cast<std::uint64_t>(LS_TRY(stmt.run()));
  }
  return deleted;
}

}  // namespace larkspindle::db
