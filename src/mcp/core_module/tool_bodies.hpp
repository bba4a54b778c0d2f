// The bodies of the core tools, one function each, over the shared server state and the call's
// optional arguments, named in core_tool_list.hpp. Each is named in its tool's row in core_tools.cpp.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/search/name_lookup.hpp"
#include "mcp/core_module/arguments.hpp"
#include "mcp/core_module/core_module.hpp"
#include "mcp/core_module/core_tool_list.hpp"

namespace larkspindle::mcp {

// Logs the warning "{what}: {error}" and converts the error, as every body does before it
// passes a lower layer's failure on.
ToolError logged_failure(std::string_view what, const Error& error);
extern const larkspindle::log::Logger tools_logger;

// The entities search::find_by_name finds in the server's index; the scores are not shown by the
// tools.
Result<std::vector<model::Entity>> find_entities(const LarkspindleServerState& state, const search::NameQuery& query);

// The values search_context's "search_type" takes, as its schema lists them.
std::span<const std::string_view> note_search_types();

// The bodies, declared from the one list of them.
#define LARKSPINDLE_DECLARE_CORE_TOOL_BODY(name) CoreToolBody name;
LARKSPINDLE_CORE_TOOL_BODIES(LARKSPINDLE_DECLARE_CORE_TOOL_BODY)
#undef LARKSPINDLE_DECLARE_CORE_TOOL_BODY

}  // namespace larkspindle::mcp
