// How note hits are scored and ordered by the semantic and hybrid searches: scores from vector
// distances, a stable order by score that tolerates NaN, one hit per note, and reciprocal-rank
// fusion of two rankings.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context_graph/models.hpp"

namespace larkspindle::context_graph {

// 1 - distance in 64 bits, clamped to 0..1; NaN stays NaN.
double score_from_distance(float distance);

// Highest score first; hits of equal score keep their order, and a NaN score counts as equal to
// every score (so a NaN never moves a hit past its neighbours).
void sort_by_score(std::vector<ContextSearchResult>& hits);

// Keeps the first hit of each note id, in order; hits of unstored notes (no id) all stay.
void keep_first_per_note(std::vector<ContextSearchResult>& hits);

// Reciprocal-rank fusion (search/rank_fusion.hpp): each list adds rank_contribution(p) to the fused
// score of the note of its hit at position p. A note keeps its last hit, so one found by both lists is
// represented by its keyword hit; every kept hit takes its note's fused score. Highest first, equal
// scores in order of first appearance, at most `limit`.
std::vector<ContextSearchResult> fuse_rankings(std::vector<ContextSearchResult> semantic,
                                               std::vector<ContextSearchResult> keyword, std::uint64_t limit);

}  // namespace larkspindle::context_graph
