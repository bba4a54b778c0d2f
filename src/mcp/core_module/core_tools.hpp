// The core tools, one row each in core_tools.cpp: the name clients call, the body a call runs, and
// the description and input schema the listing shows. Listing and dispatch read the same rows.
// The router holds a call's arguments against its schema (member types, numbers, paths, required
// members) before the body runs (argument_error in arguments.hpp); the body checks the rest itself.
//
// Adding a core tool: name its body in core_tool_list.hpp (tool_bodies.hpp declares it from there),
// define it in the file of its group, and add its row in core_tools.cpp at its place in the listing
// (a row without a body does not build).
#pragma once

#include <span>
#include <string_view>

#include "mcp/core_module/core_module.hpp"
#include "mcp/protocol/tool_definition.hpp"

namespace larkspindle::mcp {

// The core tools as listed, in listing order. Built once, on first use, and shared by every listing.
std::span<const protocol::ToolDefinition> core_tools();

// The body of the core tool of that exact name; null for any other name.
CoreToolBody* core_tool_body(std::string_view name);

}  // namespace larkspindle::mcp
