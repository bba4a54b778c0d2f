// Small read-only helpers over tree-sitter nodes shared by the import and relationship walks.
#pragma once

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::parser::relations {

inline std::string_view node_type(TSNode node) { return ts_node_type(node); }

// The source between the node's start and end bytes; empty when that range lies outside `source`.
std::string_view node_text(TSNode node, std::string_view source);

// The child labelled `field`, or a null node.
TSNode field_child(TSNode node, std::string_view field);

// Direct children in source order, named and anonymous.
std::vector<TSNode> children(TSNode node);

// Removes every leading and trailing `c`.
std::string_view trim_char(std::string_view text, char c);

// Leading and trailing white space removed.
std::string_view trim_space(std::string_view text);

// The part after the last `sep`, or the whole text when `sep` does not occur.
std::string_view last_segment(std::string_view text, std::string_view sep);

}  // namespace larkspindle::parser::relations
