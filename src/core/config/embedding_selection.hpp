// Which entities get vectors during indexing. It sits with the configuration, below the pipeline
// that applies it and the embeddings that it names, so both can read it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace larkspindle::config {

enum class EmbeddingSelection : std::uint8_t { all, standard, significant };

// The 17 entity type tags "standard" admits; the other nine never get vectors from it.
inline constexpr std::array<std::string_view, 17> kStandardEntityTypes = {
    "function",   "class", "table", "struct",    "enum",     "interface", "trait",     "module", "namespace",
    "type_alias", "union", "macro", "component", "contract", "protocol",  "extension", "section"};

// "all", "standard" or "significant", as logs name it.
std::string_view selection_name(EmbeddingSelection selection);

// Whether an entity of type tag `type` gets a vector: its name must not be blank (Unicode white
// space); "standard" also wants one of kStandardEntityTypes, and "significant" besides a body of
// at least 96 bytes once trimmed.
bool selection_admits(EmbeddingSelection selection, std::string_view type, std::string_view name,
                      std::string_view body);

// LARKSPINDLE_EMBEDDING_SELECTION ("all", "standard" or "significant", Unicode white space at both
// ends and ASCII case ignored), else `fallback`; an unknown or non-UTF-8 value gives `fallback`.
EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback);

}  // namespace larkspindle::config
