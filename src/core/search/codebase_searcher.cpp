#include "core/search/codebase_searcher.hpp"

#include <fmt/format.h>

#include <limits>
#include <variant>

#include "core/database/guarded.hpp"
#include "core/database/name_search.hpp"
#include "core/database/operations.hpp"
#include "core/utils/text.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::search {

namespace {

constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A "%...%" LIKE pattern matching `text` literally, for use with ESCAPE '\'.
std::string contains_pattern(std::string_view text) { return fmt::format("%{}%", utils::escape_like(text)); }

// An offset as SQL takes it: one beyond the signed range is the largest, so it still skips everything.
std::int64_t sql_offset(std::uint64_t offset) { return static_cast<std::int64_t>(std::min(offset, kMaxSigned)); }

using SqlValue = std::variant<std::string, std::int64_t>;

Result<std::vector<model::Entity>> decode_rows(db::Statement& stmt) {
  std::vector<model::Entity> entities;
  LS_TRY(stmt.for_each([&](db::Row row) -> Result<void> {
    entities.push_back(LS_TRY(db::row_to_entity(row)));
    return {};
  }));
  return entities;
}

}  // namespace

double compute_match_score(std::string_view name, std::string_view query) {
  if (query.empty() || name == query) return 1.0;
  const auto lower_name = utils::to_lower_unicode(name);
  const auto lower_query = utils::to_lower_unicode(query);
  if (lower_name == lower_query) return 0.95;
  const double ratio = static_cast<double>(query.size()) / static_cast<double>(name.size());
  if (lower_name.starts_with(lower_query)) return 0.8 + 0.1 * ratio;
  if (lower_name.find(lower_query) != std::string::npos) return 0.5 + 0.2 * ratio;
  return 0.3;
}

std::vector<model::Entity> entities_of(std::vector<SearchResult<model::Entity>> hits) {
  std::vector<model::Entity> entities;
  entities.reserve(hits.size());
  for (auto& hit : hits) entities.push_back(std::move(hit.item));
  return entities;
}

std::string match_type_of(double score) {
  if (score >= 0.95) return "exact";
  if (score >= 0.8) return "prefix";
  if (score >= 0.5) return "contains";
  return "fuzzy";
}

Result<std::vector<SearchResult<model::Entity>>> CodebaseSearcher::search_entities(std::string_view query,
                                                                                   SearchOptions options) const {
  return db::run_guarded("full-text search", [&]() -> Result<std::vector<SearchResult<model::Entity>>> {
    auto conn = LS_TRY(pool.get());
    // One snapshot for the names index's state and the search it narrows.
    auto snapshot = LS_TRY(db::Transaction::begin(*conn));
    std::string sql = "SELECT type, data FROM entities WHERE 1=1";
    std::vector<SqlValue> values;
    // Narrowed, the candidates are the rows to read: "+type" keeps the planner from walking every
    // row of the type in idx_entities_type_name instead. Only for the name-ascending order without
    // a language: equal names then come in row order whichever plan runs, as they do through the
    // name indexes; a descending walk of them, or a language index's order, would differ.
    const bool by_name_ascending =
        options.sort_by != "created" && !(options.sort_by == "name" && !options.ascending);
    const bool narrowable = by_name_ascending && !options.language;
    const char* filter_column = "";
    if (!query.empty() && options.substring_match) {
      sql += " AND name LIKE ? ESCAPE '\\'";
      values.emplace_back(contains_pattern(query));
      std::optional<std::string> narrowed;
      if (narrowable) narrowed = LS_TRY(db::name_index_query_on(*conn, query));
      if (narrowed) {
        sql += db::name_index_clause(static_cast<int>(values.size()) + 1);
        values.emplace_back(std::move(*narrowed));
        filter_column = "+";
      }
    } else if (!query.empty()) {
      sql += " AND name = ?";
      values.emplace_back(std::string(query));
    }
    if (options.entity_type) {
      sql += fmt::format(" AND {}type = ?", filter_column);
      values.emplace_back(*options.entity_type);
    }
    if (options.language) {
      sql += " AND language = ?";
      values.emplace_back(*options.language);
    }
    if (options.file_path) {
      sql += " AND file_path LIKE ? ESCAPE '\\'";
      values.emplace_back(contains_pattern(*options.file_path));
    }
    const char* direction = options.ascending ? "ASC" : "DESC";
    if (options.sort_by == "name") {
      sql += fmt::format(" ORDER BY name {}", direction);
    } else if (options.sort_by == "created") {
      sql += fmt::format(" ORDER BY created_at {}", direction);
    } else {
      sql += " ORDER BY name ASC";
    }
    if (options.limit) {
      sql += " LIMIT ?";
      values.emplace_back(*options.limit > kMaxSigned ? std::int64_t{-1} : static_cast<std::int64_t>(*options.limit));
    }
    if (options.offset) {
      if (!options.limit) sql += " LIMIT -1";  // SQLite takes no OFFSET without a LIMIT
      sql += " OFFSET ?";
      values.emplace_back(sql_offset(*options.offset));
    }

    auto stmt = LS_TRY(conn->prepare(sql));
    for (std::size_t i = 0; i < values.size(); ++i) {
      LS_TRY(std::visit([&](const auto& value) { return stmt.bind(static_cast<int>(i + 1), value); }, values[i]));
    }
    auto entities = LS_TRY(decode_rows(stmt));
    LS_TRY(snapshot.commit());
    std::vector<SearchResult<model::Entity>> results;
    results.reserve(entities.size());
    for (auto& entity : entities) {
      const double score = options.substring_match ? compute_match_score(entity.name(), query) : 1.0;
      results.push_back({std::move(entity), score, match_type_of(score)});
    }
    return results;
  });
}

Result<std::vector<model::Entity>> CodebaseSearcher::search_entities_by_type(std::string_view entity_type,
                                                                             std::string_view name,
                                                                             std::optional<std::uint64_t> limit,
                                                                             std::optional<std::uint64_t> offset,
                                                                             bool fuzzy) const {
  return db::run_guarded("search by type", [&]() -> Result<std::vector<model::Entity>> {
    auto conn = LS_TRY(pool.get());
    auto snapshot = LS_TRY(db::Transaction::begin(*conn));
    const auto pattern = contains_pattern(name);
    const auto narrowed = LS_TRY(db::name_index_query_on(*conn, name));
    // After ?1 to ?3 of either statement. Narrowed, the candidates are the rows to read: "+type"
    // keeps the planner from walking every row of the type in idx_entities_type_name instead.
    const std::string narrowing = narrowed ? db::name_index_clause(4) : "";
    const std::string type_test = narrowed ? "+type = ?1" : "type = ?1";
    // The paging numbers are part of the text, so each pair is a statement of its own in the cache.
    const bool bounded = limit && *limit <= kMaxSigned;
    std::string paging = bounded ? fmt::format(" LIMIT {}", *limit) : "";
    if (offset) paging += fmt::format("{} OFFSET {}", bounded ? "" : " LIMIT -1", sql_offset(*offset));

    const bool exact_first = fuzzy && !name.empty();
    std::string sql;
    if (exact_first) {
      // The exact-first order needs a sort of every match; the subquery finds the matches among
      // the candidates or in idx_entities_type_name alone, so only their rows are read.
      sql = "SELECT type, data FROM entities WHERE rowid IN (SELECT rowid FROM entities WHERE " + type_test +
            " AND name LIKE ?2 ESCAPE '\\'" + narrowing + ") ORDER BY CASE WHEN name = ?3 THEN 0 ELSE 1 END, name";
    } else {
      sql = "SELECT type, data FROM entities WHERE " + type_test + " AND (?2 = '' OR name LIKE ?2 ESCAPE '\\')" +
            narrowing + " ORDER BY name";
    }
    auto stmt = LS_TRY(conn->prepare_cached(sql + paging));
    LS_TRY(stmt.bind_all(entity_type, pattern));
    if (exact_first) LS_TRY(stmt.bind(3, name));
    if (narrowed) LS_TRY(stmt.bind(4, *narrowed));
    auto entities = LS_TRY(decode_rows(stmt));
    LS_TRY(snapshot.commit());
    return entities;
  });
}

Result<std::vector<SemanticResult>> CodebaseSearcher::find_similar(std::string_view query, std::size_t limit) const {
  const Retriever retriever{embedding_service, pool, embed_on_demand};
  return retriever.retrieve(query, std::nullopt, limit);
}

}  // namespace larkspindle::search
