/*
 * Makes one pass over the edges, leaving model::reverse_edge to decide which have a reverse.
 */
#include "core/parser/relations/reverse.hpp"

namespace larkspindle::parser {

std::vector<model::Relationship> generate_reverse_relationships(const std::vector<model::Relationship>& relationships) {
  const model::DateTime now = model::DateTime::now();
  std::vector<model::Relationship> out;
  // A skipped edge leaves no gap, so positions in out and relationships may differ.
  for (const model::Relationship& edge : relationships)
    if (auto reverse = model::reverse_edge(edge, now)) out.push_back(std::move(*reverse));
  return out;
}

}  // namespace larkspindle::parser
