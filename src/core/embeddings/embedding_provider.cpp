/*
 * Loads the embedding model on first need and hands each caller a shared pointer to it. Both
 * embedding calls go through embedder(), which takes a shared lock when the model is there and an
 * exclusive one to load it. The last provisioning failure sits under a separate lock.
 */
#include "core/embeddings/embedding_provider.hpp"

#include <mutex>

#include "core/embeddings/model_files.hpp"
#include "core/embeddings/ort_environment.hpp"
#include "core/embeddings/tuning.hpp"
#include "core/log.hpp"

namespace larkspindle::embeddings {

namespace {
const log::Logger logger{"larkspindle_core::embeddings::provider"};
}  // namespace

FastembedProvider::FastembedProvider(std::uint64_t batch_size, bool show_progress)
    : batch_size_(batch_size), show_progress_(show_progress) {}

Result<std::shared_ptr<const OnnxEmbedder>> FastembedProvider::embedder() {
  {
    // The usual path: callers that find the model loaded do not block one another.
    std::shared_lock read(mutex_);
    if (embedder_) return embedder_;
  }
  std::unique_lock write(mutex_);
  // Checked again because another caller may have loaded the model between the two locks.
  if (embedder_) return embedder_;
  const auto folder = LS_TRY(model_cache_dir());
  // After a failure, provisioning is tried again only once the files are there.
  if (auto failure = unavailable(); failure && !model_files_present(folder)) return std::unexpected(*failure);
  auto present = ensure_model_present(folder, show_progress_);
  {
    const std::lock_guard lock(failure_mutex_);
    // Success clears the remembered error. A failure of OnnxEmbedder::load below is not recorded,
    // so the next call tries to load again.
    provisioning_failure_ = present ? std::nullopt : std::optional(present.error());
  }
  if (!present) return std::unexpected(std::move(present.error()));
  set_matmul_threads(compute_thread_count());
  logger()->info("Loading Jina embedding model ({}) ...", kEngineName);
  auto loaded = OnnxEmbedder::load(folder);
  if (!loaded) return std::unexpected(loaded.error());
  embedder_ = std::make_shared<const OnnxEmbedder>(std::move(*loaded));
  loaded_.store(true, std::memory_order_release);
  logger()->info("Embedding model loaded (one shared plan, {} dims)", kEmbeddingDimensions);
  return embedder_;
}

Result<std::vector<float>> FastembedProvider::generate_embedding(std::string_view text) {
  // This pointer keeps the model alive through the embed, which runs without the lock, even if
  // unload() empties the slot meanwhile.
  auto model = embedder();
  if (!model) return std::unexpected(model.error());
  const std::string_view texts[] = {text};
  auto vectors = (*model)->embed(texts, 1);
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return std::unexpected(Error::embedding("No embedding generated"));
  return std::move(vectors->front());
}

Result<std::vector<std::vector<float>>> FastembedProvider::generate_embeddings_batch(
    const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  auto model = embedder();
  if (!model) return std::unexpected(model.error());
  return (*model)->embed(texts, batch_size_);
}

void FastembedProvider::unload() {
  {
    std::unique_lock write(mutex_);
    // Drops only the provider's reference; the memory is freed when the last running embed lets go
    // of its own.
    embedder_.reset();
    loaded_.store(false, std::memory_order_release);
  }
  logger()->info("FastembedProvider: model unloaded");
}

std::uint64_t FastembedProvider::session_count() const { return compute_session_count(); }

std::optional<Error> FastembedProvider::unavailable() const {
  const std::lock_guard lock(failure_mutex_);
  return provisioning_failure_;
}

std::optional<std::string> FastembedProvider::unavailable_reason() const {
  const auto failure = unavailable();
  if (!failure) return std::nullopt;
  return failure->message();
}

EmbeddingService EmbeddingService::create(std::uint64_t batch_size, bool show_progress) {
  return {std::string(kModelName), std::make_shared<FastembedProvider>(batch_size, show_progress)};
}

}  // namespace larkspindle::embeddings
