// `call-graph`: finds one entity by name and walks the stored relationships out from it, breadth
// first, printing what it met as text, JSON, Graphviz DOT or a Mermaid diagram. It runs no analysis.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/database/database.hpp"
#include "core/model/relationship.hpp"

namespace larkspindle::cli::commands::call_graph {

// How many entities named as the start the look-up reads, the start among them.
inline constexpr std::uint64_t kNamedAlikeLimit = 100;

// Where an entity stands: for the start, and for the others bearing its name.
struct EntityPlace {
  std::string type;  // the entity type tag, e.g. "function"
  std::string file_path;
  std::uint32_t line = 0;  // 1-based
};

struct StartEntity {
  model::Uuid id{};
  std::string name;
  std::string type;  // the entity type tag, e.g. "function"
  std::string file_path = {};
  std::uint32_t line = 0;
  // The other entities named exactly as the start, by file and line (at most kNamedAlikeLimit - 1);
  // empty when the start was found by a part of its name.
  std::vector<EntityPlace> named_alike = {};
  bool more_named_alike = false;  // the look-up stopped at its limit
};

// The walk's relationships are forward: a mirror (called_by, has_method, ...) is read as the edge it
// mirrors, so each relationship is listed once, from caller to callee.
struct Walk {
  StartEntity start;
  std::size_t depth_limit = 0;                     // max_depth, at most 20
  std::vector<model::Relationship> relationships;  // each once, forward, in the order first met
};

// The entity `text` names: `FILE:LINE` the innermost entity of an indexed file whose path is FILE or
// ends with "/" and FILE that spans the line, `FILE:NAME` the one named NAME there; else the entity
// named exactly `text` when there is one, else the first whose name contains it. Of several, the
// first by what they stand for (search::standing_of: a definition in a library's code first), then
// by file and line.
CliResult<StartEntity> find_start(const db::Database& database, std::string_view text);

// One relationship query per level. "outgoing" follows relationships forward from the entities
// reached (what the start calls, uses, ...), "incoming" backward (what calls it), any other text
// both ways.
CliResult<Walk> walk(const db::Database& database, StartEntity start, std::size_t max_depth,
                     std::string_view direction);

// "name (type)" of entities by id.
using NodeLabels = std::unordered_map<model::Uuid, std::string, model::UuidHash>;

// The labels of the stored entities at the ends of the walk's relationships.
CliResult<NodeLabels> node_labels(const db::Database& database, const Walk& walk);

// The lines of the output, joined by "\n", without the final line break: the walk's relationships
// in the order collected, with the entities named like the start where there are any. The DOT and
// Mermaid drawings name nodes by id, label them from `labels` (an id without one by the id itself)
// and the kind on every edge other than calls.
std::string render(const Walk& walk, CallGraphFormat format, std::string_view direction, const NodeLabels& labels);

CliResult<void> execute(const CallGraph& args, const db::Database& database);

}  // namespace larkspindle::cli::commands::call_graph
