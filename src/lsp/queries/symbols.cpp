#include "lsp/queries/symbols.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/results/convert.hpp"

namespace larkspindle::lsp::queries {
namespace {

constexpr std::string_view kWorkspaceSymbolProvider = "workspaceSymbolProvider";
constexpr std::string_view kWorkspaceSymbols = "workspace symbols";

async::Task<LspResult<std::vector<tools::WorkspaceSymbol>>> search_workspace(const LspClient& client,
                                                                             std::string query) {
  auto answer = co_await request<types::WorkspaceSymbolResponse>(client, "workspace/symbol",
                                                                 types::WorkspaceSymbolParams{std::move(query)});
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::workspace_symbols_from_lsp(std::move(*answer));
}

}  // namespace

async::Task<LspResult<std::vector<tools::Symbol>>> handle_document_symbols(Translator& translator,
                                                                           std::string file_path) {
  auto client = co_await translator.get_client_for_file(file_path);
  if (!client) co_return std::unexpected(std::move(client.error()));
  if (auto supported = co_await translator.ensure_capability(file_path, "documentSymbolProvider", "document symbols");
      !supported) {
    co_return std::unexpected(std::move(supported.error()));
  }
  auto uri = path_to_uri(file_path);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  auto answer = co_await request<types::DocumentSymbolResponse>(*client, "textDocument/documentSymbol",
                                                                types::DocumentSymbolParams{{std::move(*uri)}});
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::document_symbols_from_lsp(std::move(*answer), file_path);
}

async::Task<LspResult<std::vector<tools::WorkspaceSymbol>>> handle_workspace_symbol(Translator& translator,
                                                                                    std::string query) {
  const auto languages = translator.client_registry().languages();
  if (languages.empty()) co_return std::unexpected(LspError::no_server_for_language("No servers available"));
  std::optional<LspClient> client;
  for (const auto& language : languages) {
    if (co_await translator.server_supports(language, std::string(kWorkspaceSymbolProvider))) {
      client = translator.client_registry().get(language);
      break;
    }
  }
  if (!client) {
    co_return std::unexpected(
        LspError::unsupported(fmt::format("{}", fmt::join(languages, ", ")), std::string(kWorkspaceSymbols)));
  }
  co_return co_await search_workspace(*client, std::move(query));
}

async::Task<LspResult<std::vector<tools::WorkspaceSymbol>>> handle_project_symbols(Translator& translator,
                                                                                   std::string language_id,
                                                                                   std::string query) {
  auto language = translator.resolve_language(language_id);
  if (!language) co_return std::unexpected(std::move(language.error()));
  if (!co_await translator.server_supports(*language, std::string(kWorkspaceSymbolProvider))) {
    co_return std::unexpected(LspError::unsupported(*language, std::string(kWorkspaceSymbols)));
  }
  const auto client = translator.client_registry().get(*language);
  if (!client) co_return std::unexpected(LspError::no_server_for_language(*language));
  co_return co_await search_workspace(*client, std::move(query));
}

}  // namespace larkspindle::lsp::queries
