// The name score of fuzzy_search: a ladder of match kinds (equal, equal ignoring case, prefix,
// substring) above a character-set similarity.
#pragma once

#include <string_view>

namespace larkspindle::mcp {

// 0.0 when either text is empty; 1.0 for equal bytes; after Unicode lower-casing both, 0.95 for
// equal texts, 0.85 when the name starts with the query and 0.65 when it contains it; else
// 0.5 × the Jaccard index of the two sets of distinct characters.
double compute_fuzzy_score(std::string_view query, std::string_view name);

}  // namespace larkspindle::mcp
