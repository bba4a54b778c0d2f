/*
 * Finds the entity a user named, walks the relationships around it and renders them as text, JSON,
 * DOT or Mermaid. The start is looked up as a place in a file, then as a name, then as part of a
 * name. The walk goes breadth first, one query per level, and turns each stored relationship into
 * its forward form so that an edge and its mirror count once. The drawn formats need a further
 * query for node labels; text and JSON show ids. Printing comes last, so a failed lookup leaves
 * standard output empty.
 */
#include "cli/commands/call_graph.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/database/reads.hpp"
#include "core/search/name_lookup.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::cli::commands::call_graph {

namespace {

// Upper bound on the walk whatever depth is asked for: a request for 50 is walked, and reported,
// as 20.
constexpr std::size_t kDepthCeiling = 20;
constexpr std::uint64_t kStartCandidates = 10;

std::string id_text(const model::Uuid& id) { return model::uuid_to_text(id); }

// Leaves the named_alike fields at their defaults; start_among fills them when several entities
// share the name.
StartEntity start_of(const model::Entity& entity) {
  return {.id = entity.id(),
          .name = entity.name(),
          .type = std::string(entity.type_name()),
          .file_path = entity.file_path(),
          .line = entity.location().start_line};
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

// "Started at src/a.py:3; 2 other entities are named 'main' too:", then one line for each; none
// when the start's name is its own.
std::vector<std::string> named_alike_lines(const StartEntity& start, std::string_view indent) {
  // The number is exact unless the lookup hit its limit, in which case "at least" precedes it. The
  // singular is used only for exactly one other entity with no more possible: one other with
  // more_named_alike set still reads "at least 1 other entities are".
  if (start.named_alike.empty()) return {};
  const std::size_t count = start.named_alike.size();
  const bool one = count == 1 && !start.more_named_alike;
  std::vector<std::string> lines{fmt::format("Started at {}:{}; {}{} other {} named '{}' too:", start.file_path,
                                             start.line, start.more_named_alike ? "at least " : "", count,
                                             one ? "entity is" : "entities are", start.name)};
  for (const auto& other : start.named_alike)
    lines.push_back(fmt::format("{}  {}:{} {} ({})", indent, other.file_path, other.line, start.name, other.type));
  return lines;
}

std::vector<std::string> text_lines(const Walk& walk, std::string_view direction) {
  std::vector<std::string> lines{fmt::format("Call Graph for: {} ({})", walk.start.name, walk.start.type),
                                 fmt::format("Max depth: {}", walk.depth_limit),
                                 fmt::format("Direction: {}", direction)};
  for (auto& line : named_alike_lines(walk.start, "")) lines.push_back(std::move(line));
  lines.emplace_back("");
  lines.push_back(fmt::format("Relationships found: {}", walk.relationships.size()));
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
  auto named_alike = nlohmann::json::array();
  for (const auto& other : walk.start.named_alike)
    named_alike.push_back({{"file_path", other.file_path}, {"line", other.line}, {"type", other.type}});
  const nlohmann::json out{{"direction", direction},
                           {"entity", walk.start.name},
                           {"entity_file", walk.start.file_path},
                           {"entity_id", id_text(walk.start.id)},
                           {"entity_line", walk.start.line},
                           {"entity_type", walk.start.type},
                           {"max_depth", walk.depth_limit},
                           {"named_alike", std::move(named_alike)},
                           {"relationships", std::move(relationships)}};
  // Compact output on one line. The replace handler swaps invalid UTF-8 in names or paths for
  // U+FFFD, where the default handler would throw.
  return {out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// The start, then every other end of the walk's relationships in the order first met.
std::vector<model::Uuid> drawn_nodes(const Walk& walk) {
  // Seeding with the start keeps it in the drawing when the walk found no relationships. The set
  // only answers whether an id was met; the vector keeps the order, so the output follows the walk
  // and not the hash order.
  std::vector<model::Uuid> nodes{walk.start.id};
  std::unordered_set<model::Uuid, model::UuidHash> seen{walk.start.id};
  for (const auto& r : walk.relationships) {
    for (const auto& id : {r.source_id, r.target_id})
      if (seen.insert(id).second) nodes.push_back(id);
  }
  return nodes;
}

std::string label_text(std::string_view name, std::string_view type) { return fmt::format("{} ({})", name, type); }

// The start's own label, else the one in `labels`, else the id.
std::string label_of(const model::Uuid& id, const Walk& walk, const NodeLabels& labels) {
  // The start is labelled from the walk itself, so it has a label even if `labels` lacks it. An
  // end with no stored name shows its id.
  if (id == walk.start.id) return label_text(walk.start.name, walk.start.type);
  const auto found = labels.find(id);
  return found != labels.end() ? found->second : id_text(id);
}

// Plain calls are the usual edge and are drawn bare; the other kinds have their name written on
// the edge.
bool labelled(const model::Relationship& r) { return r.relationship_type != model::RelationshipType::Calls; }

// A drawing's comment lines: the entities named like the start, one comment each.
std::vector<std::string> comment_lines(const Walk& walk, std::string_view marker) {
  // Trimming removes the deeper indent of the follow-on lines, so each comment starts with the
  // same four spaces and marker.
  std::vector<std::string> lines;
  for (const auto& line : named_alike_lines(walk.start, ""))
    lines.push_back(fmt::format("    {} {}", marker, utils::trim(line)));
  return lines;
}

std::vector<std::string> dot_lines(const Walk& walk, const NodeLabels& labels) {
  std::vector<std::string> lines{"digraph callgraph {"};
  for (auto& line : comment_lines(walk, "//")) lines.push_back(std::move(line));
  // Each node is declared once with its label, and the edges below refer to it by id, so two
  // entities with the same name stay separate nodes.
  for (const auto& id : drawn_nodes(walk))
    lines.push_back(fmt::format("    \"{}\" [label=\"{}\"];", id_text(id), dot_escaped(label_of(id, walk, labels))));
  for (const auto& r : walk.relationships) {
    // An external label is placed once the layout is done: a plain one is laid out as a node of its
    // own, which on a graph of a thousand edges keeps dot busy for minutes.
    const std::string attributes =
        labelled(r) ? fmt::format(" [xlabel=\"{}\"]", model::to_string(r.relationship_type)) : std::string();
    lines.push_back(fmt::format("    \"{}\" -> \"{}\"{};", id_text(r.source_id), id_text(r.target_id), attributes));
  }
  lines.emplace_back("}");
  return lines;
}

std::vector<std::string> mermaid_lines(const Walk& walk, const NodeLabels& labels) {
  const auto node = [&](const model::Uuid& id) {
    // The leading E makes each node id start with a letter even when the id's text starts with a
    // digit. The label is repeated wherever the node appears in an edge, which Mermaid accepts for
    // the same id.
    return fmt::format("E{}[\"{}\"]", id_text(id), mermaid_escaped(label_of(id, walk, labels)));
  };
  std::vector<std::string> lines{"```mermaid", "graph TD"};
  for (auto& line : comment_lines(walk, "%%")) lines.push_back(std::move(line));
  // The start gets a line of its own, so a walk without relationships still draws one node.
  lines.push_back("    " + node(walk.start.id));
  for (const auto& r : walk.relationships) {
    const std::string arrow =
        labelled(r) ? fmt::format("-->|{}|", model::to_string(r.relationship_type)) : std::string("-->");
    lines.push_back(fmt::format("    {} {} {}", node(r.source_id), arrow, node(r.target_id)));
  }
  lines.emplace_back("```");
  return lines;
}

// A relationship as the forward edge it is or mirrors: from the caller to the callee.
model::Relationship forward(const model::Relationship& r) {
  // A kind without a mirror is returned as stored. Otherwise the ends are swapped and the kind
  // replaced: A to B of a mirrored kind becomes B to A of its counterpart. The other fields stay
  // those of the stored relationship.
  const auto mirrored = model::mirrored_kind(r.relationship_type);
  if (!mirrored) return r;
  model::Relationship out = r;
  out.source_id = r.target_id;
  out.target_id = r.source_id;
  out.relationship_type = *mirrored;
  return out;
}

// A forward edge's ends and kind: the one key of a relationship and its mirror.
struct EdgeKey {
  model::Uuid source{};
  model::Uuid target{};
  model::RelationshipType type = model::RelationshipType::Calls;
  bool operator==(const EdgeKey&) const = default;
};

// Multiplying only the target's hash makes the result depend on direction, so A to B and B to A
// normally hash apart, and an edge from an entity to itself does not cancel to zero. Collisions
// are settled by EdgeKey's equality.
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& key) const {
    const model::UuidHash hash;
    return hash(key.source) ^ (hash(key.target) * 31) ^ static_cast<std::size_t>(key.type);
  }
};

}  // namespace

namespace {

using larkspindle::search::NameOrder;
using larkspindle::search::NameQuery;
using larkspindle::search::NameTest;

CliResult<std::vector<model::Entity>> named(const db::Database& database, const NameQuery& query) {
  return larkspindle::search::entities_of(LS_TRY(lift(larkspindle::search::find_by_name(database.pool(), query))));
}

// The first of `candidates` by what they stand for, then by file and line, with the others named
// beside it.
CliResult<StartEntity> start_among(const db::Database& database, std::vector<model::Entity> candidates, bool more) {
  // `candidates` must not be empty, since the front is taken after the sort; both callers check
  // first. The rest are listed in the same sorted order. `more` says whether the lookup that
  // produced them may have been cut short.
  const std::string root = LS_TRY(lift(larkspindle::search::standing_root(database.pool())));
  std::ranges::sort(candidates, {}, [&](const model::Entity& e) {
    return std::tuple(larkspindle::search::standing_of(e.type_name(), e.file_path(), root),
                      std::string_view(e.file_path()), e.location().start_line);
  });
  StartEntity start = start_of(candidates.front());
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const auto& other = candidates[i];
    start.named_alike.push_back({std::string(other.type_name()), other.file_path(), other.location().start_line});
  }
  start.more_named_alike = more;
  return start;
}

// `FILE:LINE` and `FILE:NAME` split at the first colon that is no half of "::"; none unless both
// parts are there.
std::optional<std::pair<std::string_view, std::string_view>> place_parts(std::string_view text) {
  // "a.cpp:ns::f" splits into "a.cpp" and "ns::f", because the first colon is a single one. In
  // "ns::f" both colons are stepped over and nothing is left to split at. ":12" and "a.py:" have
  // an empty part and give none, which sends the text on to the name lookup.
  for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] == ':') {
      ++at;
      continue;
    }
    if (at == 0 || at + 1 == text.size()) return std::nullopt;
    return std::pair(text.substr(0, at), text.substr(at + 1));
  }
  return std::nullopt;
}

// The start `FILE:LINE` or `FILE:NAME` names, FILE being an indexed path or its end after a "/":
// the innermost entity of the file whose lines hold LINE, or the entities named NAME there. None
// when no indexed file is FILE, so that the text is looked up as a name.
CliResult<std::optional<StartEntity>> start_at_place(const db::Database& database, std::string_view text) {
  const auto parts = place_parts(text);
  if (!parts) return std::nullopt;
  const auto [file, rest] = *parts;
  const auto paths = LS_TRY(lift(db::paths_ending_with(database.pool(), file)));
  // This is the last point where the text can still be taken as a plain name. Once a file matches,
  // a line or name that is not found in it is an error, not a reason to search elsewhere.
  if (paths.empty()) return std::nullopt;
  const auto not_found = [&] {
    return std::unexpected(CliError(fmt::format("Entity '{}' not found in database", text)));
  };
  std::uint32_t line = 0;
  if (const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
      error == std::errc() && end == rest.data() + rest.size()) {
    for (const auto& path : paths) {
      const auto entities = LS_TRY(lift(database.get_entities_by_file(path)));
      const model::Entity* innermost = nullptr;
      for (const auto& e : entities) {
        const auto& where = e.location();
        if (where.start_line > line || where.end_line < line) continue;
        if (!innermost || larkspindle::search::encloses(innermost->location(), where)) innermost = &e;
      }
      // The first path with an entity around the line decides. When FILE is the end of several
      // indexed paths, the later ones are not looked at.
      if (innermost) return start_of(*innermost);
    }
    return not_found();
  }
  // No limit here, because the file filter runs after the query: a limited result could be filled
  // by entities of other files and lose the one that was asked for. For the same reason `more` is
  // false below.
  auto candidates = LS_TRY(named(database, {.text = std::string(rest),
                                            .order = NameOrder::stored,
                                            .exact_first = true,
                                            .limit = std::numeric_limits<std::uint64_t>::max()}));
  // binary_search needs `paths` in ascending order; an unsorted list would drop entities that do
  // belong to a matching file.
  std::erase_if(candidates, [&](const model::Entity& e) { return !std::ranges::binary_search(paths, e.file_path()); });
  if (candidates.empty()) return not_found();
  return LS_TRY(start_among(database, std::move(candidates), false));
}

}  // namespace

// Each step runs only when the one before found nothing, except that an error ends the search,
// including the one for a known file without the entity.
CliResult<StartEntity> find_start(const db::Database& database, std::string_view text) {
  if (auto at_place = LS_TRY(start_at_place(database, text))) return std::move(*at_place);
  auto exact = LS_TRY(
      named(database,
            {.text = std::string(text), .order = NameOrder::stored, .exact_first = true, .limit = kNamedAlikeLimit}));
  if (!exact.empty()) {
    // A full result may have been cut at the limit, so the number of others is then reported as a
    // lower bound.
    const bool more = exact.size() >= kNamedAlikeLimit;
    return start_among(database, std::move(exact), more);
  }
  const auto found = LS_TRY(named(
      database,
      {.text = std::string(text), .test = NameTest::contains, .order = NameOrder::stored, .limit = kStartCandidates}));
  if (found.empty()) return std::unexpected(CliError(fmt::format("Entity '{}' not found in database", text)));
  // A match on part of a name takes the first row in stored order and lists no others, since the
  // entities found need not share a name.
  return start_of(found.front());
}

// All entities of one frontier have the same depth. With a max_depth of 1 the start is expanded at
// depth 0 and its neighbours, at depth 1, are not; with 0 no relationships are collected. A
// direction other than "incoming" or "outgoing" follows edges both ways.
CliResult<Walk> walk(const db::Database& database, StartEntity start, std::size_t max_depth,
                     std::string_view direction) {
  Walk out{.start = std::move(start), .depth_limit = std::min(max_depth, kDepthCeiling), .relationships = {}};
  const bool incoming_only = direction == "incoming";
  const bool outgoing_only = direction == "outgoing";
  std::unordered_set<model::Uuid, model::UuidHash> visited{out.start.id};
  // A relationship joining two expanded entities is met from both ends, and with its mirror: it is
  // collected once.
  std::unordered_set<EdgeKey, EdgeKeyHash> collected;
  std::vector<std::pair<model::Uuid, std::size_t>> frontier{{out.start.id, 0}};
  while (!frontier.empty()) {
    std::vector<std::pair<model::Uuid, std::size_t>> next;
    std::vector<std::string> ids;
    ids.reserve(frontier.size());
    for (const auto& [id, depth] : frontier) ids.push_back(id_text(id));
    const auto fetched = LS_TRY(lift(db::get_relationships_for_ids(database.pool(), ids)));
    std::vector<model::Relationship> forward_edges;
    forward_edges.reserve(fetched.size());
    // The direction tests below rely on this step: after it, source is the caller and target the
    // callee, whichever of the two mirrored rows was stored.
    for (const auto& r : fetched) forward_edges.push_back(forward(r));
    for (const auto& [id, depth] : frontier) {
      // Entities at the limit add nothing to `next`, so the following frontier is empty and the
      // loop ends.
      if (depth >= out.depth_limit) continue;
      for (const auto& r : forward_edges) {
        const bool from_here = r.source_id == id;
        const bool to_here = r.target_id == id;
        // An edge is kept if it leaves this entity and outgoing edges are wanted, or enters it and
        // incoming ones are. For "incoming", an edge from here to another entity fails both halves
        // and is skipped.
        if ((!from_here || incoming_only) && (!to_here || outgoing_only)) continue;
        // Skipping a known edge loses no neighbour: both of its ends were marked visited when it
        // was first collected.
        if (!collected.insert({r.source_id, r.target_id, r.relationship_type}).second) continue;
        out.relationships.push_back(r);
        // The neighbour is the far end of the edge: the target when it is followed forward, the
        // source when it is followed back to a caller.
        const bool forward_step = from_here && !incoming_only;
        const model::Uuid& neighbour = forward_step ? r.target_id : r.source_id;
        // Marking an entity when it is queued, not when it is expanded, queues it once at its
        // smallest depth and makes cycles end. For A to B to A, the second edge is collected but A
        // is not queued again.
        if (visited.insert(neighbour).second) next.emplace_back(neighbour, depth + 1);
      }
    }
    frontier = std::move(next);
  }
  return out;
}

CliResult<NodeLabels> node_labels(const db::Database& database, const Walk& walk) {
  // The set removes repeats, so an entity with many edges is asked for once. The set's order does
  // not matter, because the result is looked up by id.
  std::unordered_set<model::Uuid, model::UuidHash> ends;
  for (const auto& r : walk.relationships) ends.insert({r.source_id, r.target_id});
  const std::vector<model::Uuid> ids(ends.begin(), ends.end());
  NodeLabels labels;
  for (const auto& stored : LS_TRY(lift(database.get_entity_names_by_ids(ids))))
    labels.try_emplace(stored.id, label_text(stored.name, stored.type));
  return labels;
}

// The lines are joined without a final line end, which execute adds. Only the two drawn formats
// read `labels`.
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
