// The 32 core tools as clients see them: names, descriptions and input schemas, in listing order.
// The schemas are advertised, not enforced: each tool body reads and checks its own arguments.
#pragma once

#include <span>

#include "mcp/protocol/tool_definition.hpp"

namespace larkspindle::mcp {

// Built once, on first use, and shared by every listing.
std::span<const protocol::ToolDefinition> core_tools();

}  // namespace larkspindle::mcp
