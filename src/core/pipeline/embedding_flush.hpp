// Vectors for the entities an indexing run has stored: the texts queued since the last flush are
// looked up in the embedding cache, only the misses go to the model, in chunks with a bounded number
// in flight, and the new vectors are stored with their cache rows. EmbeddingFlush is that step as
// a phase of the run, with what the run's flushes share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database/connection.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/pipeline/run_context.hpp"

namespace larkspindle::pipeline {

// Entities waiting for vectors, as two parallel lists.
struct EmbeddingQueue {
  std::vector<std::string> texts;  // entity_to_text of each entity
  std::vector<model::Uuid> ids;

  bool empty() const { return texts.empty(); }
  void push(model::Uuid id, std::string text) {
    ids.push_back(id);
    texts.push_back(std::move(text));
  }
};

struct FlushCounts {
  std::uint64_t vectors_stored = 0;  // hits and new vectors written
  std::uint64_t cache_hits = 0;
};

// What the flushes of one run remember. A model that cannot be provisioned or loaded fails every
// chunk, each after its own attempt (a download can take minutes to fail), so once it has failed
// no further text of the run is sent to it; `embed` adds the missing vectors later.
struct EmbeddingRunState {
  std::optional<Error> model_unavailable;  // why the model could not be had
  std::uint64_t texts_left = 0;            // texts left without vectors because of it
};

// Embeds and stores what `queue` holds, then empties it whatever the outcome. Cached vectors are
// reused unless their length is not the vector table's, which counts as a miss. Misses go in chunks
// of `embedding_batch_size` (0 counts as 1), at most the provider's session count in flight; while
// the model is not loaded the first chunk goes alone, and when it fails with the model still not
// loaded the rest are not sent. Only a failed cache look-up fails the call; a failed chunk or store
// is logged and leaves its entities without vectors.
Result<FlushCounts> flush_embedding_batch(const db::ConnectionPool& pool, const embeddings::EmbeddingService& service,
                                          std::uint64_t embedding_batch_size, EmbeddingQueue& queue,
                                          EmbeddingRunState& run);

// The one warning of a run whose model could not be had: why, and how many texts have no vector.
void report_unavailable_model(const EmbeddingRunState& run);

// What the flushes of a run did, for its result.
struct EmbeddingTotals {
  FlushCounts counts;
  std::optional<std::string> model_unavailable;  // why the model could not be had
  std::uint64_t vectors_missing = 0;             // texts left without vectors because of it
};

// The embedding flush of one run: the entities each stored batch queued are embedded after the
// batch, and what is left once more at the end of the parse phase.
// Reads: the queued texts, the pipeline's service, and the run's target, given to each flush
// (vectors go on the pool's connections, so a bulk writer commits its pending rows before any
// text is flushed).
// Writes: vectors and cache rows into the target's database.
// Gives: the vectors stored so far, and at finish the totals for the run's result.
// A run without a service queues nothing and flushes nothing.
class EmbeddingFlush {
 public:
  // `service`: the pipeline's, or null when the run stores no vectors.
  EmbeddingFlush(const embeddings::EmbeddingService* service, std::uint64_t embedding_batch_size)
      : service_(service), embedding_batch_size_(embedding_batch_size) {}

  bool embeds() const { return service_ != nullptr; }
  // Moves the entities of `more` to the end of the queue.
  void queue(EmbeddingQueue& more);
  // Embeds what the stored batches queued; answers how long it took.
  Result<Clock::duration> flush(RunTarget& target);
  // Flushes what is left and reports a model that could not be had.
  Result<EmbeddingTotals> finish(RunTarget& target);
  Clock::duration time_spent() const { return time_spent_; }
  std::uint64_t vectors_stored() const { return counts_.vectors_stored; }

 private:
  Result<Clock::duration> flush_queue(RunTarget& target);

  const embeddings::EmbeddingService* service_;  // the pipeline's; fixed for the run
  std::uint64_t embedding_batch_size_;
  EmbeddingQueue queue_;  // entities stored and not yet embedded
  EmbeddingRunState run_;
  FlushCounts counts_;
  Clock::duration time_spent_{};
};

}  // namespace larkspindle::pipeline
