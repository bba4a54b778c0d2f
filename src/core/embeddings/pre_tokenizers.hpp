// The pre-tokenizers of a tokenizer.json definition: each turns a list of pieces into a list of
// finer pieces, which the model then encodes one by one.
#pragma once

#include <array>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/embeddings/tokenizer_text.hpp"

namespace larkspindle::embeddings {

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // `section` is the index of the text's section between added tokens (0 for the first).
  virtual std::vector<std::string> pre_tokenize(std::vector<std::string> pieces, std::size_t section) const = 0;
};

text::Built<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const nlohmann::json& definition);

// The byte-level alphabet: the printable character that stands for each byte.
const std::array<std::string, 256>& byte_level_alphabet();

}  // namespace larkspindle::embeddings
