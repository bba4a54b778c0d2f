// The one-cursor pre-order walk against the recursion over child lists it stands for.
#include "core/parser/relations/syntax.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "relations_test_support.hpp"

namespace larkspindle::parser::relations {
namespace {

// Runs two walks over the same parsed Python tree and requires equal records of start byte and
// node type, in order. One is a plain recursion over child lists, serving as the reference; the
// other is visit_preorder, steered by the step its callback returns. Both take the same start
// depth, depth limit, node type to pass over and visit count to stop at.
struct Visited {
  std::vector<std::pair<std::uint32_t, std::string>> nodes;  // start byte and type, in visit order
  bool operator==(const Visited&) const = default;
};

// `over` names the node type whose children are left out; `stop_at` the count of visits after
// which the walk ends (0: never).
Visited by_recursion(TSNode root, std::size_t depth, std::size_t max_depth, std::string_view over,
                     std::size_t stop_at) {
  Visited out;
  bool stopped = false;
  std::function<void(TSNode, std::size_t)> go = [&](TSNode node, std::size_t at) {
    // The limit is inclusive, and a start already deeper than it records nothing. The flag is
    // needed because a return leaves one level only; callers up the stack would go on to the
    // siblings.
    if (stopped || at > max_depth) return;
    out.nodes.emplace_back(ts_node_start_byte(node), node_type(node));
    if (stop_at != 0 && out.nodes.size() == stop_at) {
      stopped = true;
      return;
    }
    if (node_type(node) == over) return;
    for (TSNode child : children(node)) go(child, at + 1);
  };
  go(root, depth);
  return out;
}

Visited by_cursor(TSNode root, std::size_t depth, std::size_t max_depth, std::string_view over, std::size_t stop_at) {
  Visited out;
  visit_preorder(root, depth, max_depth, [&](TSNode node) {
    out.nodes.emplace_back(ts_node_start_byte(node), node_type(node));
    // The node is recorded before either decision, so the stopping node and a passed-over node
    // both appear, as in the recursion.
    if (stop_at != 0 && out.nodes.size() == stop_at) return Step::stop;
    return node_type(node) == over ? Step::over : Step::into;
  });
  return out;
}

TEST(RelationsSyntaxTest, PreorderWalkVisitsWhatTheRecursionVisits) {
  constexpr std::string_view source =
      "import os\n"
      "class A(B):\n"
      "    def f(self, x):\n"
      "        if x:\n"
      "            return [g(y) for y in x]\n"
      "        return {'k': (1, 2)}\n"
      "def h():\n"
      "    pass\n";
  const TsTreePtr tree = testing::parse("python", source);
  ASSERT_TRUE(tree);
  const TSNode root = ts_tree_root_node(tree.get());
  // Named child 0 is the import, so 1 is class A, with function h as its later sibling.
  const TSNode first_class = ts_node_named_child(root, 1);
  struct Case {
    TSNode from;
    std::size_t depth, max_depth;
    std::string_view over;
    std::size_t stop_at;
  };
  for (const Case& c :
       {Case{root, 0, 128, "", 0}, Case{root, 0, 3, "", 0}, Case{root, 2, 4, "", 0}, Case{root, 5, 4, "", 0},
        Case{root, 0, 128, "function_definition", 0}, Case{root, 0, 128, "", 17}, Case{first_class, 0, 128, "block", 0},
        Case{first_class, 1, 6, "", 0}}) {
    const Visited expected = by_recursion(c.from, c.depth, c.max_depth, c.over, c.stop_at);
    EXPECT_EQ(by_cursor(c.from, c.depth, c.max_depth, c.over, c.stop_at), expected)
        << c.depth << " " << c.max_depth << " " << c.over << " " << c.stop_at;
    // Two empty records compare equal, so this shows that the cases had something to compare. Only
    // the case from depth 5 with limit 4 is meant to be empty.
    if (c.depth <= c.max_depth) {
      EXPECT_FALSE(expected.nodes.empty());
    }
  }
  // The walk from a subtree stays inside it: no sibling of the start is visited.
  const Visited from_class = by_cursor(first_class, 0, 128, "", 0);
  EXPECT_EQ(from_class.nodes.front().second, "class_definition");
  for (const auto& [start, type] : from_class.nodes) EXPECT_LT(start, ts_node_end_byte(first_class));
  EXPECT_GE(from_class.nodes.front().first, ts_node_start_byte(first_class));
}

}  // namespace
}  // namespace larkspindle::parser::relations
