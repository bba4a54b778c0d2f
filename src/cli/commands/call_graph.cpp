#include "cli/commands/call_graph.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "core/search/name_lookup.hpp"

namespace larkspindle::cli::commands::call_graph {

namespace {

constexpr std::size_t kDepthCeiling = 20;
constexpr std::uint64_t kStartCandidates = 10;

std::string id_text(const model::Uuid& id) { return model::uuid_to_text(id); }

StartEntity start_of(const model::Entity& entity) {
  return {entity.id(), entity.name(), std::string(entity.type_name())};
}

// A DOT string body: quotes and backslashes escaped.
std::string dot_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A Mermaid label body: a quote would end the label, so it becomes the entity code.
std::string mermaid_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"') {
      out += "#quot;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> text_lines(const Walk& walk, std::string_view direction) {
  std::vector<std::string> lines{fmt::format("Call Graph for: {} ({})", walk.start.name, walk.start.type),
                                 fmt::format("Max depth: {}", walk.depth_limit),
                                 fmt::format("Direction: {}", direction), "",
                                 fmt::format("Relationships found: {}", walk.relationships.size())};
  for (const auto& r : walk.relationships) {
    lines.push_back(fmt::format("  {} --> {} ({})", id_text(r.source_id), id_text(r.target_id),
                                model::to_string(r.relationship_type)));
  }
  return lines;
}

std::vector<std::string> json_lines(const Walk& walk, std::string_view direction) {
  auto relationships = nlohmann::json::array();
  for (const auto& r : walk.relationships) {
    relationships.push_back({{"source", id_text(r.source_id)},
                             {"target", id_text(r.target_id)},
                             {"type", model::to_string(r.relationship_type)}});
  }
  const nlohmann::json out{
      {"direction", direction},         {"entity", walk.start.name},     {"entity_id", id_text(walk.start.id)},
      {"entity_type", walk.start.type}, {"max_depth", walk.depth_limit}, {"relationships", std::move(relationships)}};
  return {out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// One edge of a drawing, read as its forward kind: from the caller to the callee.
struct DrawnEdge {
  model::Uuid source{};
  model::Uuid target{};
  model::RelationshipType type = model::RelationshipType::Calls;
  bool operator==(const DrawnEdge&) const = default;
};

struct DrawnEdgeHash {
  std::size_t operator()(const DrawnEdge& edge) const {
    const model::UuidHash hash;
    return hash(edge.source) ^ (hash(edge.target) * 31) ^ static_cast<std::size_t>(edge.type);
  }
};

// The walk's relationships as forward edges, each once, in the order first met.
std::vector<DrawnEdge> drawn_edges(const Walk& walk) {
  std::vector<DrawnEdge> edges;
  std::unordered_set<DrawnEdge, DrawnEdgeHash> seen;
  for (const auto& r : walk.relationships) {
    const auto forward = model::mirrored_kind(r.relationship_type);
    const DrawnEdge edge = forward ? DrawnEdge{r.target_id, r.source_id, *forward}
                                   : DrawnEdge{r.source_id, r.target_id, r.relationship_type};
    if (seen.insert(edge).second) edges.push_back(edge);
  }
  return edges;
}

// The start, then every other end of `edges` in the order first met.
std::vector<model::Uuid> drawn_nodes(const Walk& walk, const std::vector<DrawnEdge>& edges) {
  std::vector<model::Uuid> nodes{walk.start.id};
  std::unordered_set<model::Uuid, model::UuidHash> seen{walk.start.id};
  for (const auto& edge : edges) {
    for (const auto& id : {edge.source, edge.target})
      if (seen.insert(id).second) nodes.push_back(id);
  }
  return nodes;
}

std::string label_text(std::string_view name, std::string_view type) { return fmt::format("{} ({})", name, type); }

// The start's own label, else the one in `labels`, else the id.
std::string label_of(const model::Uuid& id, const Walk& walk, const NodeLabels& labels) {
  if (id == walk.start.id) return label_text(walk.start.name, walk.start.type);
  const auto found = labels.find(id);
  return found != labels.end() ? found->second : id_text(id);
}

bool labelled(const DrawnEdge& edge) { return edge.type != model::RelationshipType::Calls; }

std::vector<std::string> dot_lines(const Walk& walk, const NodeLabels& labels) {
  const auto edges = drawn_edges(walk);
  std::vector<std::string> lines{"digraph callgraph {"};
  for (const auto& id : drawn_nodes(walk, edges))
    lines.push_back(fmt::format("    \"{}\" [label=\"{}\"];", id_text(id), dot_escaped(label_of(id, walk, labels))));
  for (const auto& edge : edges) {
    // An external label is placed once the layout is done: a plain one is laid out as a node of its
    // own, which on a graph of a thousand edges keeps dot busy for minutes.
    const std::string attributes =
        labelled(edge) ? fmt::format(" [xlabel=\"{}\"]", model::to_string(edge.type)) : std::string();
    lines.push_back(fmt::format("    \"{}\" -> \"{}\"{};", id_text(edge.source), id_text(edge.target), attributes));
  }
  lines.emplace_back("}");
  return lines;
}

std::vector<std::string> mermaid_lines(const Walk& walk, const NodeLabels& labels) {
  const auto node = [&](const model::Uuid& id) {
    return fmt::format("E{}[\"{}\"]", id_text(id), mermaid_escaped(label_of(id, walk, labels)));
  };
  std::vector<std::string> lines{"```mermaid", "graph TD", "    " + node(walk.start.id)};
  for (const auto& edge : drawn_edges(walk)) {
    const std::string arrow = labelled(edge) ? fmt::format("-->|{}|", model::to_string(edge.type)) : "-->";
    lines.push_back(fmt::format("    {} {} {}", node(edge.source), arrow, node(edge.target)));
  }
  lines.emplace_back("```");
  return lines;
}

}  // namespace

CliResult<StartEntity> find_start(const db::Database& database, std::string_view text) {
  using larkspindle::search::NameOrder;
  using larkspindle::search::NameQuery;
  using larkspindle::search::NameTest;
  const auto lookup = [&](const NameQuery& query) {
    return lift(larkspindle::search::find_by_name(database.pool(), query));
  };
  const auto exact = LS_TRY(lookup({.text = std::string(text), .order = NameOrder::stored, .limit = 1}));
  if (!exact.empty()) return start_of(exact.front().entity);
  const auto found = LS_TRY(lookup(
      {.text = std::string(text), .test = NameTest::contains, .order = NameOrder::stored, .limit = kStartCandidates}));
  if (found.empty()) return std::unexpected(CliError(fmt::format("Entity '{}' not found in database", text)));
  return start_of(found.front().entity);
}

CliResult<Walk> walk(const db::Database& database, StartEntity start, std::size_t max_depth,
                     std::string_view direction) {
  Walk out{.start = std::move(start), .depth_limit = std::min(max_depth, kDepthCeiling), .relationships = {}};
  const bool incoming_only = direction == "incoming";
  const bool outgoing_only = direction == "outgoing";
  std::unordered_set<model::Uuid, model::UuidHash> visited{out.start.id};
  // A relationship joining two expanded entities is met from both ends; it is collected once.
  std::unordered_set<model::Uuid, model::UuidHash> collected;
  std::vector<std::pair<model::Uuid, std::size_t>> frontier{{out.start.id, 0}};
  while (!frontier.empty()) {
    std::vector<std::pair<model::Uuid, std::size_t>> next;
    std::vector<std::string> ids;
    ids.reserve(frontier.size());
    for (const auto& [id, depth] : frontier) ids.push_back(id_text(id));
    const auto fetched = LS_TRY(lift(db::get_relationships_for_ids(database.pool(), ids)));
    for (const auto& [id, depth] : frontier) {
      if (depth >= out.depth_limit) continue;
      for (const auto& r : fetched) {
        const bool from_here = r.source_id == id;
        if (!from_here && r.target_id != id) continue;
        if (incoming_only && r.target_id != id) continue;
        if (outgoing_only && !from_here) continue;
        if (!collected.insert(r.id).second) continue;
        out.relationships.push_back(r);
        const model::Uuid& neighbour = from_here ? r.target_id : r.source_id;
        if (visited.insert(neighbour).second) next.emplace_back(neighbour, depth + 1);
      }
    }
    frontier = std::move(next);
  }
  return out;
}

CliResult<NodeLabels> node_labels(const db::Database& database, const Walk& walk) {
  std::unordered_set<model::Uuid, model::UuidHash> ends;
  for (const auto& r : walk.relationships) ends.insert({r.source_id, r.target_id});
  const std::vector<model::Uuid> ids(ends.begin(), ends.end());
  NodeLabels labels;
  for (const auto& stored : LS_TRY(lift(database.get_entity_names_by_ids(ids))))
    labels.try_emplace(stored.id, label_text(stored.name, stored.type));
  return labels;
}

std::string render(const Walk& walk, CallGraphFormat format, std::string_view direction, const NodeLabels& labels) {
  switch (format) {
    case CallGraphFormat::json:
      return fmt::format("{}", fmt::join(json_lines(walk, direction), "\n"));
    case CallGraphFormat::dot:
      return fmt::format("{}", fmt::join(dot_lines(walk, labels), "\n"));
    case CallGraphFormat::mermaid:
      return fmt::format("{}", fmt::join(mermaid_lines(walk, labels), "\n"));
    case CallGraphFormat::text:
      break;
  }
  return fmt::format("{}", fmt::join(text_lines(walk, direction), "\n"));
}

CliResult<void> execute(const CallGraph& args, const db::Database& database) {
  auto start = LS_TRY(find_start(database, args.entity));
  const auto walked = LS_TRY(walk(database, std::move(start), args.max_depth, args.direction));
  const bool drawn = args.format == CallGraphFormat::dot || args.format == CallGraphFormat::mermaid;
  const NodeLabels labels = drawn ? LS_TRY(node_labels(database, walked)) : NodeLabels{};
  fmt::print("{}\n", render(walked, args.format, args.direction, labels));
  std::fflush(stdout);
  return {};
}

}  // namespace larkspindle::cli::commands::call_graph
