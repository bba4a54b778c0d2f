// The questions the tools and the command line ask a language server about one file position,
// each one request through the bridge: the file's client (its server started and the document
// current), the document's URI, the request, and the answer converted into tool records.
#pragma once

#include <string>
#include <vector>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/error.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp::queries {

struct OpenedDocument {
  LspClient client;
  std::string uri;  // "file:///src/main.c"
};
async::Task<LspResult<OpenedDocument>> open_document(Translator& translator, std::string file_path);

// "textDocument/definition", "textDocument/typeDefinition" or "textDocument/implementation": the
// three share parameters and answer shapes.
async::Task<LspResult<std::vector<tools::Location>>> definition_locations(Translator& translator, std::string method,
                                                                          std::string file_path,
                                                                          tools::Position2D position);

async::Task<LspResult<std::vector<tools::Location>>> reference_locations(Translator& translator, std::string file_path,
                                                                         tools::Position2D position,
                                                                         bool include_declaration);

// Whether the server takes these places of one file (0-based lines, UTF-16 characters) for one
// symbol: asked for the highlights of the first, it marks each of them. False for a server that
// offers no highlights or fails to answer.
async::Task<bool> one_symbol_at(Translator& translator, std::string file_path, std::vector<tools::Position2D> places);

// The hover contents as one text; no hover is the empty text.
async::Task<LspResult<std::string>> hover_text(Translator& translator, std::string file_path,
                                               tools::Position2D position);

}  // namespace larkspindle::lsp::queries
