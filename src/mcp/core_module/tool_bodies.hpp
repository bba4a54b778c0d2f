// The bodies of the core tools, one function each, over the shared server state and the call's
// optional arguments. Each is named in its tool's row in core_tools.cpp.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/search/codebase_searcher.hpp"
#include "mcp/core_module/arguments.hpp"
#include "mcp/core_module/core_module.hpp"

namespace larkspindle::mcp {

// Logs the warning "{what}: {error}" and converts the error, as every body does before it
// passes a lower layer's failure on.
ToolError logged_failure(std::string_view what, const Error& error);
extern const larkspindle::log::Logger tools_logger;

// search::entities_of over a search that may have failed; the scores are not shown by the tools.
Result<std::vector<model::Entity>> entities_of(Result<std::vector<search::SearchResult<model::Entity>>> results);

// scan_tools.cpp
CoreToolOutcome scan_codebase(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome generate_embeddings(const LarkspindleServerState& state, const Arguments& arguments);

// search_tools.cpp
CoreToolOutcome search_entities(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome search_functions(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome search_classes(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome fuzzy_search(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_statistics(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome semantic_search(const LarkspindleServerState& state, const Arguments& arguments);

// entity_tools.cpp
CoreToolOutcome get_entity_details(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_relationships(const LarkspindleServerState& state, const Arguments& arguments);

// job_tools.cpp
CoreToolOutcome start_analysis(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_analysis_progress(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome list_analysis_jobs(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome cleanup_old_jobs(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome cancel_analysis(const LarkspindleServerState& state, const Arguments& arguments);

// analysis_tools.cpp
CoreToolOutcome analyze_code(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome find_dead_code(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome analyze_complexity(const LarkspindleServerState& state, const Arguments& arguments);

// watch_tools.cpp
CoreToolOutcome start_watching(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome stop_watching(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_watch_status(const LarkspindleServerState& state, const Arguments& arguments);

// note_tools.cpp
CoreToolOutcome add_context_note(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome search_context(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_related_context(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome prune_context(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_context_statistics(const LarkspindleServerState& state, const Arguments& arguments);

// file_tools.cpp
CoreToolOutcome describe_file(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome get_file_context(const LarkspindleServerState& state, const Arguments& arguments);
CoreToolOutcome validate_file_edit(const LarkspindleServerState& state, const Arguments& arguments);

// query_tools.cpp
CoreToolOutcome query_with_context(const LarkspindleServerState& state, const Arguments& arguments);

// modification_tools.cpp
CoreToolOutcome describe_modification(const LarkspindleServerState& state, const Arguments& arguments);

// core_module.cpp
CoreToolOutcome health_check(const LarkspindleServerState& state, const Arguments& arguments);

}  // namespace larkspindle::mcp
