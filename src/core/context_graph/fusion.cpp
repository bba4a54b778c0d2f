/*
 * Gives note hits their scores and their order. A score comes either from a vector distance or,
 * when two rankings are fused, from the positions of the hits, and then replaces the score each
 * hit arrived with.
 */
#include "core/context_graph/fusion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <unordered_set>

#include "core/search/rank_fusion.hpp"

namespace larkspindle::context_graph {

double score_from_distance(float distance) {
  const double score = 1.0 - static_cast<double>(distance);
  // NaN bypasses the clamp; a distance of 1.25 gives -0.25, which becomes 0.
  return std::isnan(score) ? score : std::clamp(score, 0.0, 1.0);
}

void sort_by_score(std::vector<ContextSearchResult>& hits) {
  // A bottom-up merge sort of our own: std::stable_sort requires a strict weak order, which "NaN is
  // equal to everything" is not. A right-hand hit goes first only when its score is strictly higher.
  std::vector<ContextSearchResult> merged;
  merged.reserve(hits.size());
  // Each pass merges neighbouring sorted runs of `width` hits; five hits take passes of width 1, 2
  // and 4.
  for (std::size_t width = 1; width < hits.size(); width *= 2) {
    for (std::size_t low = 0; low < hits.size(); low += 2 * width) {
      // Both bounds stop at the end of the list, so a last run without a partner is moved over
      // unchanged.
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
  // insert() reports false for an id already seen, which removes the later hit.
  std::erase_if(hits, [&](const ContextSearchResult& hit) { return hit.note.id && !seen.insert(*hit.note.id).second; });
}

std::vector<ContextSearchResult> fuse_rankings(std::vector<ContextSearchResult> semantic,
                                               std::vector<ContextSearchResult> keyword, std::uint64_t limit) {
  // The order matters: the last copy is kept, so keyword must come second.
  std::array rankings{std::move(semantic), std::move(keyword)};
  auto fused = search::fuse_by_rank(
      std::span(rankings), [](const ContextSearchResult& hit) { return hit.note.id; }, search::KeepCopy::last);
  if (fused.size() > limit) fused.resize(limit);
  std::vector<ContextSearchResult> hits;
  hits.reserve(fused.size());
  for (auto& [hit, score] : fused) {
    hit.score = score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace larkspindle::context_graph
