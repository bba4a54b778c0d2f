// The language-server and architecture tools as clients see them. Both lists are built afresh on
// every call (the bodies that serve them live with the language-server bridge).
#pragma once

#include <vector>

#include "mcp/protocol/tool_definition.hpp"

namespace larkspindle::mcp {

// The LSP tools, in listing order.
std::vector<protocol::ToolDefinition> tool_list();

// The architecture tools, in listing order.
std::vector<protocol::ToolDefinition> arch_tool_list();

// The input schema the ten position tools share; `extra`'s entries, when it is a non-empty
// object, are added as further properties (an entry of the same name replaces a base property).
nlohmann::json position_schema(nlohmann::json extra);

}  // namespace larkspindle::mcp
