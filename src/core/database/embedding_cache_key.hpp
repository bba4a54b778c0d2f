// The key under which the embedding cache keeps the vector of one embedding text.
#pragma once

#include <string>
#include <string_view>

#include "core/utils/security.hpp"

namespace larkspindle::db {

// XXH3-64 (seed 0) of `embedding_text`'s bytes as 16 lower-case hex digits. Every caller of the
// cache keys on the entity's entity_to_text with this, so equal texts share one cached vector.
inline std::string embedding_cache_key(std::string_view embedding_text) { return utils::hash_bytes(embedding_text); }

}  // namespace larkspindle::db
