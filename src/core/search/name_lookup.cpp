#include "core/search/name_lookup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <variant>

#include "core/database/guarded.hpp"
#include "core/database/name_search.hpp"
#include "core/database/operations.hpp"
#include "core/database/reads.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/processing/projects.hpp"
#include "core/search/fuzzy_search.hpp"
#include "core/utils/text.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::search {

namespace {

constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A "%...%" LIKE pattern matching `text` literally, for use with ESCAPE '\'.
std::string contains_pattern(std::string_view text) { return fmt::format("%{}%", utils::escape_like(text)); }

// A statement being written, and the values its "?"s take, in order.
struct Sql {
  std::string text;
  std::vector<std::variant<std::string, std::int64_t>> values;

  void add(std::string_view clause, std::variant<std::string, std::int64_t> value) {
    text += clause;
    values.push_back(std::move(value));
  }

  Result<db::Statement> prepare(db::Connection& conn) const {
    auto stmt = LS_TRY(conn.prepare_cached(text));
    for (std::size_t i = 0; i < values.size(); ++i) {
      LS_TRY(std::visit([&](const auto& value) { return stmt.bind(static_cast<int>(i + 1), value); }, values[i]));
    }
    return stmt;
  }
};

bool has_filters(const NameQuery& query) { return !query.entity_types.empty() || query.language || query.file_path; }

// The tests of the filters. Narrowed by the names index, the candidates are the rows to read:
// "+type" keeps the planner from walking every row of the type in idx_entities_type_name instead.
void add_filters(const NameQuery& query, bool narrowed, Sql& sql) {
  if (!query.entity_types.empty()) {
    // SQLite reads "IN (?)" of one value as "= ?".
    sql.text += narrowed ? " AND +type IN (" : " AND type IN (";
    for (std::size_t i = 0; i < query.entity_types.size(); ++i) sql.add(i == 0 ? "?" : ", ?", query.entity_types[i]);
    sql.text += ")";
  }
  if (query.language) sql.add(" AND language = ?", *query.language);
  if (query.file_path) sql.add(" AND file_path LIKE ? ESCAPE '\\'", contains_pattern(*query.file_path));
}

std::string_view order_clause(NameOrder order) {
  switch (order) {
    case NameOrder::stored:
      return "";
    case NameOrder::name:
      return " ORDER BY name ASC";
    case NameOrder::name_descending:
      return " ORDER BY name DESC";
    case NameOrder::created:
      return " ORDER BY created_at ASC";
    case NameOrder::created_descending:
      return " ORDER BY created_at DESC";
  }
  return "";
}

void add_paging(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset, Sql& sql) {
  if (limit) sql.add(" LIMIT ?", *limit > kMaxSigned ? -1 : static_cast<std::int64_t>(*limit));
  if (offset) {
    if (!limit) sql.text += " LIMIT -1";  // SQLite takes no OFFSET without a LIMIT
    // One beyond the signed range is the largest, so it still skips everything.
    sql.add(" OFFSET ?", static_cast<std::int64_t>(std::min(*offset, kMaxSigned)));
  }
}

// Which of a query's hits one statement reads: all of them, or those whose name is, or is not, the text.
enum class Names { all, equal, other };

// The tests of the name and the filters of the tests equal and contains, the names index
// narrowing a contains test when `narrowable`.
Result<void> add_name_tests(db::Connection& conn, const NameQuery& query, Names names, bool narrowable, Sql& sql) {
  bool narrowed = false;
  if (query.test == NameTest::equal || names == Names::equal) {
    sql.add(" AND name = ?", query.text);
  } else if (!query.text.empty()) {
    sql.add(" AND name LIKE ? ESCAPE '\\'", contains_pattern(query.text));
    if (names == Names::other) sql.add(" AND name <> ?", query.text);
    if (narrowable) {
      if (auto index_query = LS_TRY(db::name_index_query_on(conn, query.text))) {
        sql.text += db::name_index_clause(static_cast<int>(sql.values.size()) + 1);
        sql.values.emplace_back(std::move(*index_query));
        narrowed = true;
      }
    }
  }
  add_filters(query, narrowed, sql);
  return {};
}

// One page of the hits of the tests equal and contains, in the query's order, read by one statement.
Result<std::vector<NameHit>> read_matching(db::Connection& conn, const NameQuery& query, Names names,
                                           std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
  // The names index narrows only where equal names then come in row order whichever plan runs, as
  // they do through the name indexes; a descending walk of them, or a language index's order,
  // would differ.
  const bool narrowable = !query.language && (query.order == NameOrder::stored || query.order == NameOrder::name);
  Sql sql{"SELECT type, data FROM entities WHERE 1=1", {}};
  LS_TRY(add_name_tests(conn, query, names, narrowable, sql));
  sql.text += order_clause(query.order);
  add_paging(limit, offset, sql);

  auto stmt = LS_TRY(sql.prepare(conn));
  std::vector<NameHit> hits;
  LS_TRY(stmt.for_each([&](db::Row row) -> Result<void> {
    auto entity = LS_TRY(db::row_to_entity(row));
    const double score =
        query.test == NameTest::contains ? compute_match_score(entity.name(), query.text) : kMatchLadder.equal;
    hits.push_back({std::move(entity), score, match_type_of(score, kMatchLadder)});
    return {};
  }));
  return hits;
}

// The hits named the text, in the order of what they stand for, each standing in the query's
// order, then paged; `total` becomes how many there are. Their rows' type and path are read to rank
// them, and only the page's whole.
Result<std::vector<NameHit>> read_equal_ranked(db::Connection& conn, const NameQuery& query,
                                               std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset,
                                               std::uint64_t& total) {
  Sql sql{"SELECT rowid, type, file_path FROM entities WHERE name = ?", {query.text}};
  add_filters(query, false, sql);
  sql.text += order_clause(query.order);
  const std::string root = LS_TRY(db::indexed_folder(conn)).value_or("");
  struct Ranked {
    std::int64_t rowid;
    Standing standing;
  };
  std::vector<Ranked> ranked;
  auto stmt = LS_TRY(sql.prepare(conn));
  LS_TRY(stmt.for_each([&](db::Row row) -> Result<void> {
    const auto type = LS_TRY(row.get<std::string>(1));
    const auto path = LS_TRY(row.get<std::string>(2));
    ranked.push_back({LS_TRY(row.get<std::int64_t>(0)), standing_of(type, path, root)});
    return {};
  }));
  std::ranges::stable_sort(ranked, {}, &Ranked::standing);
  total = ranked.size();
  const std::size_t from = std::min<std::uint64_t>(offset.value_or(0), ranked.size());
  const std::size_t to = from + std::min<std::uint64_t>(limit.value_or(ranked.size()), ranked.size() - from);
  std::vector<NameHit> hits;
  hits.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    auto entity =
        LS_TRY(conn.query_map("SELECT type, data FROM entities WHERE rowid = ?1", db::row_to_entity, ranked[i].rowid));
    // Read in the snapshot that ranked them, the row is there.
    if (entity.empty()) return std::unexpected(Error(SqliteError{SQLITE_DONE, "Query returned no rows"}));
    hits.push_back({std::move(entity.front()), kMatchLadder.equal, match_type_of(kMatchLadder.equal, kMatchLadder)});
  }
  return hits;
}

// The tests equal and contains. With the exact names first, they are ranked apart and the rest
// read by a statement of its own, in the plan of the order alone: a single ORDER BY of both would
// sort every match before the limit cuts them.
Result<std::vector<NameHit>> find_matching(db::Connection& conn, const NameQuery& query) {
  if (!query.exact_first || query.test == NameTest::resembles || query.text.empty())
    return read_matching(conn, query, Names::all, query.limit, query.offset);
  std::uint64_t equal = 0;
  auto hits = LS_TRY(read_equal_ranked(conn, query, query.limit, query.offset, equal));
  if (query.test == NameTest::equal || (query.limit && hits.size() >= *query.limit)) return hits;
  // Past the exact names, the offset counts on among the others.
  const std::uint64_t offset = query.offset.value_or(0);
  std::optional<std::uint64_t> rest_limit = query.limit;
  if (rest_limit) *rest_limit -= hits.size();
  auto rest = LS_TRY(read_matching(conn, query, Names::other, rest_limit, offset - std::min(offset, equal)));
  hits.insert(hits.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return hits;
}

// The number of hits of the tests equal and contains, unpaged.
Result<std::uint64_t> count_matching(db::Connection& conn, const NameQuery& query) {
  Sql sql{"SELECT count(*) FROM entities WHERE 1=1", {}};
  // A count takes the rows in no order, so the names index may always narrow them.
  LS_TRY(add_name_tests(conn, query, Names::all, true, sql));
  auto stmt = LS_TRY(sql.prepare(conn));
  std::int64_t count = 0;
  LS_TRY(stmt.for_each([&](db::Row row) -> Result<void> {
    count = LS_TRY(row.get<std::int64_t>(0));
    return {};
  }));
  return static_cast<std::uint64_t>(count);
}

// The test resembles: names alone are scored, as decoding every candidate's stored data was
// nearly all of a search; only the hits kept are read whole.
Result<std::vector<NameHit>> find_resembling(db::Connection& conn, const NameQuery& query) {
  std::vector<db::NameToRank> candidates;
  if (has_filters(query)) {
    Sql sql{"SELECT rowid, name FROM entities WHERE 1=1", {}};
    add_filters(query, false, sql);
    sql.add(" ORDER BY rowid LIMIT ?", static_cast<std::int64_t>(kFuzzyCandidates));
    auto stmt = LS_TRY(sql.prepare(conn));
    LS_TRY(stmt.for_each([&](db::Row row) -> Result<void> {
      candidates.push_back({LS_TRY(row.get<std::int64_t>(0)), LS_TRY(row.get<std::string>(1))});
      return {};
    }));
  } else {
    candidates = LS_TRY(db::get_names_to_rank(conn, kFuzzyCandidates));
  }
  auto ranked = rank_by_resemblance(query.text, candidates);
  ranked.erase(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min<std::uint64_t>(query.offset.value_or(0), ranked.size())));
  if (query.limit && ranked.size() > *query.limit) ranked.resize(*query.limit);

  std::vector<NameHit> hits;
  hits.reserve(ranked.size());
  for (const RankedName& name : ranked) {
    auto entity =
        LS_TRY(conn.query_map("SELECT type, data FROM entities WHERE rowid = ?1", db::row_to_entity, name.rowid));
    // Read in the snapshot that read the names, the row is there.
    if (entity.empty()) return std::unexpected(Error(SqliteError{SQLITE_DONE, "Query returned no rows"}));
    hits.push_back({std::move(entity.front()), name.score, match_type_of(name.score, kFuzzyLadder)});
  }
  return hits;
}

}  // namespace

std::pair<std::vector<std::string>, std::string> split_qualified(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    const auto dot = name.find('.', from);
    const auto colons = name.find("::", from);
    const auto at = std::min(dot, colons);
    parts.emplace_back(name.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + (at == colons ? 2 : 1);
  }
  if (parts.size() < 2 || std::ranges::any_of(parts, &std::string::empty)) return {{}, std::string(name)};
  auto last = std::move(parts.back());
  parts.pop_back();
  return {std::move(parts), std::move(last)};
}

std::vector<std::string> written_scopes(const model::Entity& entity) {
  return parser::definition_scope(entity.body(), entity.name(), entity.language());
}

bool stands_for_code(std::string_view type) { return type != "section" && type != "module"; }

Standing standing_of(std::string_view type, std::string_view file_path, std::string_view root) {
  if (type == "section") return Standing::section;
  if (type == "module") return Standing::module;
  // Folders above the index's own (a checkout under ~/tests) say nothing of its files.
  if (!root.empty() && file_path.starts_with(root)) file_path.remove_prefix(root.size());
  return processing::is_test_path(file_path) ? Standing::test : Standing::library;
}

Result<std::string> standing_root(const db::ConnectionPool& pool) {
  return db::run_guarded("full-text search",
                         [&]() -> Result<std::string> { return LS_TRY(db::indexed_folder(pool)).value_or(""); });
}

namespace {

bool before_or_at(std::uint32_t line_a, std::uint32_t column_a, std::uint32_t line_b, std::uint32_t column_b) {
  return line_a < line_b || (line_a == line_b && column_a <= column_b);
}

// The hits of a qualified text: its last part's, in its scopes, paged as asked.
Result<std::vector<NameHit>> find_qualified(db::Connection& conn, const NameQuery& query,
                                            const std::vector<std::string>& parents, std::string last) {
  NameQuery named = query;
  named.text = std::move(last);
  named.test = NameTest::equal;
  named.limit.reset();
  named.offset.reset();
  auto hits = LS_TRY(find_matching(conn, named));
  std::map<std::string, std::vector<model::Entity>, std::less<>> files;
  std::vector<NameHit> kept;
  for (auto& hit : hits) {
    auto [file, added] = files.try_emplace(hit.entity.file_path());
    if (added)
      file->second = LS_TRY(conn.query_map("SELECT type, data FROM entities WHERE file_path = ?1", db::row_to_entity,
                                           hit.entity.file_path()));
    std::vector<std::string> enclosing;
    for (const model::Entity* around : enclosing_entities(hit.entity, file->second))
      enclosing.push_back(around->name());
    if (names_scopes(scope_chain(hit.entity, enclosing), parents)) kept.push_back(std::move(hit));
  }
  const std::size_t skip = std::min<std::uint64_t>(query.offset.value_or(0), kept.size());
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(skip));
  if (query.limit && kept.size() > *query.limit) kept.resize(static_cast<std::size_t>(*query.limit));
  return kept;
}

}  // namespace

bool encloses(const model::SourceLocation& outer, const model::SourceLocation& inner) {
  return outer != inner && before_or_at(outer.start_line, outer.start_column, inner.start_line, inner.start_column) &&
         before_or_at(inner.end_line, inner.end_column, outer.end_line, outer.end_column);
}

std::vector<const model::Entity*> enclosing_entities(const model::Entity& entity,
                                                     std::span<const model::Entity> file_entities) {
  std::vector<const model::Entity*> chain;
  for (const auto& other : file_entities)
    if (encloses(other.location(), entity.location())) chain.push_back(&other);
  std::ranges::sort(
      chain, [](const model::Entity* a, const model::Entity* b) { return encloses(b->location(), a->location()); });
  return chain;
}

std::vector<std::string> scope_chain(const model::Entity& entity, const std::vector<std::string>& enclosing) {
  std::vector<std::string> chain = written_scopes(entity);
  std::ranges::reverse(chain);
  chain.insert(chain.end(), enclosing.begin(), enclosing.end());
  return chain;
}

bool names_scopes(const std::vector<std::string>& chain, const std::vector<std::string>& parents) {
  return chain.size() >= parents.size() && std::equal(parents.rbegin(), parents.rend(), chain.begin());
}

Result<std::vector<NameHit>> find_by_name(const db::ConnectionPool& pool, const NameQuery& query) {
  return db::run_guarded("full-text search", [&]() -> Result<std::vector<NameHit>> {
    auto conn = LS_TRY(pool.get());
    // One snapshot for the names index's state and the reads it narrows, and for a ranking's
    // names and the hits then read.
    auto snapshot = LS_TRY(db::Transaction::begin(*conn));
    auto hits = LS_TRY(query.test == NameTest::resembles ? find_resembling(*conn, query) : find_matching(*conn, query));
    if (hits.empty() && query.test != NameTest::resembles)
      if (auto [parents, last] = split_qualified(query.text); !parents.empty())
        hits = LS_TRY(find_qualified(*conn, query, parents, std::move(last)));
    LS_TRY(snapshot.commit());
    return hits;
  });
}

Result<std::uint64_t> count_by_name(const db::ConnectionPool& pool, const NameQuery& query) {
  return db::run_guarded("full-text search", [&]() -> Result<std::uint64_t> {
    auto conn = LS_TRY(pool.get());
    auto snapshot = LS_TRY(db::Transaction::begin(*conn));
    std::uint64_t count = LS_TRY(count_matching(*conn, query));
    if (count == 0)
      if (auto [parents, last] = split_qualified(query.text); !parents.empty()) {
        NameQuery unpaged = query;
        unpaged.limit.reset();
        unpaged.offset.reset();
        count = LS_TRY(find_qualified(*conn, unpaged, parents, std::move(last))).size();
      }
    LS_TRY(snapshot.commit());
    return count;
  });
}

std::vector<std::string> class_like_types() { return {kClassLikeTypes.begin(), kClassLikeTypes.end()}; }

std::vector<model::Entity> entities_of(std::vector<NameHit> hits) {
  std::vector<model::Entity> entities;
  entities.reserve(hits.size());
  for (auto& hit : hits) entities.push_back(std::move(hit.entity));
  return entities;
}

double compute_match_score(std::string_view name, std::string_view query) {
  if (query.empty() || name == query) return kMatchLadder.equal;
  const auto lower_name = utils::to_lower_unicode(name);
  const auto lower_query = utils::to_lower_unicode(query);
  if (lower_name == lower_query) return kMatchLadder.case_folded;
  const double ratio = static_cast<double>(query.size()) / static_cast<double>(name.size());
  if (lower_name.starts_with(lower_query)) return kMatchLadder.prefix + kPrefixSpan * ratio;
  if (lower_name.find(lower_query) != std::string::npos) return kMatchLadder.contains + kContainsSpan * ratio;
  return kNoMatchScore;
}

std::string match_type_of(double score, const NameLadder& ladder) {
  if (score >= ladder.case_folded) return "exact";
  if (score >= ladder.prefix) return "prefix";
  if (score >= ladder.contains) return "contains";
  return "fuzzy";
}

}  // namespace larkspindle::search
