// The entity searcher: the parts a search by meaning needs (the hybrid Retriever's), held by the
// command line's search commands and the MCP server. Searches by name are find_by_name
// (name_lookup.hpp), over the searcher's pool or any other.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"
#include "core/search/retriever.hpp"

namespace larkspindle::search {

// Filled by its users; it changes none of its fields, so one searcher serves any number of calls
// at once (each takes its own pooled connection).
struct CodebaseSearcher {
  std::optional<embeddings::EmbeddingService> embedding_service;  // used by find_similar only
  db::ConnectionPool pool;
  bool embed_on_demand = false;  // handed to the Retriever of find_similar

  // Retriever{embedding_service, pool, embed_on_demand}.retrieve(query, no type, limit).
  Result<std::vector<SemanticResult>> find_similar(std::string_view query, std::size_t limit) const;
};

}  // namespace larkspindle::search
