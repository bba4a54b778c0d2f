// The semantic and hybrid note searches of ContextSearch (search.hpp).
#include <sqlite3.h>

#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "core/context_graph/fusion.hpp"
#include "core/context_graph/search.hpp"
#include "core/database/guarded.hpp"
#include "core/database/reads.hpp"
#include "core/database/vector_store.hpp"
#include "core/log.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::context_graph {

namespace {

const log::Logger logger{"larkspindle_core::context_graph::search"};

// SQLite's complaints about an FTS5 query text itself, as opposed to the statement or the file:
// "fts5: syntax error near ...", "unterminated string", and "no such column: x" for the column
// filter that "x:y" or "a-x" reads as.
bool is_fts_query_error(const Error& error) {
  const auto* sqlite = error.as_sqlite();
  if (sqlite == nullptr || (sqlite->code & 0xff) != SQLITE_ERROR) return false;
  const std::string_view message = sqlite->message;
  return message.starts_with("fts5: ") || message == "unterminated string" || message.starts_with("no such column: ");
}

// A failed search side of the hybrid search counts as empty.
std::vector<ContextSearchResult> or_empty(Result<std::vector<ContextSearchResult>> hits) {
  return hits ? std::move(*hits) : std::vector<ContextSearchResult>{};
}

}  // namespace

Result<std::vector<ContextSearchResult>> ContextSearch::full_text_fallback(std::string_view query,
                                                                           const NoteSearchFilters& filters,
                                                                           std::uint64_t limit) const {
  auto hits = full_text_search(query, filters, limit);
  // Natural-language queries ("what's the parser?", "parse-config") are rarely valid FTS5: retry
  // them as plain terms, all of which must match. Valid expressions never get here.
  if (!hits && is_fts_query_error(hits.error())) return full_text_search(db::quote_fts_terms(query), filters, limit);
  return hits;
}

Result<std::vector<float>> ContextSearch::embed_query(std::string_view query) const {
  if (!embedding_service_) return std::unexpected(Error::embedding_service_not_configured());
  return embedding_service_->provider->generate_embedding(query);
}

Result<std::vector<ContextSearchResult>> ContextSearch::semantic_search(std::string_view query, std::uint64_t limit,
                                                                        const NoteSearchFilters& filters) const {
  if (!semantic_enabled_) return full_text_fallback(query, filters, limit);
  const auto embedding = embed_query(query);
  if (!embedding) {
    logger()->warn("Embedding generation failed for semantic search: {}; falling back to full-text",
                   embedding.error().message());
    return full_text_fallback(query, filters, limit);
  }
  if (!database_.vector_search_available()) {
    LS_TRY(db::vector::require_extension());
    return std::unexpected(Error::vector_db("Vector search disabled"));
  }
  const auto neighbours =
      LS_TRY(db::vector::search_similar_filtered(database_.pool(), *embedding, limit, std::nullopt));
  if (neighbours.empty()) return full_text_fallback(query, filters, limit);

  std::vector<ContextSearchResult> hits;
  for (const auto& [entity, distance] : neighbours) {
    auto linked = LS_TRY(
        search_notes_by_entity(model::uuid_to_text(entity.id()), entity.name(), entity.type_name(), filters, limit));
    const double score = score_from_distance(distance);
    for (auto& hit : linked) {
      hit.score = score;
      hit.search_type = SearchType::Semantic;
      hits.push_back(std::move(hit));
    }
  }
  sort_by_score(hits);
  keep_first_per_note(hits);
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

std::vector<ContextSearchResult> ContextSearch::hybrid_search(std::string_view query, const NoteSearchFilters& filters,
                                                              std::uint64_t limit) const {
  const std::uint64_t wider =
      limit > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : limit * 2;
  // Each side borrows its own pooled connection; an exception in either counts as a failed side.
  std::vector<ContextSearchResult> semantic;
  std::vector<ContextSearchResult> keyword;
  const auto run_semantic = [&] {
    semantic = or_empty(db::run_guarded("blocking task", [&] { return semantic_search(query, wider, filters); }));
  };
  {
    std::optional<std::jthread> semantic_side;
    try {
      semantic_side.emplace(run_semantic);
    } catch (const std::system_error&) {
      run_semantic();  // no thread to be had: one side after the other
    }
    keyword = or_empty(db::run_guarded("blocking task", [&] { return keyword_search(query, filters, wider); }));
  }
  return fuse_rankings(std::move(semantic), std::move(keyword), limit);
}

}  // namespace larkspindle::context_graph
