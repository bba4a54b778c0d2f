// The loaded embedding model: the tokenizer of the model folder's tokenizer.json and one ONNX
// Runtime session of its onnx/model_quantized.onnx, planned once at load. Immutable after load:
// any number of threads may call embed on one instance at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/embeddings/tokenizer.hpp"
#include "core/error.hpp"

namespace Ort {
struct Session;
}

namespace larkspindle::embeddings {

// The model's hidden size: the length of every vector.
inline constexpr std::size_t kEmbeddingDimensions = 768;

// Tokens per text, the special tokens included; the rest of a longer text is cut off.
inline constexpr std::size_t kMaxTokensPerText = 512;

class OnnxEmbedder {
 public:
  // Loads the model, then the tokenizer, from a model cache folder. Errors are Embedding errors:
  // "ONNX Runtime failed to load {model path}: {why}" or "failed to load tokenizer.json: {why}".
  static Result<OnnxEmbedder> load(const std::filesystem::path& model_dir);

  // One unit vector of kEmbeddingDimensions floats per text, in order, runs of `batch_size` texts
  // (0 counts as 1). Each text is mean-pooled over its unmasked positions, then L2-normalised; a
  // text without tokens gives zeros. A failed batch fails the whole call.
  Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts, std::size_t batch_size) const;
  Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts, std::size_t batch_size) const;

  OnnxEmbedder(OnnxEmbedder&&) noexcept;
  OnnxEmbedder& operator=(OnnxEmbedder&&) noexcept;
  ~OnnxEmbedder();

 private:
  struct Plan;
  OnnxEmbedder(Tokenizer tokenizer, std::shared_ptr<const Plan> plan);
  Result<void> embed_batch(std::span<const std::string_view> texts, std::vector<std::vector<float>>& out) const;

  Tokenizer tokenizer_;
  std::shared_ptr<const Plan> plan_;  // the session and the names of its inputs 0 and 1 and output 0
};

}  // namespace larkspindle::embeddings
