// The tools that write source files: the file's server is asked for edits and the tool applies
// them itself, then lists the edits it applied.
#include "lsp/edits/edit_requests.hpp"
#include "mcp/lsp_tools/changing_bodies.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;

ToolOutcome edits_result(const std::vector<tools::TextEdit>& edits) {
  tools::OrderedJson result;
  result["edits"] = tools::codec::Value<std::vector<tools::TextEdit>>::write(edits);
  return compact(result);
}

}  // namespace

LARKSPINDLE_CHANGING_TOOL_BODY(format_document_impl) {
  auto file_path = text_of(arguments, "file_path");
  auto edits = co_await lsp::handle_formatting(*translator, std::move(file_path));
  if (!edits) co_return failure(edits.error());
  co_return edits_result(*edits);
}

LARKSPINDLE_CHANGING_TOOL_BODY(get_range_format_impl) {
  auto file_path = text_of(arguments, "file_path");
  const tools::Range range{{number_of(arguments, "start_line"), number_of(arguments, "start_character")},
                           {number_of(arguments, "end_line"), number_of(arguments, "end_character")}};
  auto edits = co_await lsp::handle_range_formatting(*translator, std::move(file_path), range);
  if (!edits) co_return failure(edits.error());
  co_return edits_result(*edits);
}

LARKSPINDLE_CHANGING_TOOL_BODY(rename_symbol_impl) {
  auto file_path = text_of(arguments, "file_path");
  const tools::Position2D position{number_of(arguments, "line"), number_of(arguments, "character")};
  auto new_name = text_of(arguments, "new_name");
  auto changes = co_await lsp::handle_rename(*translator, std::move(file_path), position, std::move(new_name));
  if (!changes) co_return failure(changes.error());
  tools::OrderedJson result;
  result["changes"] = tools::codec::Value<std::vector<tools::DocumentChanges>>::write(*changes);
  co_return compact(result);
}

}  // namespace larkspindle::mcp::lsp_tools
