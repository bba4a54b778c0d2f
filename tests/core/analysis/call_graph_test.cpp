// The call graph in memory: nodes and merged edges, roots, leaves, depth and cycles (long chains
// and cycles included), the entity limit, and the report's lists, depths, statistics and
// recommendations.
#include "core/analysis/call_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace larkspindle::analysis {
namespace {

using model::RelationshipType;

// Node ids 1, 2, ... written into the last bytes, so ids differ in more than their first half.
NodeId node_id(std::uint32_t n) {
  // The number is written with its highest byte first, over zeros: 300 gives 1 and 44 in the last
  // two bytes. More than one byte is needed because the long chain test uses ids up to 10000,
  // which would otherwise repeat.
  NodeId id{};
  id.data[12] = static_cast<std::uint8_t>(n >> 24);
  id.data[13] = static_cast<std::uint8_t>(n >> 16);
  id.data[14] = static_cast<std::uint8_t>(n >> 8);
  id.data[15] = static_cast<std::uint8_t>(n);
  return id;
}

model::Function function(std::uint32_t n) {
  model::Function f;
  f.id = node_id(n);
  f.name = "f" + std::to_string(n);
  f.file_path = "src/f.py";
  f.language = "python";
  f.location.start_line = n;
  f.location.end_line = n + 1;
  return f;
}

// The ends are not checked against any list, so a test can point a relationship at a node that
// does not exist.
model::Relationship rel(std::uint32_t from, std::uint32_t to, RelationshipType type = RelationshipType::Calls,
                        std::optional<nlohmann::json> metadata = std::nullopt) {
  return {.id = model::new_uuid_v4(),
          .source_id = node_id(from),
          .target_id = node_id(to),
          .relationship_type = type,
          .metadata = std::move(metadata),
          .created_at = {}};
}

// Numbers run from 1 to count, both included; a count of 0 gives no functions.
std::vector<model::Function> functions(std::uint32_t count) {
  std::vector<model::Function> out;
  for (std::uint32_t n = 1; n <= count; ++n) out.push_back(function(n));
  return out;
}

// For graphs that are expected to succeed. A failure is recorded with its message and an empty
// graph returned, so the calling test goes on running. Tests that expect an error call the
// generator directly.
CallGraph build(const std::vector<model::Function>& fs, const std::vector<model::Relationship>& rs,
                const std::vector<model::Class>& cs = {}, AnalysisLimits limits = {}) {
  auto graph = CallGraphGenerator(limits).generate_call_graph(fs, cs, rs);
  EXPECT_TRUE(graph.has_value()) << (graph ? "" : graph.error().message());
  return graph ? std::move(*graph) : CallGraph{};
}

NodeIdSet ids(std::initializer_list<std::uint32_t> ns) {
  NodeIdSet out;
  for (const auto n : ns) out.insert(node_id(n));
  return out;
}

TEST(CallGraphConstruction, RootsLeavesDepthAndCycles) {
  struct Case {
    std::string name;
    std::uint32_t nodes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    // A root calls something and is not called itself; a leaf is called and calls nothing. A node
    // with no calls is neither, which is why the case without calls expects both sets to be empty.
    NodeIdSet roots;
    NodeIdSet leaves;
    // The longest of the shortest distances from a root. In the diamond, node 3 is one step from
    // node 1 by the direct call, so node 4 is at depth 2, although the way through node 2 takes
    // three steps.
    std::uint32_t max_depth;
    std::size_t cycles;
  };
  const std::vector<Case> cases = {
      {"no calls", 3, {}, {}, {}, 0, 0},
      {"self call", 1, {{1, 1}}, {}, {}, 0, 1},
      {"three-cycle", 3, {{1, 2}, {2, 3}, {3, 1}}, {}, {}, 0, 1},
      {"chain", 3, {{1, 2}, {2, 3}}, ids({1}), ids({3}), 2, 0},
      {"diamond, shortest path counts", 4, {{1, 2}, {2, 3}, {1, 3}, {3, 4}}, ids({1}), ids({4}), 2, 0},
  };
  for (const auto& c : cases) {
    std::vector<model::Relationship> rs;
    for (const auto& [a, b] : c.calls) rs.push_back(rel(a, b));
    const auto g = build(functions(c.nodes), rs);
    EXPECT_EQ(g.node_count, c.nodes) << c.name;
    // Holds because no case repeats a pair; repeated pairs would merge into one edge.
    EXPECT_EQ(g.edge_count, c.calls.size()) << c.name;
    EXPECT_EQ(g.roots, c.roots) << c.name;
    EXPECT_EQ(g.leaves, c.leaves) << c.name;
    EXPECT_EQ(g.max_depth, c.max_depth) << c.name;
    EXPECT_EQ(g.cycles.size(), c.cycles) << c.name;
    // Each edge must be listed exactly once under its caller and once under its callee. A self
    // call therefore appears in both lists of the same node.
    for (const auto& [key, edge] : g.edges) {
      EXPECT_EQ(std::ranges::count(g.outgoing.at(key.first), key), 1) << c.name;
      EXPECT_EQ(std::ranges::count(g.incoming.at(key.second), key), 1) << c.name;
    }
  }
  // The three-cycle is listed in call order from wherever the search entered it.
  const auto g = build(functions(3), {rel(1, 2), rel(2, 3), rel(3, 1)});
  auto cycle = g.cycles.at(0);
  // Turning the list until node 1 leads removes the dependence on the entry point but keeps the
  // direction: {2, 3, 1} becomes {1, 2, 3}, while the reversed {3, 2, 1} would become {1, 3, 2}
  // and fail.
  std::ranges::rotate(cycle, std::ranges::find(cycle, node_id(1)));
  EXPECT_EQ(cycle, (std::vector<NodeId>{node_id(1), node_id(2), node_id(3)}));
  // A self call is a cycle of one member; the starting node is not repeated at the end.
  EXPECT_EQ(build(functions(1), {rel(1, 1)}).cycles.at(0), std::vector<NodeId>{node_id(1)});
}

TEST(CallGraphConstruction, EdgesMergeAndReadTheirMetadata) {
  // The same pair twice: counts summed, confidences averaged, the first row's line and file kept.
  const auto merged =
      build(functions(2),
            {rel(1, 2, RelationshipType::Calls,
                 nlohmann::json{{"confidence_score", 0.6}, {"line_number", 7}, {"file_path", "a.py"}}),
             rel(1, 2, RelationshipType::Calls, nlohmann::json{{"confidence_score", 1.0}, {"line_number", 9}})});
  ASSERT_EQ(merged.edges.size(), 1u);
  const auto& edge = merged.edges.begin()->second;
  EXPECT_EQ(edge.call_count, 2u);
  // The mean of 0.6 and 1.0.
  EXPECT_DOUBLE_EQ(edge.confidence, 0.8);
  EXPECT_EQ(edge.line_number, 7u);
  EXPECT_EQ(edge.file_path, "a.py");
  EXPECT_EQ(edge.kind, "direct");
  // The caller's list holds the merged edge once, not once per row.
  EXPECT_EQ(merged.outgoing.at(node_id(1)).size(), 1u);

  struct Case {
    nlohmann::json metadata;
    std::optional<std::uint32_t> line;
    double confidence;
    std::optional<std::string> file;
  };
  for (const auto& c : std::vector<Case>{
           {nlohmann::json{{"line_number", -3}}, std::nullopt, 0.8, std::nullopt},
           {nlohmann::json{{"line_number", 4.5}}, std::nullopt, 0.8, std::nullopt},
           {nlohmann::json{{"line_number", (std::uint64_t{1} << 32) + 5}}, 5u, 0.8, std::nullopt},
           {nlohmann::json{{"confidence_score", 1}}, std::nullopt, 1.0, std::nullopt},
           {nlohmann::json{{"confidence_score", "high"}, {"file_path", 3}}, std::nullopt, 0.8, std::nullopt},
           {nlohmann::json::array({1, 2}), std::nullopt, 0.8, std::nullopt},
       }) {
    const auto g = build(functions(2), {rel(1, 2, RelationshipType::Calls, c.metadata)});
    const auto& e = g.edges.begin()->second;
    EXPECT_EQ(e.line_number, c.line) << c.metadata.dump();
    EXPECT_DOUBLE_EQ(e.confidence, c.confidence) << c.metadata.dump();
    EXPECT_EQ(e.file_path, c.file) << c.metadata.dump();
  }
}

TEST(CallGraphConstruction, OnlyCallsBetweenNodesBecomeEdgesAndClassesReplaceFunctions) {
  model::Class widget;
  widget.id = node_id(2);  // the same id as function 2
  widget.name = "Widget";
  widget.access_modifiers = "public";
  // Five rows go in and one edge comes out. Two have another relationship type, and two have node
  // 99 at one end, which is in neither list.
  const auto g = build(
      functions(2),
      {rel(1, 2, RelationshipType::CalledBy), rel(1, 2, RelationshipType::Uses), rel(1, 99), rel(99, 1), rel(1, 2)},
      {widget});
  // Two functions and a class make two nodes, because the class takes the place of the function
  // whose id it shares.
  EXPECT_EQ(g.node_count, 2u);
  EXPECT_EQ(g.nodes.at(node_id(2)).node_type, "class");
  EXPECT_EQ(g.nodes.at(node_id(2)).modifiers, "public");
  ASSERT_EQ(g.edges.size(), 1u);
  // A count of 1 shows that the rejected rows between the same two nodes were not merged into the
  // edge either.
  EXPECT_EQ(g.edges.begin()->second.call_count, 1u);
}

TEST(CallGraphConstruction, TheEntityLimitAllowsEqualityAndNamesCountThenLimit) {
  const AnalysisLimits limits{.max_call_graph_entities = 3};
  const CallGraphGenerator generator(limits);
  // Functions and classes are added together for the limit: 2 + 1 = 3 passes, and 3 + 1 = 4 below
  // does not.
  EXPECT_TRUE(generator.generate_call_graph(functions(2), {model::Class{}}, {}).has_value());
  const auto over = generator.generate_call_graph(functions(3), {model::Class{}}, {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "Resource exhausted: call graph entities exceeds limit (4 > 3)");
}

TEST(CallGraphConstruction, LongChainsAndLongCyclesWalkWithoutRecursion) {
  // Long enough that a walk recursing once per node would go 10000 calls deep.
  constexpr std::uint32_t kLength = 10000;
  std::vector<model::Relationship> chain;
  for (std::uint32_t n = 1; n < kLength; ++n) chain.push_back(rel(n, n + 1));
  const auto line = build(functions(kLength), chain);
  // 10000 nodes in a row have 9999 calls between them, so the last lies 9999 steps from the root.
  EXPECT_EQ(line.max_depth, kLength - 1);
  EXPECT_TRUE(line.cycles.empty());
  const auto report = CallGraphGenerator({}).generate_report(line);
  // One level for each node, from depth 0 to 9999.
  EXPECT_EQ(report.nodes_by_depth.size(), kLength);

  // The closing call turns the chain into a ring, which must be found as one cycle holding every
  // node.
  chain.push_back(rel(kLength, 1));
  const auto ring = build(functions(kLength), chain);
  ASSERT_EQ(ring.cycles.size(), 1u);
  EXPECT_EQ(ring.cycles[0].size(), kLength);
}

// ---- the report ----

CallGraphReport report_of(std::uint32_t nodes, const std::vector<model::Relationship>& rs, AnalysisLimits limits = {}) {
  // The same limits serve for building and for reporting, so a test can set either kind through
  // one argument.
  const CallGraphGenerator generator(limits);
  return generator.generate_report(build(functions(nodes), rs, {}, limits));
}

// `count` calls of `callee` by one caller, merged into one edge.
std::vector<model::Relationship> calls(std::uint32_t caller, std::uint32_t callee, std::uint32_t count) {
  // The copies share one relationship id and are still counted one by one, since merging goes by
  // caller and callee.
  return std::vector<model::Relationship>(count, rel(caller, callee));
}

template <class... Lists>
std::vector<model::Relationship> joined(Lists... lists) {
  std::vector<model::Relationship> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

// The text given when no other recommendation applies, so an expected list holding it alone means
// that no threshold was crossed.
const std::string kHealthy = "✅ Call graph analysis shows healthy function call patterns with good modularity.";

TEST(CallGraphReportTest, SmallGraphs) {
  const auto empty = report_of(0, {});
  EXPECT_EQ(empty.statistics.to_json(), (nlohmann::json{{"total_functions", 0},
                                                        {"total_classes", 0},
                                                        {"total_calls", 0},
                                                        {"root_functions", 0},
                                                        {"leaf_functions", 0},
                                                        {"circular_dependencies", 0},
                                                        {"max_call_depth", 0},
                                                        {"average_calls_per_function", 0.0},
                                                        {"graph_density", 0.0}}));
  // Checked apart because the JSON library treats 0 and 0.0 as equal, so the comparison above
  // would not notice an integer.
  EXPECT_TRUE(empty.statistics.to_json()["graph_density"].is_number_float());
  // With no nodes there is still a level 0, holding an empty list.
  EXPECT_EQ(empty.nodes_by_depth, (std::map<std::uint32_t, std::vector<NodeId>>{{0, {}}}));
  EXPECT_EQ(empty.recommendations, std::vector<std::string>{kHealthy});

  const auto lone = report_of(1, {});
  ASSERT_EQ(lone.isolated_functions.size(), 1u);
  EXPECT_EQ(lone.isolated_functions[0].call_count, 0u);
  // A single node without calls is not a root, yet it is placed at depth 0.
  EXPECT_EQ(lone.nodes_by_depth.at(0), std::vector<NodeId>{node_id(1)});
  EXPECT_EQ(
      lone.recommendations,
      std::vector<std::string>{"⚠️ 1 of 1 functions are isolated (no calls). Consider reviewing for dead code."});

  const auto pair = report_of(2, calls(1, 2, 3));
  ASSERT_EQ(pair.top_level_functions.size(), 1u);
  EXPECT_EQ(pair.top_level_functions[0].name, "f2");
  EXPECT_EQ(pair.top_level_functions[0].call_count, 3u);
  ASSERT_EQ(pair.heavily_called_functions.size(), 1u);
  EXPECT_EQ(pair.heavily_called_functions[0].call_count, 3u);
  EXPECT_TRUE(pair.isolated_functions.empty());
  // Calls are counted as merged edges, so three calls of the same function are 1 here, whereas the
  // lists above show 3.
  EXPECT_EQ(pair.statistics.total_calls, 1u);
  // One edge over two functions.
  EXPECT_DOUBLE_EQ(pair.statistics.average_calls_per_function, 0.5);
  // One edge out of the 2 * 1 = 2 directed ones possible between two nodes.
  EXPECT_DOUBLE_EQ(pair.statistics.graph_density, 0.5);
  EXPECT_EQ(pair.nodes_by_depth, (std::map<std::uint32_t, std::vector<NodeId>>{{0, {node_id(1)}}, {1, {node_id(2)}}}));
  EXPECT_EQ(pair.recommendations, std::vector<std::string>{kHealthy});
  EXPECT_EQ(pair.call_graph.edge_count, 1u);
}

TEST(CallGraphReportTest, RecommendationThresholds) {
  const std::string isolated4 = "⚠️ 4 of 10 functions are isolated (no calls). Consider reviewing for dead code.";
  // Ten nodes; a chain over the first 10 - k of them leaves k isolated.
  const auto chain_over = [](std::uint32_t n) {
    std::vector<model::Relationship> rs;
    for (std::uint32_t i = 1; i < n; ++i) rs.push_back(rel(i, i + 1));
    return rs;
  };
  // Three of ten isolated functions raise no warning; the fourth, in the next check, does.
  EXPECT_EQ(report_of(10, chain_over(7)).recommendations, std::vector<std::string>{kHealthy});
  EXPECT_EQ(report_of(10, chain_over(6)).recommendations, std::vector<std::string>{isolated4});

  // Eleven nodes in a chain give depth 10, the deepest that passes. Twelve give 11 and the
  // warning.
  EXPECT_EQ(report_of(11, chain_over(11)).recommendations, std::vector<std::string>{kHealthy});  // depth 10
  EXPECT_EQ(report_of(12, chain_over(12)).recommendations,
            std::vector<std::string>{"🔧 Call graph has maximum depth of 11. Consider flattening deeply nested calls."});

  // Fifty calls are still fine, since the rule asks for more than 50.
  EXPECT_EQ(report_of(2, calls(1, 2, 50)).recommendations, std::vector<std::string>{kHealthy});
  EXPECT_EQ(report_of(2, calls(1, 2, 51)).recommendations,
            std::vector<std::string>{"🔧 1 functions are called more than 50 times. Consider caching or optimization."});

  // 25 callees: 20 listed; the five cut off (with more than 50 calls but fewest) never count.
  std::vector<model::Relationship> many;
  for (std::uint32_t callee = 2; callee <= 26; ++callee) {
    // Callees 2 to 21 are the twenty with 100 calls, and 22 to 26 are the five with 60. All 25
    // exceed 50, so a figure of 20 in the text shows that the count is taken from the shortened
    // list.
    const auto batch = calls(1, callee, callee <= 21 ? 100 : 60);
    many.insert(many.end(), batch.begin(), batch.end());
  }
  const auto ranked = report_of(26, many);
  EXPECT_EQ(ranked.heavily_called_functions.size(), 20u);
  EXPECT_EQ(ranked.recommendations[0],
            "🔧 20 functions are called more than 50 times. Consider caching or optimization.");

  // At the centrality limit the normal rules apply; one node more gives only the skip text.
  const AnalysisLimits limits{.max_centrality_nodes = 2};
  EXPECT_EQ(report_of(2, calls(1, 2, 1), limits).recommendations, std::vector<std::string>{kHealthy});
  const auto over = report_of(3, calls(1, 2, 1), limits);
  EXPECT_EQ(over.recommendations,
            std::vector<std::string>{"Graph has 3 nodes which exceeds the centrality-analysis limit of 2. "
                                     "Recommendations based on betweenness centrality were skipped."});
  // Passing the limit replaces the recommendations but not the rest of the report: node 3 is still
  // listed as isolated and the statistics are complete.
  EXPECT_EQ(over.isolated_functions.size(), 1u);
  EXPECT_EQ(over.statistics.total_functions, 3u);
}

TEST(CallGraphReportTest, CyclesAreListedTenAtMostAndDepthsTakeTheFarthestRoot) {
  // Twelve self-calls: twelve cycles, ten listed.
  std::vector<model::Relationship> selfs;
  for (std::uint32_t n = 1; n <= 12; ++n) selfs.push_back(rel(n, n));
  const auto cyclic = report_of(12, selfs);
  ASSERT_EQ(cyclic.circular_dependencies.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(cyclic.circular_dependencies[i].cycle_id, i + 1);
  // The statistic, like the recommendation below it, gives all twelve cycles and not the ten
  // listed.
  EXPECT_EQ(cyclic.statistics.circular_dependencies, 12u);
  EXPECT_EQ(cyclic.recommendations[0],
            "⚠️ Found 12 circular dependencies. Consider refactoring to eliminate cycles.");
  EXPECT_TRUE(cyclic.nodes_by_depth.empty());  // no roots

  // A member that is no node is left out of the names but counted in the length.
  auto graph = build(functions(2), {rel(1, 2), rel(2, 1)});
  // The cycle is put in by hand because construction drops calls to unknown nodes, so node 77
  // could not get there through build.
  graph.cycles = {{node_id(1), node_id(77), node_id(2)}};
  const auto listed = CallGraphGenerator({}).generate_report(graph).circular_dependencies.at(0);
  EXPECT_EQ(listed.functions, (std::vector<std::string>{"f1 (src/f.py)", "f2 (src/f.py)"}));
  EXPECT_EQ(listed.length, 3u);

  // Node 9 lies 2 below root 1 and 5 below root 2.
  const auto two_roots = report_of(9, {rel(1, 8), rel(8, 9), rel(2, 3), rel(3, 4), rel(4, 5), rel(5, 6), rel(6, 9)});
  EXPECT_EQ(std::ranges::count(two_roots.nodes_by_depth.at(5), node_id(9)), 1);
  // Level 2 exists because node 4 lies two steps below root 2, so at() finds it and the check is
  // about node 9 alone.
  EXPECT_EQ(std::ranges::count(two_roots.nodes_by_depth.at(2), node_id(9)), 0);
}

}  // namespace
}  // namespace larkspindle::analysis
