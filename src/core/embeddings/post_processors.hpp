// The post-processors of a tokenizer.json definition: they add the special tokens around the ids
// of one encoded text.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "core/embeddings/tokenizer_text.hpp"

namespace larkspindle::embeddings {

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  // How many ids `process` adds to one text; truncation leaves room for them.
  virtual std::size_t added_count() const = 0;
  virtual std::vector<std::uint32_t> process(std::vector<std::uint32_t> ids) const = 0;
};

text::Built<std::unique_ptr<PostProcessor>> make_post_processor(const nlohmann::json& definition);

}  // namespace larkspindle::embeddings
