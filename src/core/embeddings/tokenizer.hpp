// A tokenizer built from a tokenizer.json definition: added tokens, normalizer, pre-tokenizer,
// model (WordPiece or BPE) and post-processor, plus the definition's padding and a truncation
// limit. A component the reader does not know fails the load by name; nothing is guessed.
//
// Encoding a text: the added tokens that are not normalized are found in the raw text first; each
// section between them is normalized, searched for the normalized added tokens, pre-tokenized and
// encoded by the model; the content ids are cut at the end to the limit less the special tokens
// the post-processor adds, which it then adds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace larkspindle::embeddings {

class Normalizer;
class PreTokenizer;
class TokenModel;
class PostProcessor;

// One encoded text: token ids and attention mask, of equal length.
struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> attention_mask;  // 1 for a token, 0 for padding
};

class Tokenizer {
 public:
  // Errors are Embedding errors "failed to load tokenizer.json: {why}".
  static Result<Tokenizer> from_json(std::string_view definition);
  static Result<Tokenizer> from_file(const std::filesystem::path& path);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // At most `max_tokens` ids per text, the special tokens included; nullopt for no limit.
  void set_truncation(std::optional<std::size_t> max_tokens) { max_tokens_ = max_tokens; }

  // Encodes each text with its special tokens, then pads the batch when the definition asks for
  // padding. Fails ("tokenization failed: {why}") for text that is not valid UTF-8.
  Result<std::vector<Encoding>> encode_batch(std::span<const std::string_view> texts) const;

 private:
  struct Parts;
  explicit Tokenizer(std::unique_ptr<const Parts> parts);
  std::vector<std::uint32_t> encode_content(std::string_view text) const;
  void pad(std::vector<Encoding>& batch) const;

  std::unique_ptr<const Parts> parts_;
  std::optional<std::size_t> max_tokens_;
};

}  // namespace larkspindle::embeddings
