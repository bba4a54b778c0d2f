#include "core/context_graph/fusion.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>

namespace larkspindle::context_graph {

double score_from_distance(float distance) {
  const double score = 1.0 - static_cast<double>(distance);
  return std::isnan(score) ? score : std::clamp(score, 0.0, 1.0);
}

void sort_by_score(std::vector<ContextSearchResult>& hits) {
  // A bottom-up merge sort of our own: std::stable_sort requires a strict weak order, which "NaN is
  // equal to everything" is not. A right-hand hit goes first only when its score is strictly higher.
  std::vector<ContextSearchResult> merged;
  merged.reserve(hits.size());
  for (std::size_t width = 1; width < hits.size(); width *= 2) {
    for (std::size_t low = 0; low < hits.size(); low += 2 * width) {
      const std::size_t middle = std::min(low + width, hits.size());
      const std::size_t high = std::min(low + 2 * width, hits.size());
      std::size_t left = low;
      std::size_t right = middle;
      while (left < middle && right < high) {
        merged.push_back(std::move(hits[right].score > hits[left].score ? hits[right++] : hits[left++]));
      }
      for (; left < middle; ++left) merged.push_back(std::move(hits[left]));
      for (; right < high; ++right) merged.push_back(std::move(hits[right]));
    }
    hits.swap(merged);
    merged.clear();
  }
}

void keep_first_per_note(std::vector<ContextSearchResult>& hits) {
  std::unordered_set<std::int64_t> seen;
  std::erase_if(hits, [&](const ContextSearchResult& hit) { return hit.note.id && !seen.insert(*hit.note.id).second; });
}

std::vector<ContextSearchResult> fuse_rankings(std::vector<ContextSearchResult> semantic,
                                               std::vector<ContextSearchResult> keyword, std::uint64_t limit) {
  std::vector<ContextSearchResult> fused;                    // one hit per note, in first appearance
  std::map<std::optional<std::int64_t>, std::size_t> where;  // note id -> index in `fused`
  for (auto* ranking : {&semantic, &keyword}) {
    for (std::size_t position = 0; position < ranking->size(); ++position) {
      auto& hit = (*ranking)[position];
      const double contribution = 1.0 / (static_cast<double>(position) + kRankConstant + 1.0);
      const auto [at, added] = where.try_emplace(hit.note.id, fused.size());
      if (added) {
        hit.score = contribution;
        fused.push_back(std::move(hit));
      } else {
        hit.score = fused[at->second].score + contribution;
        fused[at->second] = std::move(hit);
      }
    }
  }
  sort_by_score(fused);
  if (fused.size() > limit) fused.resize(limit);
  return fused;
}

}  // namespace larkspindle::context_graph
