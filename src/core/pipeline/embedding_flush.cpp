/*
 * Turns queued entity texts into stored vectors, reusing cached ones by a key computed from the
 * text. A flush takes the whole queue, splits it into hits, upserted together, and misses, which
 * are cut into chunks for the model. Each chunk stores its own vectors, while the new cache rows
 * are gathered and written once after the chunks end. The run state passes from flush to flush, so
 * a model found unavailable in one is not tried in the next. Failures past the cache look-up are
 * logged and lower the counts instead of ending the run.
 */
#include "core/pipeline/embedding_flush.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "core/database/embedding_cache_key.hpp"
#include "core/database/guarded.hpp"
#include "core/database/vector_store.hpp"
#include "core/log.hpp"
#include "core/utils/bounded_jobs.hpp"

namespace larkspindle::pipeline {

namespace {

namespace vec = db::vector;

// Consecutive misses sent to the model together.
struct Chunk {
  // The three lists are parallel: index i is the same entity in each.
  std::vector<std::string> texts;
  std::vector<model::Uuid> ids;
  std::vector<std::string> keys;
};

struct ChunkResult {
  std::uint64_t stored = 0;
  std::vector<vec::CacheEntry> cache_entries;
};
using ChunkOutcome = Result<ChunkResult>;

// Rounds the chunk count up, so 5 misses in chunks of 2 give (5 + 1) / 2 = 3 chunks holding 2, 2
// and 1. `chunk_size` must not be 0; the caller raises it to at least 1.
std::vector<Chunk> cut_into_chunks(Chunk misses, std::size_t chunk_size) {
  std::vector<Chunk> chunks((misses.texts.size() + chunk_size - 1) / chunk_size);
  for (std::size_t i = 0; i < misses.texts.size(); ++i) {
    Chunk& chunk = chunks[i / chunk_size];
    chunk.texts.push_back(std::move(misses.texts[i]));
    chunk.ids.push_back(misses.ids[i]);
    chunk.keys.push_back(std::move(misses.keys[i]));
  }
  return chunks;
}

ChunkOutcome embed_chunk(const db::ConnectionPool& pool, const embeddings::EmbeddingService& service,
                         const Chunk& chunk, std::size_t index, std::size_t chunk_count) {
  auto vectors = db::run_guarded(
      [&] { return service.provider->generate_embeddings_batch(chunk.texts); },
      [index](std::string what) { return Error::embedding(fmt::format("Join error on chunk {}: {}", index, what)); });
  if (!vectors) return std::unexpected(std::move(vectors.error()));
  // Vectors are matched to ids by position. If 4 texts come back with 3 vectors, the fourth entity
  // gets neither a row nor a cache entry.
  const std::size_t paired = std::min(chunk.ids.size(), vectors->size());
  std::vector<vec::EntityEmbedding> rows;
  rows.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) rows.emplace_back(chunk.ids[i], (*vectors)[i]);
  auto stored = vec::upsert_embeddings_batch(pool, rows);
  if (!stored) {
    pipeline_logger()->warn("Failed to store embedding chunk {}/{}: {}", index, chunk_count, stored.error().message());
    return std::unexpected(std::move(stored.error()));
  }
  ChunkResult result{*stored, {}};
  result.cache_entries.reserve(paired);
  // The vectors are moved out only here, because the rows for the upsert are built from them. A
  // chunk whose upsert failed has returned already and adds nothing to the cache.
  for (std::size_t i = 0; i < paired; ++i) result.cache_entries.emplace_back(chunk.keys[i], std::move((*vectors)[i]));
  return result;
}

// Runs the misses through the model and stores what comes back; answers the vectors stored.
std::uint64_t embed_misses(const db::ConnectionPool& pool, const embeddings::EmbeddingService& service,
                           std::uint64_t embedding_batch_size, Chunk misses, EmbeddingRunState& run) {
  // Counted before `misses` is moved into the chunks, as both early returns add it to
  // `texts_left`.
  const std::size_t miss_count = misses.texts.size();
  if (run.model_unavailable) {
    run.texts_left += miss_count;
    return 0;
  }
  const std::vector<Chunk> chunks =
      cut_into_chunks(std::move(misses), static_cast<std::size_t>(std::max<std::uint64_t>(embedding_batch_size, 1)));
  const auto job = [&](std::size_t i) { return embed_chunk(pool, service, chunks[i], i, chunks.size()); };
  std::vector<ChunkOutcome> outcomes;
  std::size_t first = 0;
  // A model not loaded yet is provisioned by the first chunk; the others would each try again.
  if (!service.provider->is_loaded()) {
    // Chunk 0 must exist, which holds because the caller passes at least one miss.
    ChunkOutcome probe = job(0);
    // A failure with the model now loaded concerns this chunk alone: its outcome is kept and the
    // other chunks still run.
    if (!probe && !service.provider->is_loaded()) {
      run.model_unavailable = std::move(probe.error());
      run.texts_left += miss_count;
      return 0;
    }
    outcomes.push_back(std::move(probe));
    first = 1;
  }
  const std::size_t limit = std::max<std::uint64_t>(service.provider->session_count(), 1);
  // `k` counts from 0 over the chunks still to run. With 5 chunks and the first one probed, k = 0
  // to 3 runs chunks 1 to 4.
  for (ChunkOutcome& outcome :
       utils::run_bounded(chunks.size() - first, limit, [&](std::size_t k) { return job(first + k); }))
    outcomes.push_back(std::move(outcome));

  std::uint64_t stored = 0;
  std::vector<vec::CacheEntry> new_entries;
  for (ChunkOutcome& outcome : outcomes) {
    if (!outcome) {
      pipeline_logger()->warn("Embedding chunk error: {}", outcome.error().message());
      continue;
    }
    stored += outcome->stored;
    std::move(outcome->cache_entries.begin(), outcome->cache_entries.end(), std::back_inserter(new_entries));
  }
  // The vectors are stored by now, so a failed cache write costs only later reuse and leaves the
  // count as it is.
  if (!new_entries.empty()) {
    if (auto cached = vec::store_embedding_cache(pool, new_entries); !cached)
      pipeline_logger()->warn("Failed to update embedding cache: {}", cached.error().message());
  }
  return stored;
}

}  // namespace

Result<FlushCounts> flush_embedding_batch(const db::ConnectionPool& pool, const embeddings::EmbeddingService& service,
                                          std::uint64_t embedding_batch_size, EmbeddingQueue& queue,
                                          EmbeddingRunState& run) {
  if (queue.empty()) return FlushCounts{};
  // Emptied before the look-up, whose failure returns early, so the same texts are not flushed
  // again.
  EmbeddingQueue taken = std::exchange(queue, {});
  std::vector<std::string> keys;
  keys.reserve(taken.texts.size());
  for (const std::string& text : taken.texts) keys.push_back(db::embedding_cache_key(text));
  const auto cached = LS_TRY(vec::lookup_embedding_cache(pool, keys));

  std::vector<vec::EntityEmbedding> hits;
  Chunk misses;
  const std::size_t entries = std::min({keys.size(), taken.ids.size(), taken.texts.size()});
  for (std::size_t i = 0; i < entries; ++i) {
    // A vector of another length would fail the upsert of every hit with it, run after run.
    const auto found = cached.find(keys[i]);
    if (found != cached.end() && found->second.size() == vec::kEmbeddingDimension) {
      hits.emplace_back(taken.ids[i], found->second);
    } else {
      misses.texts.push_back(std::move(taken.texts[i]));
      misses.ids.push_back(taken.ids[i]);
      misses.keys.push_back(std::move(keys[i]));
    }
  }

  // Hits are counted as found in the cache, even if storing them fails below; `vectors_stored`
  // grows only on success.
  FlushCounts counts{0, hits.size()};
  if (!hits.empty()) {
    if (auto stored = vec::upsert_embeddings_batch(pool, hits))
      counts.vectors_stored += *stored;
    else
      pipeline_logger()->warn("Failed to store cached embeddings: {}", stored.error().message());
    pipeline_logger()->debug("Embedding cache: {} hits, {} misses", hits.size(), misses.texts.size());
  }
  if (!misses.texts.empty())
    counts.vectors_stored += embed_misses(pool, service, embedding_batch_size, std::move(misses), run);
  return counts;
}

void report_unavailable_model(const EmbeddingRunState& run) {
  if (!run.model_unavailable) return;
  pipeline_logger()->warn("Embedding model unavailable, {} texts left without vectors (run `larkspindle embed` to add them): {}",
                 run.texts_left, run.model_unavailable->message());
}

// Relies on `more` having a text for each id, as its `push` ensures.
void EmbeddingFlush::queue(EmbeddingQueue& more) {
  for (std::size_t i = 0; i < more.ids.size(); ++i) queue_.push(more.ids[i], std::move(more.texts[i]));
}

Result<Clock::duration> EmbeddingFlush::flush(RunTarget& target) {
  if (!service_) return Clock::duration{};
  return flush_queue(target);
}

Result<EmbeddingTotals> EmbeddingFlush::finish(RunTarget& target) {
  // Skips the check for a service that `flush` makes, so it depends on a run without one never
  // queueing anything.
  if (!queue_.empty()) LS_TRY(flush_queue(target));
  report_unavailable_model(run_);
  EmbeddingTotals totals{counts_, std::nullopt, 0};
  if (run_.model_unavailable) {
    totals.model_unavailable = run_.model_unavailable->message();
    totals.vectors_missing = run_.texts_left;
  }
  return totals;
}

Result<Clock::duration> EmbeddingFlush::flush_queue(RunTarget& target) {
  const auto start = Clock::now();
  // Rows pending in the writer's open transaction would be invisible to the pool's connections. If
  // the commit fails, the queue is still whole, unlike after a failed cache look-up.
  if (target.bulk_writer && !queue_.empty()) LS_TRY(target.bulk_writer->commit());
  const FlushCounts counts =
      LS_TRY(flush_embedding_batch(target.db.pool(), *service_, embedding_batch_size_, queue_, run_));
  // Reached only when the flush succeeds; a failed one adds neither counts nor time.
  counts_.vectors_stored += counts.vectors_stored;
  counts_.cache_hits += counts.cache_hits;
  const auto took = Clock::now() - start;
  time_spent_ += took;
  return took;
}

}  // namespace larkspindle::pipeline
