// The vector table entity_vectors: a sqlite-vec vec0 table of one 768-float embedding per entity,
// compared by cosine distance and keyed by the entity's id text. It has no foreign key to entities;
// the database layer deletes its rows explicitly, and cleanup_orphan_vectors sweeps the rest.
//
// The embedding cache, table embedding_cache: one vector per distinct embedding text, keyed by
// embedding_cache_key of the text (embedding_cache_key.hpp). Rows are never deleted.
//
// Both tables hold vectors in one binary form (vector_to_blob): the components in order, each an
// IEEE 754 single-precision float in 4 bytes, least significant byte first, nothing else.
//
// The operations are synchronous and thread-safe: each borrows one pooled connection for its whole
// call, and an exception escaping its work becomes Error::task_join with the operation's label.
// Without the sqlite-vec extension (sqlite_vec_unavailable), those on entity_vectors fail with
// Error::vector_db saying where it was looked for; the embedding cache needs no extension.
#pragma once

#include <boost/uuid/uuid_hash.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/sqlite.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::db::vector {

// The embedding model's vector length.
inline constexpr std::size_t kEmbeddingDimension = 768;

// The largest k sqlite-vec's nearest-neighbour search accepts; larger requests are cut to it.
inline constexpr std::size_t kMaxNeighbours = 4096;

using Embedding = std::vector<float>;
using EntityEmbedding = std::pair<model::Uuid, Embedding>;
using CacheEntry = std::pair<std::string, Embedding>;  // (cache key, vector)
using Neighbour = std::pair<model::Entity, float>;     // (entity, cosine distance)

// The stored form of `vector`: 4 bytes per component, little-endian.
Blob vector_to_blob(std::span<const float> vector);
// The components of a stored blob; 1 to 3 trailing bytes are ignored (fewer than 4 give none).
Embedding blob_to_vector(BlobView blob);

// Logs sqlite-vec's version and creates entity_vectors when it is missing. Problems are logged as
// warnings and never fail the caller; the result tells whether the table can be used.
bool initialize(Connection& conn);

// Fails with Error::vector_db ("vector search is unavailable: " and where the extension was looked
// for) when sqlite-vec could not be loaded; the operations on entity_vectors start with it.
Result<void> require_extension();

// Writes each (id, vector) in one write transaction, replacing an id's earlier vector (a later
// pair of the same id wins). All are written or none. Returns the number of pairs. Vector lengths
// are left to the table, which refuses any but kEmbeddingDimension.
Result<std::size_t> upsert_embeddings_batch(const ConnectionPool& pool, std::span<const EntityEmbedding> embeddings);

// The stored entities nearest to `query`, nearest first, at most `k` (cut to kMaxNeighbours), only
// those of type tag `entity_type` when given. A typed search returns min(k, kMaxNeighbours) rows
// whenever that many entities of the type have vectors among the kMaxNeighbours nearest ones. A k
// beyond the signed 64-bit range fails with Error::generic("Limit too large"); an undecodable
// entity row fails the whole search.
Result<std::vector<Neighbour>> search_similar_filtered(const ConnectionPool& pool, std::span<const float> query,
                                                       std::size_t k, std::optional<std::string_view> entity_type);

// Which of `ids` have a row in entity_vectors.
Result<std::unordered_set<model::Uuid>> entity_ids_with_vectors(const ConnectionPool& pool,
                                                                std::span<const model::Uuid> ids);

// Deletes every vector whose entity is gone, each delete its own transaction; returns how many.
// Logs "Found {} orphaned embedding vectors, cleaning up..." and "Removed {} orphaned embedding
// vectors" when there were any.
Result<std::size_t> cleanup_orphan_vectors(const ConnectionPool& pool);

// Upserts each (key, vector) in one write transaction, all or none. A new row's created_at is the
// call's start time; an existing row keeps it and takes the new vector (a later pair of a key wins).
Result<void> store_embedding_cache(const ConnectionPool& pool, std::span<const CacheEntry> entries);

// The cached vector of each of `keys` that has a row; keys are matched exactly.
Result<std::unordered_map<std::string, Embedding>> lookup_embedding_cache(const ConnectionPool& pool,
                                                                          std::span<const std::string> keys);

}  // namespace larkspindle::db::vector
