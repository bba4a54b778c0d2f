// Small read-only helpers over tree-sitter nodes shared by the import and relationship walks.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace larkspindle::parser::relations {

inline std::string_view node_type(TSNode node) { return ts_node_type(node); }

// The source between the node's start and end bytes; empty when that range lies outside `source`.
std::string_view node_text(TSNode node, std::string_view source);

// The child labelled `field`, or a null node.
TSNode field_child(TSNode node, std::string_view field);

// Direct children in source order, named and anonymous.
std::vector<TSNode> children(TSNode node);

// What a pre-order visit does after a node.
enum class Step { into, over, stop };  // into its children; on to its next sibling; end the walk

// Visits `root` and its descendants in pre-order, as a recursion over children() would, with one
// cursor instead of a child list per node. `visit(node)` or `visit(node, depth)` gives the next
// Step; the root has depth `depth`, and nodes deeper than `max_depth` are left out with their
// subtrees.
template <typename Visit>
void visit_preorder(TSNode root, std::size_t depth, std::size_t max_depth, Visit&& visit) {
  if (depth > max_depth) return;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::size_t at = depth;
  for (bool walking = true; walking;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    Step step;
    if constexpr (std::is_invocable_v<Visit&, TSNode, std::size_t>)
      step = visit(node, at);
    else
      step = visit(node);
    if (step == Step::stop) break;
    if (step == Step::into && at < max_depth && ts_tree_cursor_goto_first_child(&cursor)) {
      ++at;
      continue;
    }
    for (;;) {
      if (at == depth) {
        walking = false;
        break;
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      ts_tree_cursor_goto_parent(&cursor);
      --at;
    }
  }
  ts_tree_cursor_delete(&cursor);
}

// Removes every leading and trailing `c`.
std::string_view trim_char(std::string_view text, char c);

// Leading and trailing white space removed.
std::string_view trim_space(std::string_view text);

// The part after the last `sep`, or the whole text when `sep` does not occur.
std::string_view last_segment(std::string_view text, std::string_view sep);

}  // namespace larkspindle::parser::relations
