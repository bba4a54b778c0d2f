// The LSP tool bodies, one per tool, grouped by the file that defines them. Each follows the steps
// of frame.hpp: read its arguments, get the file's client (or a running server), send one request,
// convert the answer into the tool records and return the result's text.
#pragma once

#include "mcp/lsp_tools/frame.hpp"

namespace larkspindle::mcp::lsp_tools {

// One signature for every body, so some leave a parameter unused.
#define LARKSPINDLE_LSP_TOOL_BODY(name)                                                               \
  lsp::async::Task<LspToolOutcome> name([[maybe_unused]] std::shared_ptr<lsp::Translator> translator, \
                                        [[maybe_unused]] Arguments arguments,                         \
                                        [[maybe_unused]] const db::Database* index)

// navigation.cpp: one position, one request.
LARKSPINDLE_LSP_TOOL_BODY(get_hover_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_definition_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_references_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_type_definitions_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_implementations_impl);

// diagnostics.cpp: the problems the server reports in a file.
LARKSPINDLE_LSP_TOOL_BODY(get_diagnostics_impl);

// symbols.cpp: document and workspace symbols, whole or paged.
LARKSPINDLE_LSP_TOOL_BODY(get_document_symbols_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_workspace_symbols_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_symbols_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_project_symbols_impl);

// edit_tools.cpp: the server's edits written into the files.
LARKSPINDLE_LSP_TOOL_BODY(format_document_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_range_format_impl);
LARKSPINDLE_LSP_TOOL_BODY(rename_symbol_impl);

// server_tools.cpp: the running servers looked at and steered; a project's files.
LARKSPINDLE_LSP_TOOL_BODY(get_server_status_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_server_capabilities_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_server_projects_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_project_files_impl);
LARKSPINDLE_LSP_TOOL_BODY(start_server_impl);
LARKSPINDLE_LSP_TOOL_BODY(stop_server_impl);
LARKSPINDLE_LSP_TOOL_BODY(restart_server_impl);

// completion.cpp: the candidates at a position and the details of one.
LARKSPINDLE_LSP_TOOL_BODY(get_completions_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_completion_resolve_impl);

// code_actions.cpp: the fixes offered for a range and the details of one.
LARKSPINDLE_LSP_TOOL_BODY(get_code_actions_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_code_action_resolve_impl);

// hierarchy.cpp: call and type hierarchies, and the walks from their items.
LARKSPINDLE_LSP_TOOL_BODY(get_call_hierarchy_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_incoming_calls_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_outgoing_calls_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_type_hierarchy_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_subtypes_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_supertypes_impl);

// document_features.cpp: one document as an editor paints it.
LARKSPINDLE_LSP_TOOL_BODY(get_highlights_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_linked_editing_range_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_selection_range_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_colors_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_inlay_hints_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_semantic_tokens_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_links_impl);
LARKSPINDLE_LSP_TOOL_BODY(get_folding_ranges_impl);

}  // namespace larkspindle::mcp::lsp_tools
