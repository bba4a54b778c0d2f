// The call graph: one node per indexed function or class, one edge per distinct caller/callee pair
// of stored "calls" relationships between nodes, with roots, leaves, the deepest call chain and the
// call cycles; and the report drawn from it. Every walk is iterative, so long chains and long
// cycles cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/analysis/job_manager.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"

namespace larkspindle::analysis {

using NodeId = model::Uuid;
using EdgeKey = std::pair<NodeId, NodeId>;  // (caller, callee)
using NodeIdHash = model::UuidHash;
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& key) const noexcept {
    return NodeIdHash{}(key.first) * 0x9E3779B97F4A7C15ULL ^ NodeIdHash {}(key.second);
  }
};
using NodeIdSet = std::unordered_set<NodeId, NodeIdHash>;
// Caller id -> its callee ids, one per edge.
using Adjacency = std::unordered_map<NodeId, std::vector<NodeId>, NodeIdHash>;

// An adjacency map with its ids numbered densely, so that the breadth-first walks repeated from
// every root mark and count in flat arrays rather than hash sets.
class DenseAdjacency {
 public:
  explicit DenseAdjacency(const Adjacency& adjacency);

  // Each node's shortest distance from `start`, raised into `depths` (per dense index, -1 for
  // none) where larger.
  void raise_depths_from(const NodeId& start, std::vector<std::int64_t>& depths);

  std::size_t size() const { return ids_.size(); }
  const NodeId& id(std::uint32_t index) const { return ids_[index]; }

 private:
  // Breadth-first from `start`, calling `reach(index, depth)` once per node, shallowest first.
  template <class Reach>
  void walk(const NodeId& start, Reach&& reach);

  std::vector<NodeId> ids_;
  std::unordered_map<NodeId, std::uint32_t, NodeIdHash> index_;
  std::vector<std::vector<std::uint32_t>> children_;
  std::vector<std::uint32_t> seen_;                             // the walk number that last reached each node
  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue_;  // (node, depth), reused by every walk
  std::uint32_t walks_ = 0;
};

struct CallGraphNode {
  std::string name;
  std::string node_type;  // "function" or "class"
  std::string file_path;
  std::string language;
  std::optional<std::string> modifiers;  // a class's access modifiers
  std::optional<std::string> parent_class;
  std::optional<std::string> parent_function;
  NodeId id{};
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
};

struct CallGraphEdge {
  std::string kind = "direct";
  std::optional<std::string> file_path;
  std::optional<std::uint32_t> line_number;
  NodeId caller_id{};
  NodeId callee_id{};
  double confidence = 0.8;
  std::uint32_t call_count = 1;
};

struct CallGraph {
  std::vector<std::vector<NodeId>> cycles;  // in discovery order
  std::unordered_map<NodeId, CallGraphNode, NodeIdHash> nodes;
  std::unordered_map<EdgeKey, CallGraphEdge, EdgeKeyHash> edges;
  // Keyed by the nodes that call (are called by) something; each list in insertion order.
  std::unordered_map<NodeId, std::vector<EdgeKey>, NodeIdHash> outgoing;
  std::unordered_map<NodeId, std::vector<EdgeKey>, NodeIdHash> incoming;
  NodeIdSet roots;   // call and are never called
  NodeIdSet leaves;  // are called and call nothing
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint32_t max_depth = 0;
  // Each node reachable from a root: the largest of its shortest distances from the roots.
  std::unordered_map<NodeId, std::uint32_t, NodeIdHash> depths;

  // Replaces a node of the same id.
  void add_node(CallGraphNode node);
  // A second edge of the same pair sums the counts and averages the confidences.
  void add_edge(CallGraphEdge edge);
  // Caller -> callees, one entry per edge.
  Adjacency adjacency() const;
};

namespace call_graph {

struct FunctionInfo {
  std::string name;
  std::string file_path;
  std::optional<std::string> parent_class;
  std::uint32_t call_count = 0;
  std::uint32_t start_line = 0;
};

}  // namespace call_graph

struct CircularDependency {
  std::vector<std::string> functions;  // "name (file)" of the members that are nodes
  std::uint64_t cycle_id = 0;          // 1-based
  std::uint64_t length = 0;            // members, those that are no node included
};

struct CallGraphStatistics {
  std::uint64_t total_functions = 0;
  std::uint64_t total_classes = 0;
  std::uint64_t total_calls = 0;
  std::uint64_t root_functions = 0;
  std::uint64_t leaf_functions = 0;
  std::uint64_t circular_dependencies = 0;
  std::uint32_t max_call_depth = 0;
  double average_calls_per_function = 0.0;
  double graph_density = 0.0;

  nlohmann::json to_json() const;
};

struct CallGraphReport {
  CallGraph call_graph;
  std::vector<call_graph::FunctionInfo> top_level_functions;       // at most 20
  std::vector<call_graph::FunctionInfo> heavily_called_functions;  // at most 20
  std::vector<call_graph::FunctionInfo> isolated_functions;
  std::vector<CircularDependency> circular_dependencies;  // at most 10
  std::vector<std::string> recommendations;
  std::map<std::uint32_t, std::vector<NodeId>> nodes_by_depth;
  CallGraphStatistics statistics;
};

class CallGraphGenerator {
 public:
  explicit CallGraphGenerator(AnalysisLimits limits) : limits_(limits) {}

  // Fails with ResourceExhausted when functions plus classes exceed max_call_graph_entities.
  Result<CallGraph> generate_call_graph(const std::vector<model::Function>& functions,
                                        const std::vector<model::Class>& classes,
                                        const std::vector<model::Relationship>& relationships) const;
  // The report keeps the graph: pass it by move where the caller is done with it.
  CallGraphReport generate_report(CallGraph graph) const;

  // Depth-first from `start`, skipping nodes already in `visited` (shared by all starts of one
  // graph); each back edge met adds its cycle unless that exact sequence is already listed.
  static void collect_cycles_from(const NodeId& start, const Adjacency& adjacency, NodeIdSet& visited,
                                  std::vector<std::vector<NodeId>>& cycles);

 private:
  AnalysisLimits limits_;
};

std::vector<call_graph::FunctionInfo> find_top_level_functions(const CallGraph& graph);
std::vector<call_graph::FunctionInfo> find_heavily_called_functions(const CallGraph& graph);
std::vector<call_graph::FunctionInfo> find_isolated_functions(const CallGraph& graph);

}  // namespace larkspindle::analysis
