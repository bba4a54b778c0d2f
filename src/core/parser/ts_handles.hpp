// Owning handles for tree-sitter's C objects.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>

namespace larkspindle::parser {

struct TsParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TsTreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

// One parser per parse: never shared between threads.
using TsParserPtr = std::unique_ptr<TSParser, TsParserDeleter>;
using TsTreePtr = std::unique_ptr<TSTree, TsTreeDeleter>;

}  // namespace larkspindle::parser

namespace larkspindle::parser {

// Visits `root` and every node below it in pre-order with a cursor (no recursion, so any nesting
// depth is safe); never leaves `root`'s subtree.
template <class Visit>
void for_each_node(TSNode root, Visit visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::uint32_t depth = 0;
  for (;;) {
    visit(ts_tree_cursor_current_node(&cursor));
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&cursor)) {
      ts_tree_cursor_goto_parent(&cursor);
      --depth;
    }
    if (depth == 0) break;
  }
  ts_tree_cursor_delete(&cursor);
}

}  // namespace larkspindle::parser
