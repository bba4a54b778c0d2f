// Reciprocal-rank fusion, the one ranking rule of the hybrid searches (entities in retriever.cpp,
// notes in context_graph/fusion.cpp): the item at each position of a ranked list adds
// rank_contribution(position) to its fused score, and the fused list is ordered by that score.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/search/ranking.hpp"

namespace larkspindle::search {

// What the item at `position` (0 first) of a ranked list adds to its fused score: 1 / (p + k + 1),
// k being kRankConstant.
inline double rank_contribution(std::size_t position) {
  return 1.0 / ((static_cast<double>(position) + kRankConstant) + 1.0);
}

// Which copy of an item found more than once (in one list or in several) stands for it. The two
// users differ on purpose: entities keep the first copy of keyword-first lists, notes the last
// copy of semantic-first lists; either way a hit of both lists is shown by its keyword copy.
enum class KeepCopy { first, last };

template <class T>
struct Fused {
  T item;
  double score = 0;
};

// One entry per distinct `key_of(item)`, with the sum of its contributions over all `rankings`
// (whose items are moved out). Highest score first; equal scores keep the order in which their
// keys first appeared, list by list.
template <class T, std::size_t N, class KeyOf>
std::vector<Fused<T>> fuse_by_rank(std::span<std::vector<T>, N> rankings, KeyOf key_of, KeepCopy keep) {
  std::vector<Fused<T>> fused;
  std::unordered_map<std::decay_t<decltype(key_of(std::declval<const T&>()))>, std::size_t> index_of;
  for (auto& ranking : rankings) {
    for (std::size_t position = 0; position < ranking.size(); ++position) {
      auto& item = ranking[position];
      const auto [at, added] = index_of.try_emplace(key_of(item), fused.size());
      if (added) {
        fused.push_back({std::move(item), rank_contribution(position)});
        continue;
      }
      Fused<T>& entry = fused[at->second];
      entry.score += rank_contribution(position);
      if (keep == KeepCopy::last) entry.item = std::move(item);
    }
  }
  std::stable_sort(fused.begin(), fused.end(), [](const Fused<T>& a, const Fused<T>& b) { return a.score > b.score; });
  return fused;
}

}  // namespace larkspindle::search
