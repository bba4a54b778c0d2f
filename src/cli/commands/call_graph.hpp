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

struct StartEntity {
  model::Uuid id{};
  std::string name;
  std::string type;  // the entity type tag, e.g. "function"
};

struct Walk {
  StartEntity start;
  std::size_t depth_limit = 0;                     // max_depth, at most 20
  std::vector<model::Relationship> relationships;  // each once, in the order first met
};

// The entity named exactly `text` when there is one, else the first whose name contains it.
CliResult<StartEntity> find_start(const db::Database& database, std::string_view text);

// One relationship query per level; "incoming" and "outgoing" restrict the direction, any other
// text walks both.
CliResult<Walk> walk(const db::Database& database, StartEntity start, std::size_t max_depth,
                     std::string_view direction);

// "name (type)" of entities by id.
using NodeLabels = std::unordered_map<model::Uuid, std::string, model::UuidHash>;

// The labels of the stored entities at the ends of the walk's relationships.
CliResult<NodeLabels> node_labels(const db::Database& database, const Walk& walk);

// The lines of the output, joined by "\n", without the final line break. Text and JSON list the
// walk's relationships as collected. The DOT and Mermaid drawings show each relationship once, a
// mirror (called_by, has_method, ...) as the forward edge it mirrors, with nodes named by id and
// labelled from `labels` (an id without one by the id itself), and the kind on every edge other
// than calls.
std::string render(const Walk& walk, CallGraphFormat format, std::string_view direction, const NodeLabels& labels);

CliResult<void> execute(const CallGraph& args, const db::Database& database);

}  // namespace larkspindle::cli::commands::call_graph
