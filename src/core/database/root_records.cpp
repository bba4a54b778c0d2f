/*
 * Keeps one text value per kind and root in the metadata table, under a key of kind tag plus root,
 * and lets no stored roots of one kind nest.
 */
#include "core/database/root_records.hpp"

#include <fmt/format.h>

namespace larkspindle::db {

namespace {

std::string_view key_prefix(RootRecord kind) {
  switch (kind) {
    case RootRecord::project_layout:
      return "project_layout:";
    case RootRecord::parse_facts_format:
      return "parse_facts_format:";
  }
  // Without a default case, compilers can warn here about an enumerator that has no prefix.
  return "";
}

}  // namespace

Result<std::optional<std::string>> stored_root_record(const ConnectionPool& pool, RootRecord kind,
                                                      std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  return conn->query_optional<std::string>("SELECT value FROM metadata WHERE key = ?1",
                                           fmt::format("{}{}", key_prefix(kind), root_prefix));
}

Result<void> store_root_record(const ConnectionPool& pool, RootRecord kind, std::string_view root_prefix,
                               std::string_view value) {
  auto conn = LS_TRY(pool.get());
  const std::string key = fmt::format("{}{}", key_prefix(kind), root_prefix);
  // Drops records of this kind whose root contains or lies under the new one: storing "/a/b/"
  // removes "/a/" and "/a/b/c/" but keeps "/a/x/". Comparing with substr, unlike LIKE, takes "%"
  // and "_" in paths literally.
  LS_TRY(
      conn->execute("DELETE FROM metadata WHERE substr(key, 1, length(?1)) = ?1 AND key != ?2 "
                    "AND (substr(key, 1, length(?2)) = ?2 OR substr(?2, 1, length(key)) = key)",
                    key_prefix(kind), key));
  // The delete spares the key itself, so a repeated store updates its row here.
  LS_TRY(conn->execute(
      "INSERT INTO metadata (key, value, updated_at) VALUES (?1, ?2, strftime('%Y-%m-%d %H:%M:%f', 'now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, value));
  return {};
}

}  // namespace larkspindle::db
