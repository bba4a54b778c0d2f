// Which entities get vectors during indexing. It sits with the configuration, below the pipeline
// that applies it and the embeddings that it names, so both can read it.
#pragma once

#include <cstdint>

namespace larkspindle::config {

enum class EmbeddingSelection : std::uint8_t { all, standard, significant };

// LARKSPINDLE_EMBEDDING_SELECTION ("all", "standard" or "significant", Unicode white space at both
// ends and ASCII case ignored), else `fallback`; an unknown or non-UTF-8 value gives `fallback`.
EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback);

}  // namespace larkspindle::config
