// The bodies of the core tools, one function each, over the shared server state and the call's
// optional arguments. The dispatcher picks them by tool number.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/search/codebase_searcher.hpp"
#include "mcp/core_module/arguments.hpp"
#include "mcp/core_module/core_module.hpp"

namespace larkspindle::mcp {

using ToolBody = ToolOutcome (*)(const LarkspindleServerState& state, const Arguments& arguments);

// Logs the warning "{what}: {error}" and converts the error, as every body does before it
// passes a lower layer's failure on.
ToolError logged_failure(std::string_view what, const Error& error);
extern const larkspindle::log::Logger tools_logger;

// The entities of search results, in order; the scores are not shown by the tools.
Result<std::vector<model::Entity>> entities_of(Result<std::vector<search::SearchResult<model::Entity>>> results);

// scan_tools.cpp
ToolOutcome scan_codebase(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome generate_embeddings(const LarkspindleServerState& state, const Arguments& arguments);

// search_tools.cpp
ToolOutcome search_entities(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome search_functions(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome search_classes(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome fuzzy_search(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_statistics(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome semantic_search(const LarkspindleServerState& state, const Arguments& arguments);

// entity_tools.cpp
ToolOutcome get_entity_details(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_relationships(const LarkspindleServerState& state, const Arguments& arguments);

// job_tools.cpp
ToolOutcome start_analysis(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_analysis_progress(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome list_analysis_jobs(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome cleanup_old_jobs(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome cancel_analysis(const LarkspindleServerState& state, const Arguments& arguments);

// analysis_tools.cpp
ToolOutcome analyze_code(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome find_dead_code(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome analyze_complexity(const LarkspindleServerState& state, const Arguments& arguments);

// watch_tools.cpp
ToolOutcome start_watching(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome stop_watching(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_watch_status(const LarkspindleServerState& state, const Arguments& arguments);

// note_tools.cpp
ToolOutcome add_context_note(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome search_context(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_related_context(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome prune_context(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_context_statistics(const LarkspindleServerState& state, const Arguments& arguments);

// file_tools.cpp
ToolOutcome describe_file(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome get_file_context(const LarkspindleServerState& state, const Arguments& arguments);
ToolOutcome validate_file_edit(const LarkspindleServerState& state, const Arguments& arguments);

// query_tools.cpp
ToolOutcome query_with_context(const LarkspindleServerState& state, const Arguments& arguments);

// modification_tools.cpp
ToolOutcome describe_modification(const LarkspindleServerState& state, const Arguments& arguments);

}  // namespace larkspindle::mcp
