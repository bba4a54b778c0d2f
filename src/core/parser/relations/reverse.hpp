// Reverse edges, so that an edge can be followed from either end with the same lookup.
#pragma once

#include <vector>

#include "core/model/relationship.hpp"

namespace larkspindle::parser {

// Only the reverse edges (called_by for calls, inherited_by, implemented_by, used_by,
// referenced_by, overridden_by), in the order of the edges they reverse, all stamped with one
// time; other kinds, reverses included, give none. The input is not changed.
std::vector<model::Relationship> generate_reverse_relationships(const std::vector<model::Relationship>& relationships);

}  // namespace larkspindle::parser
