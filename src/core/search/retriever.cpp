/*
 * Answers a query from two ranked candidate lists, full-text matches and nearest neighbours of the
 * query's embedding, and fuses them into scored hits. retrieve drives the rest: it sizes both
 * lists with candidate_pool_size, may have embed_missing_candidates store vectors for the keyword
 * candidates, searches the vectors, and hands both lists to rrf_fuse. The storing has to come
 * before the vector search, or the new vectors could not be found by it. When one side fails its
 * list is left empty, and fusion works on the other alone.
 */
#include "core/search/retriever.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/database/connection.hpp"
#include "core/database/embedding_cache_key.hpp"
#include "core/database/guarded.hpp"
#include "core/database/reads.hpp"
#include "core/log.hpp"
#include "core/model/entity_text.hpp"
#include "core/search/rank_fusion.hpp"
#include "core/search/ranking.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::search {

namespace {

const log::Logger logger{"larkspindle_core::search::retriever"};

// Beyond 200 bytes, the first 200 characters.
constexpr utils::PreviewLimit kPreview{.lines = 3, .max_bytes = 200, .cut = utils::PreviewLimit::Cut::characters};

}  // namespace

std::size_t candidate_pool_size(std::size_t limit) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // The division tests for overflow before multiplying. A limit of 5 gives 15, raised to 20 by the
  // minimum; a limit of 10 gives 30.
  const std::size_t scaled = limit > kMax / kCandidatesPerResult ? kMax : limit * kCandidatesPerResult;
  return std::max(scaled, kMinCandidates);
}

std::optional<std::string> body_preview(std::string_view body) {
  auto text = utils::preview(body, kPreview);
  if (text.empty()) return std::nullopt;
  return text;
}

std::vector<SemanticResult> Retriever::rrf_fuse(std::vector<model::Entity> keyword_list,
                                                std::vector<db::vector::Neighbour> vector_list, std::size_t limit) {
  // Only the order of the neighbours counts from here on; the second half of each pair is dropped.
  std::vector<model::Entity> vector_entities;
  vector_entities.reserve(vector_list.size());
  for (auto& neighbour : vector_list) vector_entities.push_back(std::move(neighbour.first));
  // The keyword list must stay first: KeepCopy::first and the order of ties both depend on it.
  std::array rankings{std::move(keyword_list), std::move(vector_entities)};
  const auto fused =
      fuse_by_rank(std::span(rankings), [](const model::Entity& entity) { return entity.id(); }, KeepCopy::first);
  const std::size_t n = std::min(limit, fused.size());
  // Scores are relative to the best hit. An entity first in both lists has 2/61 and becomes 1.0;
  // one found only at position 1 of one list has 1/62 and becomes about 0.49. With no hits,
  // front() is not touched.
  const double best = n > 0 ? fused.front().score : 1.0;
  const double divisor = best > 0 ? best : 1.0;

  std::vector<SemanticResult> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& entity = fused[i].item;
    results.push_back({
        .name = entity.name(),
        .entity_type = std::string(entity.type_name()),
        .file_path = entity.file_path(),
        .language = entity.language(),
        .body_preview = body_preview(entity.body()),
        .entity_id = entity.id(),
        .score = std::clamp(fused[i].score / divisor, 0.0, 1.0),
        .keyword_fallback = false,
    });
  }
  return results;
}

Result<void> Retriever::embed_missing_candidates(std::span<const model::Entity> candidates) const {
  if (candidates.empty()) return {};
  std::vector<model::Uuid> ids;
  ids.reserve(candidates.size());
  for (const auto& entity : candidates) ids.push_back(entity.id());
  const auto with_vectors = LS_TRY(db::vector::entity_ids_with_vectors(pool, ids));

  struct Missing {
    model::Uuid id;
    std::string text;
    std::string key;
  };
  // Must not grow once to_embed is filled, since that holds pointers to its elements.
  std::vector<Missing> missing;
  for (const auto& entity : candidates) {
    if (with_vectors.contains(entity.id())) continue;
    auto text = model::entity_to_text(entity);
    // The key is made from the text before the text is moved away.
    auto key = db::embedding_cache_key(text);
    missing.push_back({entity.id(), std::move(text), std::move(key)});
  }
  if (missing.empty()) return {};

  std::vector<std::string> keys;
  keys.reserve(missing.size());
  for (const auto& m : missing) keys.push_back(m.key);
  const auto cached = LS_TRY(db::vector::lookup_embedding_cache(pool, keys));

  std::vector<db::vector::EntityEmbedding> to_store;
  std::vector<const Missing*> to_embed;
  for (const auto& m : missing) {
    const auto hit = cached.find(m.key);
    // A cached vector of another length would fail the whole upsert: embed that text afresh.
    if (hit != cached.end() && hit->second.size() == db::vector::kEmbeddingDimension) {
      to_store.emplace_back(m.id, hit->second);
    } else {
      to_embed.push_back(&m);
    }
  }

  if (!to_embed.empty()) {
    // The service is needed only for texts the cache could not serve, so a fully cached set
    // succeeds without one.
    if (!embedding_service || !embedding_service->provider)
      return std::unexpected(Error::embedding_service_not_configured());
    std::vector<std::string> texts;
    texts.reserve(to_embed.size());
    for (const auto* m : to_embed) texts.push_back(m->text);
    auto vectors = LS_TRY(db::run_guarded(
        "on-demand embed", [&] { return embedding_service->provider->generate_embeddings_batch(texts); }));
    // Vector i belongs to text i. Should fewer vectors than texts come back, say 2 for 3, the
    // third entity goes without one and no error is raised.
    const std::size_t pairs = std::min(vectors.size(), to_embed.size());
    std::vector<db::vector::CacheEntry> entries;
    entries.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) entries.emplace_back(to_embed[i]->key, vectors[i]);
    // Failing here also leaves out the cache hits already gathered in to_store. The vectors are
    // moved from only in the next loop, after this call has used them.
    LS_TRY(db::vector::store_embedding_cache(pool, entries));
    for (std::size_t i = 0; i < pairs; ++i) to_store.emplace_back(to_embed[i]->id, std::move(vectors[i]));
  }
  if (!to_store.empty()) LS_TRY(db::vector::upsert_embeddings_batch(pool, to_store));
  return {};
}

Result<std::vector<SemanticResult>> Retriever::retrieve(std::string_view query,
                                                        std::optional<std::string_view> entity_type,
                                                        std::size_t limit) const {
  // Each side is asked for more than the limit because fusion can lift items from deeper down: an
  // entity at position 7 of both lists scores 2/68, about 0.029, and beats one that is first in a
  // single list with 1/61, about 0.016.
  const std::size_t pool_size = candidate_pool_size(limit);
  // The user's text is matched term by term, never read as an FTS5 expression.
  auto keyword = db::fts_search_text(pool, query, pool_size, kFullTextWeights, entity_type);
  if (!keyword) logger()->debug("keyword candidates dropped: {}", keyword.error().message());
  auto candidates = keyword ? std::move(*keyword) : std::vector<model::Entity>{};

  std::vector<db::vector::Neighbour> neighbours;
  // Without the extension there are no neighbours to find: the query is not embedded either.
  if (embedding_service && embedding_service->provider && !db::sqlite_vec_unavailable()) {
    if (embed_on_demand) {
      if (auto embedded = embed_missing_candidates(candidates); !embedded)
        logger()->debug("on-demand embedding dropped: {}", embedded.error().message());
    }
    // An escaping exception ends the call; an error only empties the vector side.
    auto attempt = db::run_guarded(
        [&]() -> Result<Result<std::vector<float>>> { return embedding_service->provider->generate_embedding(query); },
        [](std::string what) { return Error::embedding(fmt::format("Task failed: {}", what)); });
    // Two results are nested: the outer error is an exception that was caught, the inner one an
    // error the provider returned.
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    auto& query_vector = *attempt;
    if (!query_vector) {
      logger()->debug("query not embedded: {}", query_vector.error().message());
    } else if (auto found = db::vector::search_similar_filtered(pool, *query_vector, pool_size, entity_type)) {
      neighbours = std::move(*found);
    } else {
      logger()->debug("vector neighbours dropped: {}", found.error().message());
    }
  }

  // Taken before the neighbours are moved into rrf_fuse. It is also true when the vector search
  // succeeded but found nothing.
  const bool keyword_only = neighbours.empty();
  auto results = rrf_fuse(std::move(candidates), std::move(neighbours), limit);
  if (keyword_only)
    for (auto& result : results) result.keyword_fallback = true;
  return results;
}

}  // namespace larkspindle::search
