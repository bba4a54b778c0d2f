// The vector table entity_vectors: a sqlite-vec vec0 table of one 768-float embedding per entity,
// compared by cosine distance and keyed by the entity's id text. It has no foreign key to entities;
// the database layer deletes its rows explicitly.
#pragma once

#include <cstddef>

#include "core/database/sqlite.hpp"

namespace larkspindle::db::vector {

// The embedding model's vector length.
inline constexpr std::size_t kEmbeddingDimension = 768;

// Logs sqlite-vec's version and creates entity_vectors when it is missing. Problems are logged as
// warnings and never fail the caller; the result tells whether the table can be used.
bool initialize(Connection& conn);

}  // namespace larkspindle::db::vector
