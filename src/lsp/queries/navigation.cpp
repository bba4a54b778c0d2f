#include "lsp/queries/navigation.hpp"

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/results/convert.hpp"

namespace larkspindle::lsp::queries {
namespace {

types::TextDocumentPositionParams position_params(std::string uri, tools::Position2D position) {
  return {{std::move(uri)}, {position.line, position.character}};
}

}  // namespace

async::Task<LspResult<OpenedDocument>> open_document(Translator& translator, std::string file_path) {
  auto client = co_await translator.get_client_for_file(file_path);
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
  auto answer = co_await request<types::GotoDefinitionResponse>(document->client, method,
                                                                position_params(std::move(document->uri), position));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::locations_from_lsp(std::move(*answer));
}

async::Task<LspResult<std::vector<tools::Location>>> reference_locations(Translator& translator, std::string file_path,
                                                                         tools::Position2D position,
                                                                         bool include_declaration) {
  auto document = co_await open_document(translator, std::move(file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  const types::ReferenceParams params{
      {std::move(document->uri)}, {position.line, position.character}, {include_declaration}};
  auto answer = co_await request<types::ListOf<types::Location>>(document->client, "textDocument/references", params);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::locations_from_lsp(std::move(*answer));
}

async::Task<LspResult<std::string>> hover_text(Translator& translator, std::string file_path,
                                               tools::Position2D position) {
  auto document = co_await open_document(translator, std::move(file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  auto answer = co_await request<types::Hover>(document->client, "textDocument/hover",
                                               position_params(std::move(document->uri), position));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::hover_text(*answer);
}

}  // namespace larkspindle::lsp::queries
