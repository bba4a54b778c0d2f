// The diagnostics tool: the problems the file's server reports, pulled or pushed as the server
// works; the document is closed on the server afterwards.
#include "lsp/queries/diagnostics.hpp"

#include "mcp/lsp_tools/bodies.hpp"

namespace larkspindle::mcp::lsp_tools {

LARKSPINDLE_LSP_TOOL_BODY(get_diagnostics_impl) {
  auto file_path = text_arg(arguments, "file_path");
  auto diagnostics = co_await lsp::queries::file_diagnostics(*translator, std::move(file_path));
  if (!diagnostics) co_return lsp_failure(diagnostics.error());
  co_return record_text(lsp::tools::DiagnosticList{std::move(*diagnostics)});
}

}  // namespace larkspindle::mcp::lsp_tools
