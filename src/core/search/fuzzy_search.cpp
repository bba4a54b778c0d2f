#include "core/search/fuzzy_search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/search/ranking.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::search {

namespace {

// Short ASCII names are lower-cased into a buffer: the score runs once per candidate of a search,
// so the common case must not allocate.
constexpr std::size_t kNameBuffer = 128;

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view ascii_lower(std::string_view text, std::array<char, kNameBuffer>& buffer) {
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

double shared_characters(const CharSet& a, const CharSet& b) {
  std::size_t common = std::popcount(a.low & b.low) + std::popcount(a.high & b.high);
  for (const std::uint32_t c : a.others) common += std::ranges::binary_search(b.others, c) ? 1 : 0;
  const std::size_t either = a.size() + b.size() - common;
  if (either == 0) return 0.0;
  return kSharedCharactersWeight * static_cast<double>(common) / static_cast<double>(either);
}

// A query lowered and its characters, made once for every name it is scored against.
class Scorer {
 public:
  explicit Scorer(std::string_view query) : query_(query), lowered_(utils::to_lower_unicode(query)), chars_(lowered_) {}

  double operator()(std::string_view name) const {
    if (query_.empty() || name.empty()) return 0.0;
    if (query_ == name) return kFuzzyLadder.equal;
    if (name.size() <= kNameBuffer && is_ascii(name)) {
      std::array<char, kNameBuffer> buffer;
      return score_lowered(ascii_lower(name, buffer));
    }
    return score_lowered(utils::to_lower_unicode(name));
  }

 private:
  double score_lowered(std::string_view name) const {
    if (lowered_ == name) return kFuzzyLadder.case_folded;
    if (name.starts_with(lowered_)) return kFuzzyLadder.prefix;
    if (name.find(lowered_) != std::string_view::npos) return kFuzzyLadder.contains;
    return shared_characters(chars_, CharSet(name));
  }

  std::string_view query_;
  std::string lowered_;
  CharSet chars_;
};

}  // namespace

double compute_fuzzy_score(std::string_view query, std::string_view name) { return Scorer(query)(name); }

std::vector<RankedName> rank_by_resemblance(std::string_view query, std::span<const db::NameToRank> candidates) {
  std::vector<RankedName> kept;
  const Scorer score_of(query);
  for (const auto& [rowid, name] : candidates) {
    const double score = score_of(name);
    if (score >= kFuzzyThreshold) kept.push_back({rowid, score});
  }
  // Equal scores in table order, as the read's order is not.
  std::ranges::sort(kept, [](const RankedName& a, const RankedName& b) {
    return a.score != b.score ? a.score > b.score : a.rowid < b.rowid;
  });
  return kept;
}

}  // namespace larkspindle::search
