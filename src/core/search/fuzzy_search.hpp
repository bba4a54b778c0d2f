// The fuzzy name search: every entity's name scored against a query by a ladder of match kinds
// (equal, equal ignoring case, prefix, substring) above a character-set similarity, the good
// enough kept, best first.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/name_search.hpp"
#include "core/error.hpp"

namespace larkspindle::search {

// 0.0 when either text is empty; 1.0 for equal bytes; after Unicode lower-casing both, 0.95 for
// equal texts, 0.85 when the name starts with the query and 0.65 when it contains it; else
// 0.5 × the Jaccard index of the two sets of distinct characters.
double compute_fuzzy_score(std::string_view query, std::string_view name);

struct FuzzyMatch {
  db::EntityLabel entity;
  double score = 0;  // compute_fuzzy_score(query, name), at least kFuzzyThreshold
};

// The lowest score fuzzy_search keeps.
inline constexpr double kFuzzyThreshold = 0.3;
// How many entities fuzzy_search scores: the first of the table, in table order.
inline constexpr std::uint64_t kFuzzyCandidates = 20000;

// The `limit` best of the kFuzzyCandidates entities whose score reaches kFuzzyThreshold, best
// first; equal scores in table order. Fails only when the candidates cannot be read.
Result<std::vector<FuzzyMatch>> fuzzy_search(const db::ConnectionPool& pool, std::string_view query,
                                             std::uint64_t limit);

}  // namespace larkspindle::search
