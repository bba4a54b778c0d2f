// Small read-only helpers over tree-sitter nodes shared by the import and relationship walks.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <optional>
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

// Whether a node type is an identifier's: identifier, type_identifier, field_identifier,
// variable_identifier or property_identifier.
bool is_identifier_type(std::string_view type);

// The names a macro in capitals is called with where a C function declarator's name goes, when it
// stands for the declaration it makes: `TEST_F(UnixSocketTest, PeerPid) {` and `TEST_BEGIN(test_a)
// {` define the test (named as the test runner names it, `UnixSocketTest.PeerPid`; a name a macro
// call makes keeps the call's text, `Suite.SIMD_SUFFIX(Name)`), `ACTION_P(Plus, n) {` gmock's
// action (named by its first argument), `BENCHMARK_F(Fixture, Run)(benchmark::State& st) {` the
// benchmark; `typedef int GIT_CALLBACK(git_status_cb)(...)`, `PRIV(find_bracket)(...)` and
// `PRIV(OP_lengths)[]` wrap the name itself. The grammar reads the call as a function declarator
// whose parameters are bare type names or such calls; only where nothing else gives the
// declaration its name (no type before it, or more declarator around it) is it the macro's:
// `void F(State) {}` is a function F.
std::optional<std::string> c_macro_wrapped_name(TSNode declarator, std::string_view source);

// Removes every leading and trailing `c`.
std::string_view trim_char(std::string_view text, char c);

// Leading and trailing white space removed.
std::string_view trim_space(std::string_view text);

// The part after the last `sep`, or the whole text when `sep` does not occur.
std::string_view last_segment(std::string_view text, std::string_view sep);

}  // namespace larkspindle::parser::relations
