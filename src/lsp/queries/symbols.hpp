// Symbol listings through the bridge: the symbols of one file ("textDocument/documentSymbol") and
// the search over a running server's workspace ("workspace/symbol"). These are the only questions
// that check what the server declared before asking.
#pragma once

#include <string>
#include <vector>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/error.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp::queries {

// The file's symbols, nested answers flattened with the path as given. Starts the file's server
// when none runs; Unsupported "document symbols" when the running server does not offer them.
async::Task<LspResult<std::vector<tools::Symbol>>> handle_document_symbols(Translator& translator,
                                                                           std::string file_path);

// A workspace search's answer: the symbols, and the project's languages whose files no server
// searched because none runs for them.
struct WorkspaceSearch {
  std::vector<tools::WorkspaceSymbol> symbols;
  std::vector<std::string> languages_without_server;  // most files first
};

// Asks the running servers of the languages with files under the workspace roots (most files
// first), each given one of those files first, and merges the answers of those that search
// workspaces, in that order. Starts a server only when none of those languages has one running,
// and then only that of the language with most files. "No servers available" when the roots hold
// no source file; when no server searched, NoServersAvailable naming each language tried with what
// its server answered, the languages whose server is not running and those no server is configured
// for (one language tried and nothing else to say: that server's failure, or Unsupported). A server
// that fails while others answer is left out.
async::Task<LspResult<WorkspaceSearch>> handle_workspace_symbol(Translator& translator, std::string query);

// The same over one language's server: `language_id`, or the one running language when empty.
async::Task<LspResult<std::vector<tools::WorkspaceSymbol>>> handle_project_symbols(Translator& translator,
                                                                                   std::string language_id,
                                                                                   std::string query);

}  // namespace larkspindle::lsp::queries
