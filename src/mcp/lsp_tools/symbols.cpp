// The symbol tools: the symbols of one file and the workspace search, whole or one page at a time.
#include "lsp/queries/symbols.hpp"

#include "mcp/lsp_tools/bodies.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::mcp::lsp_tools {
namespace {

namespace queries = lsp::queries;
namespace tools = lsp::tools;

constexpr std::uint32_t kDefaultPageLimit = 100;

enum class Shape { whole, paged };

// {"symbols"} whole, or one page with {"pagination"} cut by "offset" and "limit".
LspToolOutcome symbols_text(lsp::LspResult<std::vector<tools::Symbol>> symbols, const Arguments& arguments,
                            Shape shape) {
  if (!symbols) return lsp_failure(symbols.error());
  if (shape == Shape::whole) return record_text(tools::SymbolList{std::move(*symbols)});
  auto [page, pagination] = tools::paginate(std::move(*symbols), u32_arg(arguments, "offset", 0),
                                            u32_arg(arguments, "limit", kDefaultPageLimit));
  return record_text(tools::SymbolPage{std::move(page), pagination});
}

}  // namespace

LARKSPINDLE_LSP_TOOL_BODY(get_document_symbols_impl) {
  auto file_path = text_arg(arguments, "file_path");
  auto symbols = co_await queries::handle_document_symbols(*translator, std::move(file_path));
  co_return symbols_text(std::move(symbols), arguments, Shape::whole);
}

LARKSPINDLE_LSP_TOOL_BODY(get_symbols_impl) {
  auto file_path = text_arg(arguments, "file_path");
  auto symbols = co_await queries::handle_document_symbols(*translator, std::move(file_path));
  co_return symbols_text(std::move(symbols), arguments, Shape::paged);
}

// The project's languages no running server searched are named, so an empty list is not taken
// for a project without such symbols.
LARKSPINDLE_LSP_TOOL_BODY(get_workspace_symbols_impl) {
  auto query = text_arg(arguments, "query");
  auto search = co_await queries::handle_workspace_symbol(*translator, std::move(query));
  if (!search) co_return lsp_failure(search.error());
  auto result = tools::to_json(tools::SymbolList{std::move(search->symbols)});
  if (!search->languages_without_server.empty()) result["languages_without_server"] = search->languages_without_server;
  co_return serialized(result);
}

// The catalogue's project selector ("project_name") is accepted and does not narrow the search.
LARKSPINDLE_LSP_TOOL_BODY(get_project_symbols_impl) {
  auto language_id = text_arg(arguments, "language_id");
  auto query = text_arg(arguments, "query");
  auto symbols = co_await queries::handle_project_symbols(*translator, std::move(language_id), std::move(query));
  co_return symbols_text(std::move(symbols), arguments, Shape::paged);
}

}  // namespace larkspindle::mcp::lsp_tools
