/*
 * Runs a search by meaning through a Retriever built afresh for each call, passing its result or
 * error back unchanged.
 */
#include "core/search/codebase_searcher.hpp"

namespace larkspindle::search {

Result<std::vector<SemanticResult>> CodebaseSearcher::find_similar(std::string_view query, std::size_t limit) const {
  const Retriever retriever{embedding_service, pool, embed_on_demand};
  return retriever.retrieve(query, std::nullopt, limit);
}

}  // namespace larkspindle::search
