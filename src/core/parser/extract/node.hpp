// Reading a tree-sitter node: its type, fields, children, texts and location.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/entity.hpp"

namespace larkspindle::parser {

// Bodies are cut to this many bytes before they are copied, then marked.
inline constexpr std::size_t kBodyCapBytes = 1'048'576;
inline constexpr std::string_view kBodyTruncationMarker = "\n... (truncated)";

inline std::string_view node_type(TSNode node) { return ts_node_type(node); }

// The child in field `field`, or none.
std::optional<TSNode> field_child(TSNode node, std::string_view field);

// The parent, or none at the root.
std::optional<TSNode> parent_node(TSNode node);

// The source between the node's start and end bytes; a range outside `source` gives the empty text
// and a warning.
std::string_view node_text(TSNode node, std::string_view source);

// The node's text, copied; above kBodyCapBytes cut at a character boundary and marked.
std::string extract_body_text(TSNode node, std::string_view source);

// `text` copied, capped and marked as a body is.
std::string capped_body(std::string_view text);

// 1-based lines (saturating), 0-based byte columns. A node whose end is the start of a line, just
// after a line feed of `source`, ends on the line before, at that line feed.
model::SourceLocation node_location(TSNode node, std::string_view source);

// Calls `f(child)` for every child, named and anonymous, in order, until `f` returns false.
// One cursor per call: ts_node_child is linear in the index.
template <typename F>
void for_each_child(TSNode node, F&& f) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      if (!f(ts_tree_cursor_current_node(&cursor))) break;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// Calls `f(child, field)` like for_each_child, `field` being the child's field name or empty.
template <typename F>
void for_each_child_with_field(TSNode node, F&& f) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      if (!f(ts_tree_cursor_current_node(&cursor), std::string_view(field ? field : ""))) break;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// The first direct child for which `pred(child)` holds.
template <typename P>
std::optional<TSNode> find_child(TSNode node, P&& pred) {
  std::optional<TSNode> found;
  for_each_child(node, [&](TSNode child) {
    if (!pred(child)) return true;
    found = child;
    return false;
  });
  return found;
}

// The first direct child of type `type`.
std::optional<TSNode> child_of_type(TSNode node, std::string_view type);

}  // namespace larkspindle::parser
