/*
 * Decides whether an entity is given a vector under one of three selection levels, and reads the
 * level from the environment with a caller's fallback. Each level narrows the one before it, and
 * the cheap tests run first, so the body is measured only for the strictest level.
 */
#include "core/config/embedding_selection.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::config {

namespace {

constexpr std::size_t kSignificantBodyBytes = 96;

}  // namespace

std::string_view selection_name(EmbeddingSelection selection) {
  switch (selection) {
    case EmbeddingSelection::all:
      return "all";
    case EmbeddingSelection::standard:
      return "standard";
    case EmbeddingSelection::significant:
      return "significant";
  }
  return "standard";
}

bool selection_admits(EmbeddingSelection selection, std::string_view type, std::string_view name,
                      std::string_view body) {
  if (utils::trim(name).empty()) return false;
  if (selection == EmbeddingSelection::all) return true;
  if (std::find(kStandardEntityTypes.begin(), kStandardEntityTypes.end(), type) == kStandardEntityTypes.end())
    return false;
  // Bytes are counted, not characters: under `significant`, a listed type with 95 bytes left after
  // trimming is refused and one with 96 is admitted.
  return selection == EmbeddingSelection::standard || utils::trim(body).size() >= kSignificantBodyBytes;
}

EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback) {
  const char* raw = std::getenv("LARKSPINDLE_EMBEDDING_SELECTION");
  if (!raw || !utils::is_valid_utf8(raw)) return fallback;
  std::string lower(utils::trim(raw));
  // The cast matters because std::tolower is undefined for negative values other than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "all") return EmbeddingSelection::all;
  if (lower == "standard") return EmbeddingSelection::standard;
  if (lower == "significant") return EmbeddingSelection::significant;
  return fallback;
}

}  // namespace larkspindle::config
