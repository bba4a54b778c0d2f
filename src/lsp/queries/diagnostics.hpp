// The problems a language server reports in one file. A server that offers the diagnostic request
// ("diagnosticProvider") is asked with "textDocument/diagnostic"; the others only push their
// diagnostics, so the answer is the latest push for the text the server was last sent, waited for
// up to the request time-out. A document whose text last reached the server as a change that no
// push answered within a second is opened anew first: a server may push nothing for a change that
// leaves diagnostics as they were, but pushes for a document it is opened with. Either way the
// document is closed on the server afterwards.
#pragma once

#include <string>
#include <vector>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/client/types.hpp"
#include "lsp/error.hpp"
#include "lsp/results/diagnostics.hpp"

namespace larkspindle::lsp::queries {

// "error" for 1, "warning" 2, "hint" 4, "information" for every other number.
std::string severity_name(std::int32_t severity);

// The server's order kept; a numeric code becomes its decimal text. Tags, related information,
// the code's description and the server's data are dropped.
tools::Diagnostic diagnostic_from_lsp(types::Diagnostic diagnostic);

// A "textDocument/diagnostic" answer: the items of a full report; nothing for an unchanged report
// or any other object (a partial result, whose related documents are not reported either); any
// other value fails with a Json error.
LspResult<std::vector<tools::Diagnostic>> pulled_diagnostics(const Json& answer);

// Starts the file's server when none runs and sends it the file's current text first. Fails with
// the request's error, or Timeout when a server that only pushes sent nothing for that text; the
// document then stays open.
async::Task<LspResult<std::vector<tools::Diagnostic>>> file_diagnostics(Translator& translator, std::string file_path);

}  // namespace larkspindle::lsp::queries
