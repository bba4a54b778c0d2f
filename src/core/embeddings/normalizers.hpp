// The normalizers of a tokenizer.json definition: each rewrites a whole text before it is split.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/embeddings/tokenizer_text.hpp"

namespace larkspindle::embeddings {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual std::string normalize(std::string text) const = 0;
};

// A pattern object of a definition: {"String": "..."} (literal) or {"Regex": "..."}.
text::Built<text::Pattern> make_pattern(const nlohmann::json& pattern);

// The normalizer a definition's "normalizer" object describes; null JSON gives a null pointer.
text::Built<std::unique_ptr<Normalizer>> make_normalizer(const nlohmann::json& definition);

}  // namespace larkspindle::embeddings
