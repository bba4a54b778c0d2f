/*
 * Builds a call graph from function, class and relationship records and condenses it into a
 * report. generate_call_graph adds the nodes first, then the edges between known nodes, and from
 * these derives roots, leaves, depths and cycles. Edges live in one map keyed by caller and
 * callee, and the incoming and outgoing lists hold keys into it, so edges have to enter through
 * add_edge to keep the three in step. generate_report reads the finished graph, fills the lists
 * and statistics, and finally moves the graph into the report.
 */
#include "core/analysis/call_graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "core/log.hpp"

namespace larkspindle::analysis {

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::analysis::call_graph"};

constexpr std::size_t kRankedListLength = 20;
constexpr std::size_t kListedCycles = 10;
constexpr std::uint32_t kDeepCallDepth = 10;
// The recommendation text spells out "50", so a change here needs the same change there.
constexpr std::uint32_t kHeavyCallCount = 50;
// The share must be exceeded: 3 isolated functions among 10 nodes raise nothing, 4 do.
constexpr double kIsolatedShare = 0.3;

// The fields every entity record has; the caller adds the kind's own.
template <class Record>
CallGraphNode node_of(const Record& entity, std::string node_type, std::optional<std::string> modifiers) {
  CallGraphNode node;
  node.name = entity.name;
  node.node_type = std::move(node_type);
  node.file_path = entity.file_path;
  node.language = entity.language;
  node.modifiers = std::move(modifiers);
  node.id = entity.id;
  node.start_line = entity.location.start_line;
  node.end_line = entity.location.end_line;
  return node;
}

// The node_type strings set here and in class_node are what is_function and is_class compare
// against, so they have to change together.
CallGraphNode function_node(const model::Function& f) {
  auto node = node_of(f, "function", f.modifiers);
  node.parent_class = f.parent_class;
  node.parent_function = f.parent_function;
  return node;
}

CallGraphNode class_node(const model::Class& c) { return node_of(c, "class", c.access_modifiers); }

// A non-negative JSON integer; one above the 32-bit range keeps its low 32 bits.
std::optional<std::uint32_t> line_number_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  // Reached by values stored as signed, such as those built from an int in code. Negative numbers,
  // fractions and strings end as nullopt.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// Metadata is optional throughout: a field that is absent or of the wrong JSON type leaves the
// edge's default in place, and the call still counts as an edge.
CallGraphEdge edge_of(const model::Relationship& relationship) {
  CallGraphEdge edge;
  edge.caller_id = relationship.source_id;
  edge.callee_id = relationship.target_id;
  if (!relationship.metadata || !relationship.metadata->is_object()) return edge;
  const auto& meta = *relationship.metadata;
  if (const auto it = meta.find("line_number"); it != meta.end()) edge.line_number = line_number_of(*it);
  if (const auto it = meta.find("file_path"); it != meta.end() && it->is_string()) {
    edge.file_path = it->get<std::string>();
  }
  if (const auto it = meta.find("confidence_score"); it != meta.end() && it->is_number()) {
    edge.confidence = it->get<double>();
  }
  return edge;
}

bool is_function(const CallGraphNode& node) { return node.node_type == "function"; }
bool is_class(const CallGraphNode& node) { return node.node_type == "class"; }

call_graph::FunctionInfo info_of(const CallGraphNode& node, std::uint32_t call_count) {
  return {node.name, node.file_path, node.parent_class, call_count, node.start_line};
}

// The calls `incoming` (one of the graph's incoming lists) makes to its node.
std::uint32_t calls_into(const CallGraph& graph, const std::vector<EdgeKey>& incoming) {
  std::uint32_t total = 0;
  // at() throws on an unknown key; add_edge prevents that by storing a key in the lists only
  // together with its edge.
  for (const auto& key : incoming) total += graph.edges.at(key).call_count;
  return total;
}

template <class T>
void sort_by_count_and_cut(std::vector<T>& entries, auto count_of) {
  // The sort is stable, so entries with equal counts keep the order in which they were gathered,
  // also where the cut falls between them.
  std::ranges::stable_sort(entries, [&](const T& a, const T& b) { return count_of(a) > count_of(b); });
  if (entries.size() > kRankedListLength) entries.resize(kRankedListLength);
}

std::map<std::uint32_t, std::vector<NodeId>> depths_of(const CallGraph& graph) {
  std::map<std::uint32_t, std::vector<NodeId>> by_depth;
  // Without edges no depths were computed, so every node is listed at level 0. With edges, only
  // nodes reachable from a root appear: an isolated function, or a cycle that nothing outside
  // calls, is in no level.
  if (graph.edges.empty()) {
    auto& level = by_depth[0];
    for (const auto& [id, node] : graph.nodes) level.push_back(id);
    return by_depth;
  }
  for (const auto& [id, depth] : graph.depths) by_depth[depth].push_back(id);
  return by_depth;
}

// Reads the heavily called and isolated lists from `report`, so both must be filled before this is
// called.
std::vector<std::string> recommendations_for(const CallGraph& graph, const CallGraphReport& report,
                                             std::uint64_t max_centrality_nodes) {
  const std::uint64_t nodes = graph.nodes.size();
  // Past the limit this single note replaces all the checks below, those for cycles and depth
  // included.
  if (nodes > max_centrality_nodes) {
    logger()->warn("Skipping centrality-based recommendations: {} nodes exceed limit of {}.", nodes,
                   max_centrality_nodes);
    return {
        fmt::format("Graph has {} nodes which exceeds the centrality-analysis limit of {}. Recommendations "
                    "based on betweenness centrality were skipped.",
                    nodes, max_centrality_nodes)};
  }
  std::vector<std::string> out;
  if (!graph.cycles.empty()) {
    out.push_back(fmt::format("⚠️ Found {} circular dependencies. Consider refactoring to eliminate cycles.",
                              graph.cycles.size()));
  }
  if (graph.max_depth > kDeepCallDepth) {
    out.push_back(
        fmt::format("🔧 Call graph has maximum depth of {}. Consider flattening deeply nested calls.", graph.max_depth));
  }
  // Counts within a list already cut to kRankedListLength, so the result is at most 20.
  const auto heavy = std::ranges::count_if(report.heavily_called_functions,
                                           [](const auto& f) { return f.call_count > kHeavyCallCount; });
  if (heavy > 0) {
    out.push_back(
        fmt::format("🔧 {} functions are called more than 50 times. Consider caching or optimization.", heavy));
  }
  // Guards the division below against an empty graph.
  if (graph.node_count != 0) {
    const auto isolated = report.isolated_functions.size();
    if (static_cast<double>(isolated) / static_cast<double>(graph.node_count) > kIsolatedShare) {
      out.push_back(fmt::format("⚠️ {} of {} functions are isolated (no calls). Consider reviewing for dead code.",
                                isolated, graph.node_count));
    }
  }
  if (out.empty()) out.emplace_back("✅ Call graph analysis shows healthy function call patterns with good modularity.");
  return out;
}

}  // namespace

void CallGraph::add_node(CallGraphNode node) {
  // The id is copied first because the node is moved from in the next call. A later node with the
  // same id replaces the earlier one.
  const NodeId id = node.id;
  nodes.insert_or_assign(id, std::move(node));
}

// Repeated calls between the same pair merge into one edge: the counts add up, while line number
// and file path stay those of the first call. Confidence is averaged pairwise, so later calls
// weigh more: 1.0, 0.5 and 0.5 give 0.75 and then 0.625.
void CallGraph::add_edge(CallGraphEdge edge) {
  const EdgeKey key{edge.caller_id, edge.callee_id};
  if (const auto it = edges.find(key); it != edges.end()) {
    it->second.call_count += edge.call_count;
    it->second.confidence = (it->second.confidence + edge.confidence) * 0.5;
    return;
  }
  // Reached only for a new pair, so each key appears once in either list and calls_into counts no
  // edge twice.
  outgoing[key.first].push_back(key);
  incoming[key.second].push_back(key);
  edges.emplace(key, std::move(edge));
}

// Only nodes that call something get an entry, so readers must expect a lookup to miss. A callee
// appears once per caller, however often it is called.
Adjacency CallGraph::adjacency() const {
  Adjacency adjacency;
  for (const auto& [key, edge] : edges) adjacency[edge.caller_id].push_back(edge.callee_id);
  return adjacency;
}

nlohmann::json CallGraphStatistics::to_json() const {
  // Each inner pair starts with a string, which makes the JSON library build an object rather than
  // an array of arrays.
  return {{"total_functions", total_functions}, {"total_classes", total_classes},
          {"total_calls", total_calls},         {"root_functions", root_functions},
          {"leaf_functions", leaf_functions},   {"circular_dependencies", circular_dependencies},
          {"max_call_depth", max_call_depth},   {"average_calls_per_function", average_calls_per_function},
          {"graph_density", graph_density}};
}

Result<CallGraph> CallGraphGenerator::generate_call_graph(const std::vector<model::Function>& functions,
                                                          const std::vector<model::Class>& classes,
                                                          const std::vector<model::Relationship>& relationships) const {
  const std::uint64_t entities = functions.size() + classes.size();
  // Checked before anything is built, so an oversized input costs no graph memory. A total equal
  // to the limit is still accepted.
  if (entities > limits_.max_call_graph_entities) {
    return std::unexpected(Error::resource_exhausted("call graph entities", limits_.max_call_graph_entities, entities));
  }
  logger()->info("Generating call graph for {} functions and {} classes", functions.size(), classes.size());

  CallGraph graph;
  graph.nodes.reserve(entities);
  // An upper bound: repeated calls merge, and calls to unknown entities are dropped.
  graph.edges.reserve(
      std::ranges::count(relationships, model::RelationshipType::Calls, &model::Relationship::relationship_type));
  for (const auto& function : functions) graph.add_node(function_node(function));
  for (const auto& klass : classes) graph.add_node(class_node(klass));
  for (const auto& relationship : relationships) {
    if (relationship.relationship_type != model::RelationshipType::Calls) continue;
    // Both ends must be known nodes, which is why all nodes are added before this loop. The report
    // functions rely on it when they look up nodes with at().
    if (!graph.nodes.contains(relationship.source_id) || !graph.nodes.contains(relationship.target_id)) continue;
    graph.add_edge(edge_of(relationship));
  }

  // A root calls something and is called by nothing; a leaf is the reverse. An isolated node is
  // neither, and so is a function whose only call is to itself, since it stands in both maps.
  for (const auto& [id, calls] : graph.outgoing) {
    if (!graph.incoming.contains(id)) graph.roots.insert(id);
  }
  for (const auto& [id, calls] : graph.incoming) {
    if (!graph.outgoing.contains(id)) graph.leaves.insert(id);
  }

  const Adjacency adjacency = graph.adjacency();
  if (!graph.edges.empty()) {
    // One walk per root gives both the deepest chain and the depth of every node for the report.
    DenseAdjacency dense(adjacency);
    // -1 marks nodes that no root reaches; they get no entry in graph.depths.
    std::vector<std::int64_t> depths(dense.size(), -1);
    // Each walk measures the shortest distance from one root, and the largest over all roots is
    // kept. With A→X and B→Y→X, X is 1 from A and 2 from B, so its depth is 2. With A→X and A→Y→X
    // alone it is 1.
    for (const auto& root : graph.roots) dense.raise_depths_from(root, depths);
    for (std::uint32_t i = 0; i < depths.size(); ++i) {
      if (depths[i] < 0) continue;
      const auto depth = static_cast<std::uint32_t>(depths[i]);
      graph.depths.emplace(dense.id(i), depth);
      graph.max_depth = std::max(graph.max_depth, depth);
    }
  }
  // Shared by all starts, so each node is expanded once and the search stays linear in the edges.
  // The price is that not every cycle is listed: with A→B, B→C, C→A and A→C, a search from A that
  // takes B first records A, B, C and then skips C as visited, leaving out A, C.
  NodeIdSet visited;
  for (const auto& [id, node] : graph.nodes) {
    if (!visited.contains(id)) collect_cycles_from(id, adjacency, visited, graph.cycles);
  }

  graph.node_count = graph.nodes.size();
  graph.edge_count = graph.edges.size();
  logger()->info("Call graph generated with {} nodes and {} edges", graph.node_count, graph.edge_count);
  return graph;
}

// Depth-first search with an explicit stack, so a long call chain cannot exhaust the thread's own
// stack. `stack`, `path` and `on_stack` always describe the same nodes, from `start` to the one
// being expanded, and have to be pushed and popped together.
void CallGraphGenerator::collect_cycles_from(const NodeId& start, const Adjacency& adjacency, NodeIdSet& visited,
                                             std::vector<std::vector<NodeId>>& cycles) {
  struct Frame {
    const std::vector<NodeId>* children;  // null when the node calls nothing
    std::size_t next = 0;
  };
  const auto children_of = [&](const NodeId& id) -> const std::vector<NodeId>* {
    const auto it = adjacency.find(id);
    return it == adjacency.end() ? nullptr : &it->second;
  };
  std::vector<Frame> stack{{children_of(start)}};
  NodeIdSet on_stack{start};
  std::vector<NodeId> path{start};
  visited.insert(start);
  while (!stack.empty()) {
    // The push_back at the end of the loop may move the frames, so `top` must not be used after
    // it.
    Frame& top = stack.back();
    if (top.children == nullptr || top.next >= top.children->size()) {
      // The erase comes before the pop because it reads the id from path.back().
      on_stack.erase(path.back());
      path.pop_back();
      stack.pop_back();
      continue;
    }
    const NodeId child = (*top.children)[top.next++];
    if (on_stack.contains(child)) {
      // A child still on the path closes a cycle, which runs from that child to the path's end.
      // With path A, B, C, D and a call from D to B, the cycle is B, C, D; a function calling
      // itself gives a cycle of one.
      const auto from = std::ranges::find(path, child);
      std::vector<NodeId> cycle(from, path.end());
      if (std::ranges::find(cycles, cycle) == cycles.end()) cycles.push_back(std::move(cycle));
    } else if (!visited.contains(child)) {
      visited.insert(child);
      on_stack.insert(child);
      path.push_back(child);
      stack.push_back({children_of(child)});
    }
  }
}

// Gives each node a small consecutive number in the order it is first met, so that walks index
// vectors instead of hashing ids. Callees are numbered too, even those that call nothing and have
// no entry of their own in `adjacency`.
DenseAdjacency::DenseAdjacency(const Adjacency& adjacency) {
  const auto number = [&](const NodeId& id) {
    const auto [it, added] = index_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
    if (added) ids_.push_back(id);
    return it->second;
  };
  // The edges are parked here because children_ can be sized only once all nodes have their
  // numbers.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const auto& [caller, callees] : adjacency) {
    const auto from = number(caller);
    for (const auto& callee : callees) pairs.emplace_back(from, number(callee));
  }
  children_.resize(ids_.size());
  for (const auto& [from, to] : pairs) children_[from].push_back(to);
  seen_.assign(ids_.size(), 0);
}

// Marking a node when it is queued rather than when it is taken gives the same (shortest) depths,
// since the queue holds depths in rising order, and keeps the queue within one entry per node.
template <class Reach>
void DenseAdjacency::walk(const NodeId& start, Reach&& reach) {
  const auto first = index_.find(start);
  if (first == index_.end()) return;  // calls nothing and is called by nothing here: depth 0
  // Every walk uses a new mark, so marks left by earlier walks no longer match and seen_ need not
  // be cleared for each root.
  const std::uint32_t mark = ++walks_;
  queue_.clear();
  queue_.emplace_back(first->second, 0);
  seen_[first->second] = mark;
  // The queue grows during the loop, so it is read by index and each entry is copied out; a
  // reference or iterator could dangle after emplace_back.
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    const auto [node, depth] = queue_[head];
    reach(node, depth);
    for (const auto child : children_[node]) {
      if (seen_[child] == mark) continue;
      seen_[child] = mark;
      queue_.emplace_back(child, depth + 1);
    }
  }
}

// Only ever raises an entry, so the order in which the roots are walked does not change the
// result. `depths` needs one slot per numbered node.
void DenseAdjacency::raise_depths_from(const NodeId& start, std::vector<std::int64_t>& depths) {
  walk(start,
       [&](std::uint32_t node, std::uint32_t depth) { depths[node] = std::max<std::int64_t>(depths[node], depth); });
}

std::vector<call_graph::FunctionInfo> find_top_level_functions(const CallGraph& graph) {
  std::vector<call_graph::FunctionInfo> out;
  for (const auto& [id, incoming] : graph.incoming) {
    if (graph.outgoing.contains(id)) continue;
    const auto& node = graph.nodes.at(id);
    if (is_function(node)) out.push_back(info_of(node, calls_into(graph, incoming)));
  }
  sort_by_count_and_cut(out, [](const call_graph::FunctionInfo& f) { return f.call_count; });
  return out;
}

// Ranks every node that has a caller, classes included, by total calls rather than by number of
// callers: two callers with merged counts of 3 and 2 give 5.
std::vector<call_graph::FunctionInfo> find_heavily_called_functions(const CallGraph& graph) {
  std::vector<call_graph::FunctionInfo> out;
  out.reserve(graph.incoming.size());
  for (const auto& [id, incoming] : graph.incoming)
    out.push_back(info_of(graph.nodes.at(id), calls_into(graph, incoming)));
  sort_by_count_and_cut(out, [](const call_graph::FunctionInfo& f) { return f.call_count; });
  return out;
}

// Not cut to a fixed length, so the recommendations can take the list's size as the true number of
// isolated functions.
std::vector<call_graph::FunctionInfo> find_isolated_functions(const CallGraph& graph) {
  std::vector<call_graph::FunctionInfo> out;
  for (const auto& [id, node] : graph.nodes) {
    if (graph.outgoing.contains(id) || graph.incoming.contains(id) || !is_function(node)) continue;
    out.push_back(info_of(node, 0));
  }
  return out;
}

// Takes the graph by value because the report ends up owning it; a caller that no longer needs its
// copy can move it in.
CallGraphReport CallGraphGenerator::generate_report(CallGraph graph) const {
  logger()->info("Generating call graph report");
  CallGraphReport report;
  for (const auto& [id, node] : graph.nodes) {
    if (is_function(node)) ++report.statistics.total_functions;
    if (is_class(node)) ++report.statistics.total_classes;
  }
  report.top_level_functions = find_top_level_functions(graph);
  report.heavily_called_functions = find_heavily_called_functions(graph);
  report.isolated_functions = find_isolated_functions(graph);

  // Lists the first ten cycles with ids counted from 1; the statistics below still give the number
  // of all cycles found.
  for (std::size_t i = 0; i < graph.cycles.size() && i < kListedCycles; ++i) {
    const auto& cycle = graph.cycles[i];
    CircularDependency listed{.functions = {}, .cycle_id = i + 1, .length = cycle.size()};
    for (const auto& id : cycle) {
      if (const auto node = graph.nodes.find(id); node != graph.nodes.end()) {
        listed.functions.push_back(fmt::format("{} ({})", node->second.name, node->second.file_path));
      }
    }
    report.circular_dependencies.push_back(std::move(listed));
  }
  report.nodes_by_depth = depths_of(graph);
  // Has to follow the function lists above, which it reads out of the report.
  report.recommendations = recommendations_for(graph, report, limits_.max_centrality_nodes);
  logger()->info("Call graph report generated successfully");

  auto& stats = report.statistics;
  const std::uint64_t n = graph.nodes.size();
  // Counts distinct caller and callee pairs: a function that calls another three times adds 1
  // here, not 3.
  stats.total_calls = graph.edges.size();
  stats.root_functions = graph.roots.size();
  stats.leaf_functions = graph.leaves.size();
  stats.circular_dependencies = graph.cycles.size();
  stats.max_call_depth = graph.max_depth;
  // Divides by all nodes, classes included: 5 edges over 4 nodes give 1.25. The lower bound of 1
  // avoids dividing by zero in an empty graph.
  stats.average_calls_per_function =
      static_cast<double>(stats.total_calls) / static_cast<double>(std::max<std::uint64_t>(n, 1));
  // The share of the n * (n - 1) possible ordered pairs that have an edge: 3 edges among 4 nodes
  // give 3 / 12 = 0.25. Below two nodes the divisor would be zero.
  stats.graph_density =
      n < 2 ? 0.0 : static_cast<double>(stats.total_calls) / (static_cast<double>(n) * static_cast<double>(n - 1));
  // Must stay last, since everything above still reads `graph`.
  report.call_graph = std::move(graph);
  return report;
}

}  // namespace larkspindle::analysis
