// A function of a node's type, worked out once per type for one walk over a tree. The walks test
// every node's type against the language's lists of types; a tree has a few dozen types among its
// hundreds of nodes. Kept by the node's symbol, a small number of the tree's language: symbols
// sharing a name are worked out apart, to the same value.
#pragma once

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace larkspindle::parser {

template <typename Value>
class NodeTypeMemo {
 public:
  // compute(type) the first time this type is met, the remembered value after; the reference
  // holds until the next call. All nodes are of one tree.
  template <typename Compute>
  const Value& of(TSNode node, Compute&& compute) {
    // ERROR's symbol is the largest of all: one past it, it takes the first slot.
    const auto slot = static_cast<TSSymbol>(ts_node_symbol(node) + 1);
    if (slot >= known_.size())
      known_.resize(std::max<std::size_t>(slot, ts_language_symbol_count(ts_node_language(node))) + 1);
    std::optional<Value>& known = known_[slot];
    if (!known) known.emplace(compute(std::string_view(ts_node_type(node))));
    return *known;
  }

 private:
  std::vector<std::optional<Value>> known_;  // by symbol, one past it
};

}  // namespace larkspindle::parser
