// The constants of the searches' rankings, in one place: the two name-score ladders of the name
// lookups, the full-text weights, the candidates of a hybrid retrieval and the rank constant of
// reciprocal-rank fusion. Prose elsewhere points here instead of restating them, and the tests'
// oracles are handed them.
#pragma once

#include <cstddef>

#include "core/database/schema.hpp"

namespace larkspindle::search {

// A ladder of name scores: what a name equal to the query scores, and where each weaker kind of
// match starts. A score that reaches a step is of that step's match type (match_type_of).
struct NameLadder {
  double equal;        // byte for byte: "exact"
  double case_folded;  // equal after Unicode lower-casing both: "exact"
  double prefix;       // the lower-cased name starts with the lower-cased query: "prefix"
  double contains;     // it contains it: "contains"; a score below this step is "fuzzy"
};

// compute_match_score. A prefix scores prefix + kPrefixSpan × r and a contained query contains +
// kContainsSpan × r, where r = query bytes / name bytes; a name that matches in none of the
// ladder's ways scores kNoMatchScore.
inline constexpr NameLadder kMatchLadder{.equal = 1.0, .case_folded = 0.95, .prefix = 0.8, .contains = 0.5};
inline constexpr double kPrefixSpan = 0.1;
inline constexpr double kContainsSpan = 0.2;
inline constexpr double kNoMatchScore = 0.3;

// compute_fuzzy_score. Every step is one score; below them a name scores kSharedCharactersWeight ×
// the Jaccard index of the two lower-cased texts' sets of distinct characters.
inline constexpr NameLadder kFuzzyLadder{.equal = 1.0, .case_folded = 0.95, .prefix = 0.85, .contains = 0.65};
inline constexpr double kSharedCharactersWeight = 0.5;
// The lowest fuzzy score a lookup keeps.
inline constexpr double kFuzzyThreshold = 0.3;

// A match of a weaker kind scores below the step above it (for r below 1, as a shorter query
// has), so a score's match type is the kind of match that gave it.
static_assert(kMatchLadder.prefix + kPrefixSpan <= kMatchLadder.case_folded);
static_assert(kMatchLadder.contains + kContainsSpan <= kMatchLadder.prefix);
static_assert(kNoMatchScore < kMatchLadder.contains);
static_assert(kSharedCharactersWeight < kFuzzyLadder.contains);

// The full-text side of a retrieval (db::fts_search_text): the matches of the query's terms, best
// first by FTS5's bm25 score under these column weights: how much a term found in the name, in the
// name's word tokens and in the body counts.
inline constexpr db::schema::FullTextWeights kFullTextWeights{.name = 1.0, .name_tokens = 1.0, .body = 1.0};

// The candidates a hybrid retrieval asks of each side (candidate_pool_size): kCandidatesPerResult
// for each result asked, and at least kMinCandidates.
inline constexpr std::size_t kCandidatesPerResult = 3;
inline constexpr std::size_t kMinCandidates = 20;

// The rank constant k of reciprocal-rank fusion (rank_fusion.hpp): the item at position p (from 0)
// of a ranked list adds 1 / (p + k + 1) to its fused score.
inline constexpr double kRankConstant = 60.0;

}  // namespace larkspindle::search
