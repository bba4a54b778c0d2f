#include "core/database/name_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/utils/utf8.hpp"

namespace larkspindle::db {

namespace {

// The trigram tokenizer's own unit.
constexpr std::size_t kTrigram = 3;

// 1 when the three triggers that keep entity_names_fts are in place.
constexpr std::string_view kIndexKeptSql =
    "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('entities_fts_insert', "
    "'entities_fts_delete', 'entities_fts_update') AND instr(sql, 'entity_names_fts') > 0) = 3";

std::string quoted_phrase(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<std::string> name_index_query(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || !utils::is_valid_utf8(text)) return std::nullopt;
  std::vector<std::size_t> starts;
  utils::scan_utf8(
      text, [&](std::size_t offset, std::size_t) { starts.push_back(offset); }, [](std::size_t, std::size_t) {});
  if (starts.size() < kTrigram) return std::nullopt;
  starts.push_back(text.size());
  // detail=none answers single trigrams only, so the text is its trigrams ANDed: those that tile
  // it, the last one ending at its end. Every name holding the text holds them; the overlapping
  // ones in between narrow little and each costs a walk of its row list.
  std::vector<std::size_t> firsts;
  const std::size_t last = starts.size() - 1 - kTrigram;
  for (std::size_t i = 0; i < last; i += kTrigram) firsts.push_back(i);
  firsts.push_back(last);
  std::set<std::string_view> seen;
  std::string query;
  for (const std::size_t i : firsts) {
    const auto trigram = text.substr(starts[i], starts[i + kTrigram] - starts[i]);
    if (!seen.insert(trigram).second) continue;
    if (!query.empty()) query += ' ';
    query += quoted_phrase(trigram);
  }
  return query;
}

std::string name_index_clause(int parameter) {
  return fmt::format(" AND rowid IN (SELECT rowid FROM entity_names_fts WHERE entity_names_fts MATCH ?{})", parameter);
}

Result<bool> name_index_ready(Connection& conn) {
  static const std::string sql = fmt::format("SELECT {}", kIndexKeptSql);
  return LS_TRY(conn.query_value<std::int64_t>(sql)) != 0;
}

Result<std::vector<NameToRank>> get_names_to_rank(Connection& conn, std::uint64_t limit) {
  const auto bound = std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max() - 1);
  const auto read = [](Row row) -> Result<NameToRank> {
    return NameToRank{LS_TRY(row.get<std::int64_t>(0)), LS_TRY(row.get<std::string>(1))};
  };
  // The table's pages hold every entity's body and data: a table that the limit takes whole is
  // read through a narrow index of names instead, several times faster, in that index's order.
  const auto rows = LS_TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM (SELECT 1 FROM entities LIMIT ?1)",
                                                          static_cast<std::int64_t>(bound) + 1));
  if (static_cast<std::uint64_t>(rows) > bound)
    return conn.query_map("SELECT rowid, name FROM entities ORDER BY rowid LIMIT ?1", read,
                          static_cast<std::int64_t>(bound));
  return conn.query_map("SELECT rowid, name FROM entities", read);
}

Result<std::optional<std::string>> name_index_query_on(Connection& conn, std::string_view text) {
  auto query = name_index_query(text);
  if (!query) return std::nullopt;
  // An empty table has nothing to narrow: its answer is known without the triggers' look-up or the
  // candidate count, whose connect to the FTS5 table costs more than the search itself.
  static const std::string state_sql =
      fmt::format("SELECT CASE WHEN EXISTS (SELECT 1 FROM entities) THEN {} ELSE 0 END", kIndexKeptSql);
  if (LS_TRY(conn.query_value<std::int64_t>(state_sql)) == 0) return std::nullopt;
  const auto candidates = LS_TRY(conn.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM (SELECT 1 FROM entity_names_fts WHERE entity_names_fts MATCH ?1 LIMIT ?2)", *query,
      kMaxNameCandidates + 1));
  if (candidates > kMaxNameCandidates) return std::nullopt;
  return query;
}

}  // namespace larkspindle::db
