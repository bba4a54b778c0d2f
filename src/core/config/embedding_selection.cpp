#include "core/config/embedding_selection.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utils/utf8.hpp"

namespace larkspindle::config {

namespace {

// `text` (valid UTF-8) without White_Space characters at either end.
std::string_view trim_unicode_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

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
  if (trim_unicode_space(name).empty()) return false;
  if (selection == EmbeddingSelection::all) return true;
  if (std::find(kStandardEntityTypes.begin(), kStandardEntityTypes.end(), type) == kStandardEntityTypes.end())
    return false;
  return selection == EmbeddingSelection::standard || trim_unicode_space(body).size() >= kSignificantBodyBytes;
}

EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback) {
  const char* raw = std::getenv("LARKSPINDLE_EMBEDDING_SELECTION");
  if (!raw || !utils::is_valid_utf8(raw)) return fallback;
  std::string lower(trim_unicode_space(raw));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "all") return EmbeddingSelection::all;
  if (lower == "standard") return EmbeddingSelection::standard;
  if (lower == "significant") return EmbeddingSelection::significant;
  return fallback;
}

}  // namespace larkspindle::config
