/*
 * Puts single questions about a file position to that file's language server. Each query first
 * goes through open_document, which yields a client and a URI, then builds its parameters, awaits
 * one typed request and converts the answer. The response type given to the request decides how
 * the JSON is read. Most queries hand an error on to the caller, while the symbol comparison folds
 * every failure into a plain "no".
 */
#include "lsp/queries/navigation.hpp"

#include <algorithm>

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/results/convert.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::lsp::queries {
namespace {

// The position is passed on unchanged, so callers must already count lines and characters the way
// the protocol does, from 0.
types::TextDocumentPositionParams position_params(std::string uri, tools::Position2D position) {
  return {{std::move(uri)}, {position.line, position.character}};
}

}  // namespace

// The client comes first, so a path that cannot become a URI fails only after the server has been
// obtained. The caller owns both parts of the result.
async::Task<LspResult<OpenedDocument>> open_document(Translator& translator, std::string file_path) {
  const std::filesystem::path path = file_path;
  auto client = co_await translator.get_client_for_file(path);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto uri = path_to_uri(file_path);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  co_return OpenedDocument{std::move(*client), std::move(*uri)};
}

async::Task<LspResult<std::vector<tools::Location>>> definition_locations(Translator& translator, std::string method,
                                                                          std::string file_path,
                                                                          tools::Position2D position) {
  auto document = co_await open_document(translator, std::move(file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  // Only the URI is moved out of `document`; its client is still needed for the request.
  const auto params = position_params(std::move(document->uri), position).to_json();
  auto answer = co_await request<types::GotoDefinitionResponse>(document->client, method, params);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::locations_from_lsp(std::move(*answer));
}

async::Task<LspResult<std::vector<tools::Location>>> reference_locations(Translator& translator, std::string file_path,
                                                                         tools::Position2D position,
                                                                         bool include_declaration) {
  auto document = co_await open_document(translator, std::move(file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  // The last group is the request's context: the server decides by this flag whether the
  // declaration is listed, and nothing is filtered here afterwards.
  const auto params =
      types::ReferenceParams{{std::move(document->uri)}, {position.line, position.character}, {include_declaration}}
          .to_json();
  auto answer = co_await request<types::ListOf<types::Location>>(document->client, "textDocument/references", params);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::locations_from_lsp(std::move(*answer));
}

async::Task<bool> one_symbol_at(Translator& translator, std::string file_path, std::vector<tools::Position2D> places) {
  // Without this, all_of over no places would be true and claim a symbol where none was named.
  if (places.empty()) co_return false;
  // Taken before `file_path` is moved away in the next call, because the language lookup needs it
  // later.
  const std::filesystem::path path = file_path;
  auto document = co_await open_document(translator, std::move(file_path));
  if (!document) co_return false;
  auto language = translator.get_language_id(path);
  std::string capability = "documentHighlightProvider";
  if (!co_await translator.server_supports(std::move(language), std::move(capability))) co_return false;
  // One request is enough: the highlights of the first place should cover the others if they are
  // the same symbol.
  const auto params = position_params(std::move(document->uri), places.front()).to_json();
  auto answer = co_await request<types::ListOf<types::DocumentHighlight>>(document->client,
                                                                          "textDocument/documentHighlight", params);
  // Two cases give "no": the request failed, or it succeeded without a list.
  if (!answer || !*answer) co_return false;
  const auto& marked = (*answer)->items;
  // Each place must equal the start of some highlight; ends are not compared. For places 4:8 and
  // 9:2, highlights starting at 4:8, 9:2 and 12:0 give true, the extra one being harmless.
  // Highlights at 4:8 alone give false, and so does a place inside a name, such as 4:9.
  co_return std::ranges::all_of(places, [&](const tools::Position2D& place) {
    return std::ranges::any_of(marked, [&](const types::DocumentHighlight& h) {
      return h.range.start.line == place.line && h.range.start.character == place.character;
    });
  });
}

async::Task<LspResult<std::string>> hover_text(Translator& translator, std::string file_path,
                                               tools::Position2D position) {
  auto document = co_await open_document(translator, std::move(file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  const auto params = position_params(std::move(document->uri), position).to_json();
  auto answer = co_await request<types::Hover>(document->client, "textDocument/hover", params);
  // Only a failed request leaves here; an answer without a hover is left to the conversion.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::hover_text(*answer);
}

}  // namespace larkspindle::lsp::queries
