// The symbol tools: the symbols of one file and the workspace search, whole or one page at a time.
#include "lsp/queries/symbols.hpp"

#include "mcp/lsp_tools/bodies.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace queries = lsp::queries;
namespace tools = lsp::tools;

constexpr std::uint32_t kDefaultPageLimit = 100;

ToolOutcome page_text(std::vector<tools::Symbol> symbols, const Arguments& arguments) {
  auto [page, pagination] = tools::paginate(std::move(symbols), u32_arg(arguments, "offset", 0),
                                            u32_arg(arguments, "limit", kDefaultPageLimit));
  return record_text(tools::SymbolPage{std::move(page), pagination});
}

}  // namespace

LARKSPINDLE_LSP_TOOL_BODY(get_document_symbols_impl) {
  auto symbols = co_await queries::handle_document_symbols(*translator, text_arg(arguments, "file_path"));
  if (!symbols) co_return lsp_failure(symbols.error());
  co_return record_text(tools::SymbolList{std::move(*symbols)});
}

LARKSPINDLE_LSP_TOOL_BODY(get_symbols_impl) {
  auto symbols = co_await queries::handle_document_symbols(*translator, text_arg(arguments, "file_path"));
  if (!symbols) co_return lsp_failure(symbols.error());
  co_return page_text(std::move(*symbols), arguments);
}

LARKSPINDLE_LSP_TOOL_BODY(get_workspace_symbols_impl) {
  auto symbols = co_await queries::handle_workspace_symbol(*translator, text_arg(arguments, "query"));
  if (!symbols) co_return lsp_failure(symbols.error());
  co_return record_text(tools::SymbolList{std::move(*symbols)});
}

// The catalogue's project selector ("project_name") is accepted and does not narrow the search.
LARKSPINDLE_LSP_TOOL_BODY(get_project_symbols_impl) {
  auto symbols = co_await queries::handle_project_symbols(*translator, text_arg(arguments, "language_id"),
                                                          text_arg(arguments, "query"));
  if (!symbols) co_return lsp_failure(symbols.error());
  co_return page_text(std::move(*symbols), arguments);
}

}  // namespace larkspindle::mcp::lsp_tools
