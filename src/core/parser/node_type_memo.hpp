// A function of a node's type, worked out once per type for one walk over a tree. The walks test
// every node's type against the language's lists of types; a tree has a few dozen types among its
// hundreds of nodes. The grammar's type names are static text, so the address stands for the name.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <unordered_map>

namespace larkspindle::parser {

template <typename Value>
class NodeTypeMemo {
 public:
  // compute(type) the first time this type is met, the remembered value after.
  template <typename Compute>
  const Value& of(TSNode node, Compute&& compute) {
    const char* type = ts_node_type(node);
    const auto found = known_.find(type);
    if (found != known_.end()) return found->second;
    return known_.emplace(type, compute(std::string_view(type))).first->second;
  }

 private:
  std::unordered_map<const char*, Value> known_;
};

}  // namespace larkspindle::parser
