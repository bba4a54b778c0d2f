// The one way text becomes vectors: EmbeddingProvider, its implementation FastembedProvider (one
// lazily loaded model shared by every caller, droppable to give the memory back) and
// EmbeddingService, the provider handle with the model's name that the rest of the system holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/embeddings/onnx_embedder.hpp"
#include "core/error.hpp"

namespace larkspindle::embeddings {

inline constexpr std::string_view kModelName = "jinaai/jina-embeddings-v2-base-code";

// Safe to share between threads.
class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;
  virtual Result<std::vector<float>> generate_embedding(std::string_view text) = 0;
  // One vector per text, in order; an empty list returns at once without loading the model.
  virtual Result<std::vector<std::vector<float>>> generate_embeddings_batch(const std::vector<std::string>& texts) = 0;
  virtual Result<std::size_t> dimensions() const = 0;
  virtual std::string model_name() const = 0;
  virtual bool is_loaded() const = 0;
  virtual void unload() = 0;
  virtual std::uint64_t session_count() const = 0;
  // Why the model cannot be had, once getting it has failed; none before that or while it can.
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
};

class FastembedProvider final : public EmbeddingProvider {
 public:
  FastembedProvider(std::uint64_t batch_size, bool show_progress);

  // The first call loads the model: model files provisioned into the cache folder, matmul threads
  // set, the ONNX plan made; concurrent callers wait for that one load and then share it. A failed
  // provisioning is remembered: later calls fail at once with its error until the model's files
  // are present (put there by someone else), so that no call waits for the network again.
  Result<std::vector<float>> generate_embedding(std::string_view text) override;
  Result<std::vector<std::vector<float>>> generate_embeddings_batch(const std::vector<std::string>& texts) override;
  Result<std::size_t> dimensions() const override { return kEmbeddingDimensions; }
  std::string model_name() const override { return std::string(kModelName); }
  // Never waits for a load in progress: health reports must answer while a download runs.
  bool is_loaded() const override { return loaded_.load(std::memory_order_acquire); }
  // Empties the slot; embeds already running finish with the model they hold.
  void unload() override;
  std::uint64_t session_count() const override;
  std::optional<std::string> unavailable_reason() const override;

 private:
  Result<std::shared_ptr<const OnnxEmbedder>> embedder();
  std::optional<Error> unavailable() const;

  mutable std::shared_mutex mutex_;
  std::shared_ptr<const OnnxEmbedder> embedder_;  // guarded by mutex_; empty until loaded
  // Its own lock, so that the reason can be read while a download holds mutex_.
  mutable std::mutex failure_mutex_;
  std::optional<Error> provisioning_failure_;  // guarded by failure_mutex_
  std::atomic<bool> loaded_{false};            // mirrors whether embedder_ is filled
  std::uint64_t batch_size_;
  bool show_progress_;
};

// Copies share one provider and so one loaded model.
struct EmbeddingService {
  std::string model_name;
  std::shared_ptr<EmbeddingProvider> provider;

  // A service over a new FastembedProvider; loads nothing.
  static EmbeddingService create(std::uint64_t batch_size, bool show_progress);
};

}  // namespace larkspindle::embeddings
