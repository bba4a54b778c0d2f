/*
 * Answers the read queries over entities, files and relationships. Most functions take a pooled
 * connection, run one statement and decode its rows, through the shared row decoders where whole
 * entities or relationships are wanted. Lookups by a list of ids or paths are split into chunks
 * and their rows merged, so results follow neither the order nor the length of the list given.
 * Full-text search has two levels: fts_search_text quotes plain user text and hands it to
 * fts_search_entities, which takes FTS5 query syntax as it is.
 */
#include "core/database/reads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/database/operations.hpp"
#include "core/database/sql_chunks.hpp"
#include "core/database/vector_store.hpp"
#include "core/log.hpp"
#include "core/model/entity_text.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::db {

namespace {

const log::Logger logger{"larkspindle_core::database"};

// Ends before any WHERE so that callers can append their own. The column names are the ones
// row_to_relationship looks up.
constexpr std::string_view kRelationshipColumns =
    "SELECT id, source_id, target_id, relationship_type, metadata, created_at FROM relationships";

// A limit above the signed maximum would turn negative in a plain cast, and SQLite takes a
// negative LIMIT as no limit at all. Clamping keeps it a very large but real limit.
std::int64_t sql_limit(std::uint64_t limit) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

// The statement must name its columns type and data, because row_to_entity finds them by name.
Result<std::vector<model::Entity>> query_entities(const ConnectionPool& pool, std::string_view sql, auto&&... args) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map(sql, row_to_entity, args...);
}

// The statement has to select only the type that decodes to Record: a single row of another kind,
// or one that cannot be decoded, fails the whole call instead of being left out.
template <class Record>
Result<std::vector<Record>> all_of_kind(const ConnectionPool& pool, std::string_view sql) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map(sql, [](Row row) -> Result<Record> {
    auto entity = LS_TRY(row_to_entity(row));
    if (auto* record = std::get_if<Record>(&entity)) return std::move(*record);
    return std::unexpected(Error(binding_error::invalid_parameter_name("unexpected entity kind")));
  });
}

}  // namespace

Result<StoredCallSites> stored_call_sites(Connection& conn, std::span<const std::string> paths) {
  StoredCallSites out;
  LS_TRY(for_each_chunk_row(conn, "SELECT call_sites FROM files WHERE path IN ({}) AND call_sites IS NOT NULL", paths,
                            [&](const Row& row) -> Result<void> {
                              auto decoded = parser::sites_from_json(LS_TRY(row.get<std::string>(0)));
                              if (!decoded) return {};  // says as little as none
                              // A key that is not a UUID is skipped alone and the file's other
                              // sites are kept. If an id occurs in two files, the one read later
                              // replaces the earlier.
                              for (auto& [id, sites] : *decoded)
                                if (const auto parsed = model::parse_uuid(id)) out[*parsed] = std::move(sites);
                              return {};
                            }));
  return out;
}

Result<std::map<model::Uuid, std::string>> get_entity_bodies(const ConnectionPool& pool,
                                                             std::span<const model::Uuid> ids) {
  auto conn = LS_TRY(pool.get());
  return get_entity_bodies(*conn, ids);
}

// An id without a row and an entity without a body are both simply missing from the map, so a
// caller cannot tell them apart here. A row whose id is not a UUID is dropped, but only after its
// columns were read, so an unreadable column still fails the call.
Result<std::map<model::Uuid, std::string>> get_entity_bodies(Connection& conn, std::span<const model::Uuid> ids) {
  std::map<model::Uuid, std::string> bodies;
  LS_TRY(for_each_id_chunk(conn, "SELECT id, body FROM entities WHERE id IN ({}) AND body IS NOT NULL", ids,
                           [&](Row row) -> Result<void> {
                             const auto id = model::parse_uuid(LS_TRY(row.get<std::string>(0)));
                             auto body = LS_TRY(row.get<std::string>(1));
                             if (id) bodies.insert_or_assign(*id, std::move(body));
                             return {};
                           }));
  return bodies;
}

// Ids without a row leave no gap or marker, so the result has to be matched by the id in each
// element, not by position.
Result<std::vector<EntityName>> get_entity_names_by_ids(const ConnectionPool& pool, std::span<const model::Uuid> ids) {
  auto conn = LS_TRY(pool.get());
  std::vector<EntityName> names;
  names.reserve(ids.size());
  LS_TRY(for_each_id_chunk(*conn, "SELECT id, name, type FROM entities WHERE id IN ({})", ids,
                           [&](Row row) -> Result<void> {
                             const auto id = model::parse_uuid(LS_TRY(row.get<std::string>(0)));
                             auto name = LS_TRY(row.get<std::string>(1));
                             auto type = LS_TRY(row.get<std::string>(2));
                             if (id) names.push_back({*id, std::move(name), std::move(type)});
                             return {};
                           }));
  return names;
}

Result<std::vector<std::pair<model::Uuid, std::string>>> get_entity_texts_for_ids(const ConnectionPool& pool,
                                                                                  std::span<const model::Uuid> ids) {
  struct Stored {
    std::string id, type, data;
  };
  auto conn = LS_TRY(pool.get());
  // Every row is read before any is decoded, so a row that cannot be read fails the call whole.
  std::vector<Stored> rows;
  rows.reserve(ids.size());
  LS_TRY(for_each_id_chunk(
      *conn, "SELECT id, type, data FROM entities WHERE id IN ({})", ids, [&](Row row) -> Result<void> {
        rows.push_back(
            {LS_TRY(row.get<std::string>(0)), LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2))});
        return {};
      }));
  std::vector<std::pair<model::Uuid, std::string>> texts;
  texts.reserve(ids.size());
  // From here on a bad row costs only itself: an id that is not a UUID is passed over silently, an
  // entity that cannot be decoded with a warning, and the other texts are still returned.
  for (const auto& row : rows) {
    const auto id = model::parse_uuid(row.id);
    if (!id) continue;
    auto entity = model::data_to_entity(row.type, row.data);
    if (!entity) {
      logger()->warn("entity {} ({}) will not be embedded: {}", model::uuid_to_text(*id), row.type,
                     entity.error().message());
      continue;
    }
    texts.emplace_back(*id, model::entity_to_text(*entity));
  }
  return texts;
}

Result<UnembeddedEntities> get_unembedded_entity_ids(const ConnectionPool& pool, bool force) {
  // Built once, on the first call, as a quoted list for IN (...): tags a and b would give 'a','b'.
  // The statement text therefore stays the same from call to call, which lets prepare_cached find
  // it again.
  static const std::string type_list = [] {
    std::string out;
    for (const auto tag : kEmbeddableEntityTypes) out += fmt::format("{}'{}'", out.empty() ? "" : ",", tag);
    return out;
  }();
  // Without the extension no vector can be stored: the caller learns so before embedding anything.
  LS_TRY(vector::require_extension());
  auto conn = LS_TRY(pool.get());
  UnembeddedEntities result;
  {
    // Counts entities of every type, not just the embeddable ones, and does so with force as well.
    // The total can therefore exceed the number of ids even when nothing has a vector yet.
    auto count = LS_TRY(conn->prepare("SELECT COUNT(*) FROM entities"));
    LS_TRY(count.step());
    result.total_entities =
        static_cast<std::uint64_t>(std::max<std::int64_t>(LS_TRY(count.row().get<std::int64_t>(0)), 0));
  }
  // Without force, the LEFT JOIN leaves v.entity_id NULL exactly for entities that have no vector
  // row, and those are kept. With force the vectors are not consulted, so entities that already
  // have one are listed again.
  const auto sql = force ? fmt::format("SELECT id FROM entities WHERE type IN ({}) ORDER BY rowid", type_list)
                         : fmt::format(
                               "SELECT e.id FROM entities e LEFT JOIN entity_vectors v ON v.entity_id = e.id WHERE "
                               "v.entity_id IS NULL AND e.type IN ({}) ORDER BY e.rowid",
                               type_list);
  auto stmt = LS_TRY(conn->prepare_cached(sql));
  LS_TRY(stmt.for_each([&](Row row) -> Result<void> {
    // An id that is not text would fail the read below and with it the whole call; it is skipped
    // like text that is not a UUID.
    if (row.column_type(0) != SQLITE_TEXT) return {};
    if (const auto id = model::parse_uuid(LS_TRY(row.get<std::string>(0)))) result.ids.push_back(*id);
    return {};
  }));
  return result;
}

Result<std::vector<model::Entity>> get_entities_by_file(const ConnectionPool& pool, std::string_view file_path) {
  return query_entities(
      pool, "\n            SELECT type, data\n            FROM entities WHERE file_path = ?1\n            ", file_path);
}

Result<bool> file_is_indexed(const ConnectionPool& pool, std::string_view path) {
  auto conn = LS_TRY(pool.get());
  auto found = LS_TRY(conn->query_optional<std::int64_t>("SELECT 1 FROM files WHERE path = ?1 LIMIT 1", path));
  return found.has_value();
}

// The result includes `path` itself. For a path that is not in files, or whose language is NULL,
// the inner SELECT gives NULL, which equals nothing, so the list is empty.
Result<std::vector<std::string>> paths_of_same_language(const ConnectionPool& pool, std::string_view path) {
  auto conn = LS_TRY(pool.get());
  auto stmt = LS_TRY(conn->prepare_cached(
      "SELECT path FROM files WHERE language = (SELECT language FROM files WHERE path = ?1) ORDER BY path"));
  LS_TRY(stmt.bind(1, path));
  std::vector<std::string> paths;
  LS_TRY(stmt.for_each([&](Row row) -> Result<void> {
    paths.push_back(LS_TRY(row.get<std::string>(0)));
    return {};
  }));
  return paths;
}

// The slash in front of the tail makes it match whole path components: "a/b.h" finds "/x/a/b.h"
// but not "/x/za/b.h". The equality test adds a path that is the tail itself, with no folder
// before it. Escaping keeps "%" and "_" in the tail from acting as wildcards.
Result<std::vector<std::string>> paths_ending_with(const ConnectionPool& pool, std::string_view tail) {
  auto conn = LS_TRY(pool.get());
  auto stmt =
      LS_TRY(conn->prepare_cached("SELECT path FROM files WHERE path = ?1 OR path LIKE ?2 ESCAPE '\\' ORDER BY path"));
  LS_TRY(stmt.bind(1, tail));
  LS_TRY(stmt.bind(2, "%/" + utils::escape_like(tail)));
  std::vector<std::string> paths;
  LS_TRY(stmt.for_each([&](Row row) -> Result<void> {
    paths.push_back(LS_TRY(row.get<std::string>(0)));
    return {};
  }));
  return paths;
}

Result<std::optional<std::string>> indexed_folder(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  return indexed_folder(*conn);
}

Result<std::optional<std::string>> indexed_folder(Connection& conn) {
  // The least and the greatest path share the prefix that every path between them shares.
  const auto least = LS_TRY(conn.query_optional<std::string>("SELECT path FROM files ORDER BY path LIMIT 1"));
  const auto greatest = LS_TRY(conn.query_optional<std::string>("SELECT path FROM files ORDER BY path DESC LIMIT 1"));
  // No files at all, or paths that are not absolute, give no folder. Past this test both paths
  // share at least the leading slash.
  if (!least || !greatest || !least->starts_with('/') || !greatest->starts_with('/'))
    return std::optional<std::string>{};
  // The shared prefix may stop inside a name, so it is cut back to its last slash. "/a/bc" and
  // "/a/bd" share 4 characters; the search for a slash from index 3 finds index 2, and the result
  // is "/a/". With one file, "/a/b/x.c", both ends are the same path and the result is its folder,
  // "/a/b/".
  const auto shared = std::ranges::mismatch(*least, *greatest).in1 - least->begin();
  return std::optional(least->substr(0, least->rfind('/', shared == 0 ? 0 : shared - 1) + 1));
}

Result<std::vector<model::Class>> get_all_classes(const ConnectionPool& pool) {
  return all_of_kind<model::Class>(pool, "SELECT type, data FROM entities WHERE type = 'class'");
}

Result<std::vector<model::Function>> get_all_functions(const ConnectionPool& pool) {
  return all_of_kind<model::Function>(pool, "SELECT type, data FROM entities WHERE type = 'function'");
}

// fts_query is parsed as FTS5 syntax, so quotes and operators in it count and a malformed one
// fails the call; plain text belongs in fts_search_text. Both statements use the same numbers for
// query, limit and rank, and the second adds ?4 for the type.
Result<std::vector<model::Entity>> fts_search_entities(const ConnectionPool& pool, std::string_view fts_query,
                                                       std::uint64_t limit, const schema::FullTextWeights& weights,
                                                       std::optional<std::string_view> entity_type) {
  // "rank MATCH" sets the rank function of this query, so that FTS5 still walks its matches in
  // rank order.
  constexpr std::string_view kRanked =
      "SELECT e.type, e.data FROM entities e INNER JOIN ( SELECT rowid, rank FROM entities_fts WHERE entities_fts "
      "MATCH ?1 AND rank MATCH ?3 ORDER BY rank LIMIT ?2 ) fts ON e.rowid = fts.rowid ORDER BY fts.rank";
  // The type is tested on each match before the limit counts it, so a rare type still fills the
  // limit. CROSS JOIN keeps the index outermost, walked in rank order.
  constexpr std::string_view kRankedOfType =
      "SELECT e.type, e.data FROM entities_fts CROSS JOIN entities e ON e.rowid = entities_fts.rowid WHERE "
      "entities_fts MATCH ?1 AND entities_fts.rank MATCH ?3 AND e.type = ?4 ORDER BY entities_fts.rank LIMIT ?2";
  // bm25 takes its weights by column position, so this order has to follow the columns of
  // entities_fts. Its scores are lower for better matches, which is why the ascending ORDER BY
  // puts the best first.
  const std::string rank = fmt::format("bm25({}, {}, {})", weights.name, weights.name_tokens, weights.body);
  if (entity_type) return query_entities(pool, kRankedOfType, fts_query, sql_limit(limit), rank, *entity_type);
  return query_entities(pool, kRanked, fts_query, sql_limit(limit), rank);
}

// Turns each blank-separated word into an FTS5 string, doubling the quotes inside it, so that
// nothing in the text acts as an operator. The text foo "bar" OR becomes "foo" """bar""" "OR", and
// since FTS5 joins adjacent strings with AND, a row must match all three.
std::string quote_fts_terms(std::string_view user_text) {
  std::string out;
  std::size_t at = 0;
  while (at < user_text.size()) {
    const auto start = user_text.find_first_not_of(" \t\r\n\f\v", at);
    if (start == std::string_view::npos) break;
    // find_first_of gives npos for the last word; min turns that into the end of the text.
    const auto end = std::min(user_text.find_first_of(" \t\r\n\f\v", start), user_text.size());
    if (!out.empty()) out += ' ';
    out += '"';
    for (const char c : user_text.substr(start, end - start)) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    at = end;
  }
  return out;
}

Result<std::vector<model::Entity>> fts_search_text(const ConnectionPool& pool, std::string_view user_text,
                                                   std::uint64_t limit, const schema::FullTextWeights& weights,
                                                   std::optional<std::string_view> entity_type) {
  const auto query = quote_fts_terms(user_text);
  // Text that is empty or all blanks holds no term and finds nothing, without a query being run.
  if (query.empty()) return std::vector<model::Entity>{};
  return fts_search_entities(pool, query, limit, weights, entity_type);
}

// Returns the edges in both directions. An edge from the entity to itself meets both tests but is
// still one row, so it comes back once.
Result<std::vector<model::Relationship>> get_relationships(const ConnectionPool& pool, const model::Uuid& entity_id) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map(fmt::format("{} WHERE source_id = ?1 OR target_id = ?1", kRelationshipColumns),
                         row_to_relationship, model::uuid_to_text(entity_id));
}

Result<std::vector<model::Relationship>> get_all_relationships(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  return conn->query_map(kRelationshipColumns, row_to_relationship);
}

Result<std::vector<CrossFileEdge>> get_cross_file_edges(const ConnectionPool& pool) {
  auto conn = LS_TRY(pool.get());
  // The inner joins drop an edge when either end has no entity row, and the <> test also drops one
  // whose file path is NULL. Nothing is grouped: two calls between the same two files give two
  // results.
  return conn->query_map(
      "SELECT s.file_path, t.file_path, t.type, t.name FROM relationships r\n"
      "JOIN entities s ON s.id = r.source_id JOIN entities t ON t.id = r.target_id\n"
      "WHERE r.relationship_type IN ('calls', 'uses', 'references') AND s.file_path <> t.file_path ORDER BY r.rowid",
      [](const Row& row) -> Result<CrossFileEdge> {
        return CrossFileEdge{LS_TRY(row.get<std::string>(0)), LS_TRY(row.get<std::string>(1)),
                             LS_TRY(row.get<std::string>(2)), LS_TRY(row.get<std::string>(3))};
      });
}

Result<std::vector<model::Relationship>> get_relationships_for_ids(const ConnectionPool& pool,
                                                                   std::span<const std::string> ids) {
  auto conn = LS_TRY(pool.get());
  std::vector<model::Relationship> edges;
  // An edge between ids of two chunks comes back from both.
  std::unordered_set<std::string> seen;
  for (const auto chunk : sql_chunks(ids)) {
    const auto list = placeholders(chunk.size());
    auto stmt = LS_TRY(conn->prepare_cached(
        fmt::format("{} WHERE source_id IN ({}) OR target_id IN ({})", kRelationshipColumns, list, list)));
    // The ids are bound twice, once for each list. With three ids the source list takes parameters
    // 1 to 3, bind_range gives back 4, and the target list takes 4 to 6. A chunk thus needs twice
    // as many parameters as it has ids, which matters for SQLite's limit if the chunk size is ever
    // raised.
    const int next = LS_TRY(stmt.bind_range(1, chunk));
    LS_TRY(stmt.bind_range(next, chunk));
    LS_TRY(stmt.for_each([&](Row row) -> Result<void> {
      auto edge = LS_TRY(row_to_relationship(row));
      // The edge's own id decides, so two different edges between the same entities are both kept.
      if (seen.insert(model::uuid_to_text(edge.id)).second) edges.push_back(std::move(edge));
      return {};
    }));
  }
  return edges;
}

}  // namespace larkspindle::db
