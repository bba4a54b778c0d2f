// `call-graph`: finds one entity by name and walks the stored relationships out from it, breadth
// first, printing what it met as text, JSON, Graphviz DOT or a Mermaid diagram. It runs no analysis.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The lines of the output, joined by "\n", without the final line break.
std::string render(const Walk& walk, CallGraphFormat format, std::string_view direction);

CliResult<void> execute(const CallGraph& args, const db::Database& database);

}  // namespace larkspindle::cli::commands::call_graph
