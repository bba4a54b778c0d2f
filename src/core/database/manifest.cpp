#include "core/database/manifest.hpp"

#include <fmt/format.h>

#include "core/database/operations.hpp"
#include "core/database/sql_chunks.hpp"

namespace larkspindle::db {

namespace {

std::int64_t integer_or_zero(const Row& row, int index) {
  if (row.column_type(index) != SQLITE_INTEGER) return 0;
  return row.get<std::int64_t>(index).value_or(0);
}

}  // namespace

Result<std::vector<ScanManifestEntry>> load_scan_manifest(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map("SELECT path, content_hash, last_parsed_at, size_bytes, mtime_secs FROM scan_manifest",
                         [](Row row) -> Result<ScanManifestEntry> {
                           return ScanManifestEntry{LS_TRY(row.get<std::string>(0)), LS_TRY(row.get<std::string>(1)),
                                                    LS_TRY(row.get<std::string>(2)), integer_or_zero(row, 3),
                                                    integer_or_zero(row, 4)};
                         });
}

Result<ScanManifest> load_scan_manifest_by_path(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  return with_small_cache(*conn, [&]() -> Result<ScanManifest> {
    auto stmt = LS_TRY(conn->prepare("SELECT path, content_hash, size_bytes, mtime_secs FROM scan_manifest"));
    ScanManifest manifest;
    while (LS_TRY(stmt.step())) {
      const Row row = stmt.row();
      manifest.insert_or_assign(
          LS_TRY(row.get<std::string>(0)),
          ManifestFacts{LS_TRY(row.get<std::string>(1)), integer_or_zero(row, 2), integer_or_zero(row, 3)});
    }
    return manifest;
  });
}

Result<void> batch_upsert_scan_manifest(const ConnectionPool& pool, std::span<const ScanManifestEntry> entries) {
  if (entries.empty()) return {};
  auto conn = LS_TRY(pool.get());
  auto tx = LS_TRY(begin_write_transaction(*conn));
  {
    auto stmt = LS_TRY(
        conn->prepare_cached("INSERT INTO scan_manifest (path, content_hash, last_parsed_at, size_bytes, mtime_secs)\n"
                             "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
                             "                 ON CONFLICT(path) DO UPDATE SET\n"
                             "                   content_hash = excluded.content_hash,\n"
                             "                   last_parsed_at = excluded.last_parsed_at,\n"
                             "                   size_bytes = excluded.size_bytes,\n"
                             "                   mtime_secs = excluded.mtime_secs"));
    for (const auto& entry : entries) {
      LS_TRY(stmt.bind_all(entry.path, entry.content_hash, entry.last_parsed_at, entry.size_bytes, entry.mtime_secs));
      LS_TRY(stmt.run());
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
    deleted += static_cast<std::uint64_t>(LS_TRY(stmt.run()));
  }
  return deleted;
}

}  // namespace larkspindle::db
