// Conversions of protocol answers into the tool records: locations (URIs become paths), symbols
// (nested answers flattened into "Outer::Inner" names), selection-range chains and hover texts.
// None of them fails except the hover text, whose contents the protocol reader keeps as sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/client/types.hpp"
#include "lsp/error.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp::tools {

Range range_from_lsp(const types::Range& range);

// The path from `uri_to_path` of the URI; the range unchanged.
Location location_from_lsp(const types::Location& location);

// A definition-style answer in the server's order: nothing for null; for links, each target's path
// and its target selection range (the target range and origin are not used).
std::vector<Location> locations_from_lsp(std::optional<types::GotoDefinitionResponse> answer);
std::vector<Location> locations_from_lsp(std::optional<types::ListOf<types::Location>> answer);

// A nested document-symbol answer in depth-first pre-order: each name prefixed by its ancestors'
// qualified name and "::", the container the parent's qualified name, the range the selection
// range, and every file path `file_path` exactly as given.
std::vector<Symbol> flatten_symbols(std::vector<types::DocumentSymbol> symbols, std::optional<std::string> parent,
                                    std::string_view file_path);

// One flat symbol: its own name, its container as the server gave it, the path from its URI.
Symbol symbol_from_information(types::SymbolInformation symbol);

// A "textDocument/documentSymbol" answer: flat lists element by element, nested ones flattened
// with `file_path`; null is the empty list.
std::vector<Symbol> document_symbols_from_lsp(std::optional<types::DocumentSymbolResponse> answer,
                                              std::string_view file_path);

// A "workspace/symbol" answer in the server's order; items whose location is a URI alone are dropped.
std::vector<WorkspaceSymbol> workspace_symbols_from_lsp(std::optional<types::WorkspaceSymbolResponse> answer);

// The whole chain, innermost first.
SelectionRange convert_selection_range(const types::SelectionRange& range);

// The hover contents as one text: a marked string converted, a list of them joined by "\n---\n",
// markup content's value unchanged; null is the empty text. Contents of another shape fail with
// the Json error "Failed to deserialize response: ...".
LspResult<std::string> hover_text(const std::optional<types::Hover>& hover);

}  // namespace larkspindle::lsp::tools
