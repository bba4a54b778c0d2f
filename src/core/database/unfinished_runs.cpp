/*
 * Keeps one metadata row per root whose run has begun, and reads back the roots and file paths
 * that touch a given root. Starting and ending a run each commit a single change, while the two
 * queries only read. Prefixes are compared with substr instead of LIKE, so "%" and "_" in a path
 * stay literal.
 */
#include "core/database/unfinished_runs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/database/operations.hpp"

namespace larkspindle::db {

namespace {

constexpr std::string_view kKeyPrefix = "unfinished_run:";

}  // namespace

// Each in a write transaction of its own, which a file found damaged refuses: a run over it neither
// starts nor ends as complete, whatever it only warned about on the way.
Result<void> record_run_start(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  auto tx = LS_TRY(begin_write_transaction(*conn));
  // A second start over the same root refreshes the row left by a run that died, instead of
  // failing on the key.
  LS_TRY(conn->execute(
      "INSERT INTO metadata (key, value, updated_at) VALUES (?1, ?2, strftime('%Y-%m-%d %H:%M:%f', 'now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      fmt::format("{}{}", kKeyPrefix, root_prefix), root_prefix));
  return tx.commit();
}

Result<void> record_run_end(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  auto tx = LS_TRY(begin_write_transaction(*conn));
  // Records of roots above stay: ending "/a/b/" removes "/a/b/c/" but not "/a/". The trailing "/"
  // keeps "/a/bc/" from matching.
  LS_TRY(conn->execute("DELETE FROM metadata WHERE substr(key, 1, length(?1)) = ?1",
                       fmt::format("{}{}", kKeyPrefix, root_prefix)));
  return tx.commit();
}

Result<std::vector<std::string>> unfinished_runs_overlapping(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  auto roots = LS_TRY(conn->query_map(
      "SELECT value FROM metadata WHERE substr(key, 1, length(?1)) = ?1",
      [](Row row) { return row.get<std::string>(0); }, kKeyPrefix));
  // For "/a/b/", both "/a/" and "/a/b/c/" are kept and "/a/x/" is dropped.
  std::erase_if(
      roots, [&](const std::string& root) { return !root.starts_with(root_prefix) && !root_prefix.starts_with(root); });
  std::ranges::sort(roots);
  return roots;
}

Result<std::vector<std::string>> stored_file_paths_under(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map(
      "SELECT path FROM files WHERE substr(path, 1, length(?1)) = ?1 ORDER BY path",
      [](Row row) { return row.get<std::string>(0); }, root_prefix);
}

}  // namespace larkspindle::db
