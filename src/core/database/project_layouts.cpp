/*
 * Keeps one digest per root in the metadata table, under a key made of a fixed prefix and the
 * root. Storing first removes the records of enclosing and nested roots, then upserts its own.
 */
#include "core/database/project_layouts.hpp"

#include <fmt/format.h>

namespace larkspindle::db {

namespace {

constexpr std::string_view kKeyPrefix = "project_layout:";

}  // namespace

Result<std::optional<std::string>> stored_project_layout(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  return conn->query_optional<std::string>("SELECT value FROM metadata WHERE key = ?1",
                                           fmt::format("{}{}", kKeyPrefix, root_prefix));
}

Result<void> store_project_layout(const ConnectionPool& pool, std::string_view root_prefix, std::string_view digest) {
  auto conn = LS_TRY(pool.get());
  const std::string key = fmt::format("{}{}", kKeyPrefix, root_prefix);
  // For root "/a/b/" this drops "/a/" and "/a/b/c/" but keeps "/a/bc/", which the trailing slash
  // tells apart. Comparing with substr instead of LIKE keeps "%" and "_" in a path literal.
  LS_TRY(conn->execute(
      "DELETE FROM metadata WHERE substr(key, 1, length(?1)) = ?1 AND key != ?2 "
      "AND (substr(key, 1, length(?2)) = ?2 OR substr(?2, 1, length(key)) = key)",
      kKeyPrefix, key));
  LS_TRY(conn->execute(
      "INSERT INTO metadata (key, value, updated_at) VALUES (?1, ?2, strftime('%Y-%m-%d %H:%M:%f', 'now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, digest));
  return {};
}

}  // namespace larkspindle::db
