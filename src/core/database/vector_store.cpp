/*
 * Stores and searches embeddings in the vec0 table, and caches vectors by text key in an ordinary
 * one. Writers turn floats into blobs before borrowing a connection, then work inside run_guarded.
 * A search reads raw neighbour rows first, widens the search if a type filter left too few, and
 * decodes entities last. Functions that touch entity_vectors check for the extension first, except
 * initialize, which probes it on the connection it is given.
 */
#include "core/database/vector_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "core/database/guarded.hpp"
#include "core/database/operations.hpp"
#include "core/database/sql_chunks.hpp"
#include "core/database/time_text.hpp"
#include "core/log.hpp"
#include "core/model/date_time.hpp"

namespace larkspindle::db::vector {

namespace {

const log::Logger logger{"larkspindle_core::database::vector_store"};

// "k = ?2" is how vec0 is told the number of neighbours. The join runs over those already picked,
// so a vector whose entity is gone uses up a place and fewer than k rows can come back.
constexpr std::string_view kSearchSql =
    "\n            SELECT e.type, e.data, v.distance"
    "\n            FROM entity_vectors v"
    "\n            JOIN entities e ON v.entity_id = e.id"
    "\n            WHERE v.embedding MATCH ?1 AND k = ?2"
    "\n            ORDER BY v.distance"
    "\n            ";
constexpr std::string_view kTypedSearchSql =
    "\n            SELECT e.type, e.data, v.distance"
    "\n            FROM entity_vectors v"
    "\n            JOIN entities e ON v.entity_id = e.id"
    "\n            WHERE v.embedding MATCH ?1 AND k = ?2 AND e.type = ?3"
    "\n            ORDER BY v.distance"
    "\n            ";
constexpr std::string_view kCacheUpsertSql =
    "INSERT INTO embedding_cache (text_hash, vector, created_at) VALUES (?1, ?2, ?3)"
    "\n                     ON CONFLICT(text_hash) DO UPDATE SET vector = excluded.vector";
constexpr std::string_view kDeleteVectorSql = "DELETE FROM entity_vectors WHERE entity_id = ?1";

// One statement prepared for this execution alone (vec0 writes stay out of the statement cache).
template <class... Args>
Result<std::int64_t> run_uncached(Connection& conn, std::string_view sql, const Args&... args) {
  // The statement lives only for this call, so a loop over many rows prepares it again for each
  // one.
  auto stmt = LS_TRY(conn.prepare(sql));
  LS_TRY(stmt.bind_all(args...));
  return stmt.run();
}

// A neighbour as read, decoded only once it is known to be returned.
struct StoredNeighbour {
  std::string type, data;
  float distance;
};

Result<std::vector<StoredNeighbour>> nearest(Connection& conn, const Blob& query, std::size_t knn,
                                             const std::optional<std::string>& entity_type) {
  auto stmt = LS_TRY(conn.prepare_cached(entity_type ? kTypedSearchSql : kSearchSql));
  // Both callers keep knn at or below kMaxNeighbours, so the cast to SQLite's signed integer
  // cannot overflow. The typed statement gets its third parameter separately below.
  LS_TRY(stmt.bind_all(query, static_cast<std::int64_t>(knn)));
  if (entity_type) LS_TRY(stmt.bind(3, *entity_type));
  std::vector<StoredNeighbour> rows;
  LS_TRY(stmt.for_each([&](Row row) -> Result<void> {
    rows.push_back({LS_TRY(row.get<std::string>("type")), LS_TRY(row.get<std::string>("data")),
                    LS_TRY(row.get<float>("distance"))});
    return {};
  }));
  return rows;
}

// The k nearest rows of the type. sqlite-vec picks its k nearest vectors before the join filters
// on the type, so a type holding a tenth of the vectors would keep about a tenth of them: while
// rows are missing, the search is repeated over twice as many vectors, up to every stored one or
// the extension's limit.
Result<std::vector<StoredNeighbour>> nearest_of_type(Connection& conn, const Blob& query, std::size_t k,
                                                     const std::string& entity_type) {
  auto rows = LS_TRY(nearest(conn, query, k, entity_type));
  // Enough when the k nearest vectors are all of the type; a k of 0 also ends here.
  if (rows.size() >= k) return rows;
  const auto stored = LS_TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM entity_vectors"));
  // With no more than k vectors stored, the ceiling is at most k and the loop below does not run,
  // since a wider search could find nothing new. The inner max keeps a negative count from turning
  // into a huge unsigned one.
  const auto ceiling = std::min(kMaxNeighbours, static_cast<std::size_t>(std::max<std::int64_t>(stored, 0)));
  // With k = 10 and 50000 stored vectors, knn goes 20, 40, 80 and so on to 2560, then 4096, where
  // the search gives up and returns what it has.
  for (auto knn = k; rows.size() < k && knn < ceiling;) {
    knn = std::min(knn * 2, ceiling);
    // Replaces the earlier rows instead of adding to them, because the wider search finds those
    // neighbours again.
    rows = LS_TRY(nearest(conn, query, knn, entity_type));
  }
  // Doubling can overshoot k. Rows are sorted by distance, so the cut drops the farthest.
  if (rows.size() > k) rows.resize(k);
  return rows;
}

}  // namespace

Result<void> require_extension() {
  if (auto missing = sqlite_vec_unavailable())
    return std::unexpected(Error::vector_db("vector search is unavailable: " + *missing));
  return {};
}

Blob vector_to_blob(std::span<const float> vector) {
  Blob blob(vector.size() * 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    // Shifting the bits fixes the byte order whatever the host's is: 1.0f has the bits 0x3F800000
    // and is stored as 00 00 80 3F.
    for (std::size_t b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<std::byte>(bits >> (8 * b));
  }
  return blob;
}

Embedding blob_to_vector(BlobView blob) {
  Embedding vector(blob.size() / 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::uint32_t bits = 0;
    // Each byte is widened to 32 unsigned bits before the shift, so the top one, shifted by 24,
    // cannot run into an int's sign bit.
    for (std::size_t b = 0; b < 4; ++b) bits |= std::to_integer<std::uint32_t>(blob[4 * i + b]) << (8 * b);
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}

bool initialize(Connection& conn) {
  // Doubles as the probe: the query fails when the extension's functions are not registered on
  // this connection.
  auto version = conn.query_value<std::string>("SELECT vec_version()");
  if (!version) {
    // A library that could not be loaded says more than the function it would have registered.
    // Not a warning: most commands need no vectors, and those that do say so themselves.
    const auto missing = sqlite_vec_unavailable();
    logger()->debug("sqlite-vec extension not available: {}; vector search is disabled",
                    missing ? *missing : sqlite_text(version.error()));
    return false;
  }
  logger()->info("sqlite-vec version: {}", *version);
  const auto create = fmt::format(
      "\n        CREATE VIRTUAL TABLE IF NOT EXISTS entity_vectors USING vec0("
      "\n            entity_id TEXT PRIMARY KEY,"
      "\n            embedding FLOAT[{}] distance_metric=cosine"
      "\n        )"
      "\n        ",
      kEmbeddingDimension);
  if (auto created = conn.execute_batch(create); !created) {
    logger()->warn("Failed to create entity_vectors virtual table: {}", sqlite_text(created.error()));
    return false;
  }
  return true;
}

Result<std::size_t> upsert_embeddings_batch(const ConnectionPool& pool, std::span<const EntityEmbedding> embeddings) {
  if (embeddings.empty()) return 0;
  LS_TRY(require_extension());
  std::vector<std::pair<std::string, Blob>> rows;
  rows.reserve(embeddings.size());
  // Encoded before the connection is borrowed, so that neither it nor the write transaction is
  // held during the conversion.
  for (const auto& [id, vector] : embeddings) rows.emplace_back(model::uuid_to_text(id), vector_to_blob(vector));
  return run_guarded("upsert embeddings batch", [&]() -> Result<std::size_t> {
    auto conn = LS_TRY(pool.get());
    auto tx = LS_TRY(begin_write_transaction(*conn));
    // vec0 refuses an INSERT of an id it holds: the DELETE is what makes this a replacement.
    for (const auto& [id, blob] : rows) {
      LS_TRY(run_uncached(*conn, kDeleteVectorSql, id));
      LS_TRY(run_uncached(*conn, "INSERT INTO entity_vectors (entity_id, embedding) VALUES (?1, ?2)", id, blob));
    }
    LS_TRY(tx.commit());
    return rows.size();
  });
}

Result<std::vector<Neighbour>> search_similar_filtered(const ConnectionPool& pool, std::span<const float> query,
                                                       std::size_t k, std::optional<std::string_view> entity_type) {
  // Tested before the cut to kMaxNeighbours, which would otherwise quietly turn any oversized k
  // into 4096.
  if (!std::in_range<std::int64_t>(k)) return std::unexpected(Error::generic("Limit too large"));
  LS_TRY(require_extension());
  const auto blob = vector_to_blob(query);
  const auto type = entity_type ? std::optional<std::string>(*entity_type) : std::nullopt;
  const auto wanted = std::min(k, kMaxNeighbours);
  return run_guarded("search similar vectors", [&]() -> Result<std::vector<Neighbour>> {
    auto conn = LS_TRY(pool.get());
    // In the untyped case `type` is empty, which makes nearest choose the SQL without the type
    // filter.
    const auto rows = LS_TRY(type ? nearest_of_type(*conn, blob, wanted, *type) : nearest(*conn, blob, wanted, type));
    std::vector<Neighbour> neighbours;
    neighbours.reserve(rows.size());
    for (const auto& row : rows) {
      // Decoding follows the widening and the cut, so a broken entity fails the search only if it
      // would have been among the results.
      auto entity = model::data_to_entity(row.type, row.data);
      if (!entity) return std::unexpected(Error(binding_error::invalid_parameter_name(entity.error().message())));
      neighbours.emplace_back(std::move(*entity), row.distance);
    }
    return neighbours;
  });
}

Result<std::unordered_set<model::Uuid>> entity_ids_with_vectors(const ConnectionPool& pool,
                                                                std::span<const model::Uuid> ids) {
  LS_TRY(require_extension());
  return run_guarded("entity ids with vectors", [&]() -> Result<std::unordered_set<model::Uuid>> {
    auto conn = LS_TRY(pool.get());
    std::unordered_set<model::Uuid> found;
    found.reserve(ids.size());
    LS_TRY(for_each_id_chunk(*conn, "SELECT entity_id FROM entity_vectors WHERE entity_id IN ({})", ids,
                             [&](Row row) -> Result<void> {
                               // An id text that does not parse is skipped, whereas a failure to
                               // read the column ends the call with an error.
                               if (const auto id = model::parse_uuid(LS_TRY(row.get<std::string>(0))))
                                 found.insert(*id);
                               return {};
                             }));
    return found;
  });
}

Result<std::size_t> cleanup_orphan_vectors(const ConnectionPool& pool) {
  LS_TRY(require_extension());
  return run_guarded("cleanup orphan vectors", [&]() -> Result<std::size_t> {
    auto conn = LS_TRY(pool.get());
    std::vector<std::string> orphans;
    {
      // The inner block ends the SELECT before the first DELETE, so the table is not changed while
      // a scan of it is still open.
      auto select = LS_TRY(conn->prepare(
          "SELECT v.entity_id FROM entity_vectors v LEFT JOIN entities e ON v.entity_id = e.id WHERE e.id IS NULL"));
      LS_TRY(select.for_each([&](Row row) -> Result<void> {
        orphans.push_back(LS_TRY(row.get<std::string>(0)));
        return {};
      }));
    }
    if (orphans.empty()) return 0;
    logger()->warn("Found {} orphaned embedding vectors, cleaning up...", orphans.size());
    std::size_t removed = 0;
    // With no surrounding transaction, a failure midway keeps the deletes already made. The count
    // is lost then, but the next sweep finds the remaining orphans anew.
    for (const auto& id : orphans)
      removed += static_cast<std::size_t>(LS_TRY(run_uncached(*conn, kDeleteVectorSql, id)));
    logger()->info("Removed {} orphaned embedding vectors", removed);
    return removed;
  });
}

Result<void> store_embedding_cache(const ConnectionPool& pool, std::span<const CacheEntry> entries) {
  if (entries.empty()) return {};
  // Taken once, so new rows of the same call share one timestamp.
  const auto created_at = display_time_text(model::DateTime::now());
  std::vector<std::pair<std::string, Blob>> rows;
  rows.reserve(entries.size());
  for (const auto& [key, vector] : entries) rows.emplace_back(key, vector_to_blob(vector));
  return run_guarded("store embedding cache", [&]() -> Result<void> {
    auto conn = LS_TRY(pool.get());
    auto tx = LS_TRY(begin_write_transaction(*conn));
    {
      // An ordinary table, so unlike the vec0 writes this statement can come from the cache and
      // serve every row. The block ends its use before the commit.
      auto upsert = LS_TRY(conn->prepare_cached(kCacheUpsertSql));
      for (const auto& [key, blob] : rows) {
        LS_TRY(upsert.bind_all(key, blob, created_at));
        LS_TRY(upsert.run());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next row's bind_all depends on this.
        upsert.reset();
      }
    }
    return tx.commit();
  });
}

Result<std::unordered_map<std::string, Embedding>> lookup_embedding_cache(const ConnectionPool& pool,
                                                                          std::span<const std::string> keys) {
  if (keys.empty()) return {};
  return run_guarded("lookup embedding cache", [&]() -> Result<std::unordered_map<std::string, Embedding>> {
    auto conn = LS_TRY(pool.get());
    std::unordered_map<std::string, Embedding> found;
    found.reserve(keys.size());
    // SQLite limits the parameters of one statement, hence the chunks; `found` gathers the rows of
    // all of them.
    LS_TRY(for_each_chunk_row(*conn, "SELECT text_hash, vector FROM embedding_cache WHERE text_hash IN ({})", keys,
                              [&](Row row) -> Result<void> {
                                auto key = LS_TRY(row.get<std::string>(0));
                                // Assigning instead of inserting makes a key repeated in `keys`
                                // harmless if it is read twice.
                                found.insert_or_assign(std::move(key), blob_to_vector(LS_TRY(row.get<Blob>(1))));
                                return {};
                              }));
    return found;
  });
}

}  // namespace larkspindle::db::vector
