// The navigation tools: hover text, and the locations of definitions, type definitions,
// implementations and references of the symbol at one position.
#include "lsp/queries/navigation.hpp"

#include "mcp/lsp_tools/bodies.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::mcp::lsp_tools {
namespace {

namespace queries = lsp::queries;
namespace tools = lsp::tools;

lsp::async::Task<LspToolOutcome> locations_tool(lsp::Translator& translator, const Arguments& arguments,
                                                std::string method) {
  auto [file_path, position] = read_position(arguments);
  auto locations =
      co_await queries::definition_locations(translator, std::move(method), std::move(file_path), position);
  if (!locations) co_return lsp_failure(locations.error());
  co_return record_text(tools::DefinitionResult{std::move(*locations)});
}

}  // namespace

// Plain text, not JSON.
LARKSPINDLE_LSP_TOOL_BODY(get_hover_impl) {
  auto [file_path, position] = read_position(arguments);
  auto text = co_await queries::hover_text(*translator, std::move(file_path), position);
  if (!text) co_return lsp_failure(text.error());
  co_return std::move(*text);
}

LARKSPINDLE_LSP_TOOL_BODY(get_definition_impl) {
  std::string method = "textDocument/definition";
  co_return co_await locations_tool(*translator, arguments, std::move(method));
}

LARKSPINDLE_LSP_TOOL_BODY(get_type_definitions_impl) {
  std::string method = "textDocument/typeDefinition";
  co_return co_await locations_tool(*translator, arguments, std::move(method));
}

LARKSPINDLE_LSP_TOOL_BODY(get_implementations_impl) {
  std::string method = "textDocument/implementation";
  co_return co_await locations_tool(*translator, arguments, std::move(method));
}

LARKSPINDLE_LSP_TOOL_BODY(get_references_impl) {
  auto [file_path, position] = read_position(arguments);
  const bool include_declaration = bool_arg(arguments, "include_declaration", true);
  auto locations =
      co_await queries::reference_locations(*translator, std::move(file_path), position, include_declaration);
  if (!locations) co_return lsp_failure(locations.error());
  co_return record_text(tools::DefinitionResult{std::move(*locations)});
}

}  // namespace larkspindle::mcp::lsp_tools
