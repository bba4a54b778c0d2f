#include "core/search/fuzzy_search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/database/reads.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::search {

namespace {

// Short ASCII texts are lower-cased into these buffers: the score runs once per candidate of a
// search, so the common case must not allocate.
constexpr std::size_t kQueryBuffer = 64;
constexpr std::size_t kNameBuffer = 128;

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <std::size_t N>
std::string_view ascii_lower(std::string_view text, std::array<char, N>& buffer) {
  std::ranges::transform(text, buffer.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return {buffer.data(), text.size()};
}

// The distinct characters of a text: a bit per ASCII character, and the other characters (their
// UTF-8 bytes packed into one integer, which keeps distinct characters distinct) sorted.
struct CharSet {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::vector<std::uint32_t> others;

  explicit CharSet(std::string_view text) {
    const auto add = [&](std::size_t offset, std::size_t length) {
      const auto first = static_cast<unsigned char>(text[offset]);
      if (length == 1 && first < 0x80) {
        (first < 64 ? low : high) |= std::uint64_t{1} << (first % 64);
        return;
      }
      std::uint32_t packed = 0;
      for (std::size_t i = 0; i < length; ++i) packed = (packed << 8) | static_cast<unsigned char>(text[offset + i]);
      others.push_back(packed);
    };
    utils::scan_utf8(text, add, add);
    std::ranges::sort(others);
    others.erase(std::ranges::unique(others).begin(), others.end());
  }

  std::size_t size() const { return std::popcount(low) + std::popcount(high) + others.size(); }
};

double jaccard_half(std::string_view q, std::string_view n) {
  const CharSet a(q);
  const CharSet b(n);
  std::size_t common = std::popcount(a.low & b.low) + std::popcount(a.high & b.high);
  for (const std::uint32_t c : a.others) common += std::ranges::binary_search(b.others, c) ? 1 : 0;
  const std::size_t either = a.size() + b.size() - common;
  if (either == 0) return 0.0;
  return 0.5 * static_cast<double>(common) / static_cast<double>(either);
}

double score_lowered(std::string_view q, std::string_view n) {
  if (q == n) return 0.95;
  if (n.starts_with(q)) return 0.85;
  if (n.find(q) != std::string_view::npos) return 0.65;
  return jaccard_half(q, n);
}

}  // namespace

double compute_fuzzy_score(std::string_view query, std::string_view name) {
  if (query.empty() || name.empty()) return 0.0;
  if (query == name) return 1.0;
  if (query.size() <= kQueryBuffer && name.size() <= kNameBuffer && is_ascii(query) && is_ascii(name)) {
    std::array<char, kQueryBuffer> query_buffer;
    std::array<char, kNameBuffer> name_buffer;
    return score_lowered(ascii_lower(query, query_buffer), ascii_lower(name, name_buffer));
  }
  return score_lowered(utils::to_lower_unicode(query), utils::to_lower_unicode(name));
}

Result<std::vector<FuzzyMatch>> fuzzy_search(const db::ConnectionPool& pool, std::string_view query,
                                             std::uint64_t limit) {
  // Read as labels: decoding every candidate's stored data was nearly all of a search.
  auto candidates = LS_TRY(db::get_entity_labels(pool, kFuzzyCandidates));
  // The scores are sorted with the candidates' positions, so that only the entities kept move.
  struct Scored {
    std::size_t index;
    double score;
  };
  std::vector<Scored> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double score = compute_fuzzy_score(query, candidates[i].name);
    if (score >= kFuzzyThreshold) kept.push_back({i, score});
  }
  std::ranges::stable_sort(kept, [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (kept.size() > limit) kept.resize(limit);
  std::vector<FuzzyMatch> matches;
  matches.reserve(kept.size());
  for (const auto [index, score] : kept) matches.push_back({std::move(candidates[index]), score});
  return matches;
}

}  // namespace larkspindle::search
