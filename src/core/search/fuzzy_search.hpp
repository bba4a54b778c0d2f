// The fuzzy name score: a name scored against a query by the fuzzy ladder of match kinds (equal,
// equal ignoring case, prefix, substring) above a character-set similarity, and the ranking of a
// resembling name lookup by it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/database/name_search.hpp"

namespace larkspindle::search {

// 0.0 when either text is empty; kFuzzyLadder.equal for equal bytes; after Unicode lower-casing
// both, its case_folded, prefix and contains steps; else the character-set similarity (see
// ranking.hpp).
double compute_fuzzy_score(std::string_view query, std::string_view name);

// How many entities a resembling lookup scores: the first of the table that pass its filters, in
// table order.
inline constexpr std::uint64_t kFuzzyCandidates = 20000;

struct RankedName {
  std::int64_t rowid = 0;
  double score = 0;  // compute_fuzzy_score(query, name), at least kFuzzyThreshold
};

// The candidates whose score against `query` reaches kFuzzyThreshold, best first; equal scores in
// table (rowid) order.
std::vector<RankedName> rank_by_resemblance(std::string_view query, std::span<const db::NameToRank> candidates);

}  // namespace larkspindle::search
