// The models of a tokenizer.json definition: each turns one pre-token into vocabulary ids.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "core/embeddings/tokenizer_text.hpp"

namespace larkspindle::embeddings {

class TokenModel {
 public:
  virtual ~TokenModel() = default;
  // Appends the ids of one pre-token.
  virtual void encode(std::string_view word, std::vector<std::uint32_t>& ids) const = 0;
};

text::Built<std::unique_ptr<TokenModel>> make_token_model(const nlohmann::json& definition);

}  // namespace larkspindle::embeddings
