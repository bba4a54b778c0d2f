#include "core/database/vector_store.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace larkspindle::db::vector {

namespace {
auto logger() { return log::get("larkspindle_core::database::vector_store"); }
}  // namespace

bool initialize(Connection& conn) {
  auto version = conn.query_value<std::string>("SELECT vec_version()");
  if (!version) {
    logger()->warn("sqlite-vec extension not available: {}", sqlite_text(version.error()));
    logger()->warn("Vector search functionality will be disabled");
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

}  // namespace larkspindle::db::vector
