// The tools that write source files: the file's server is asked for edits and the tool applies
// them itself, then lists the edits it applied.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lsp/edits/edit_requests.hpp"
#include "mcp/lsp_tools/bodies.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;

LspToolOutcome edits_result(const std::vector<tools::TextEdit>& edits) {
  tools::OrderedJson result;
  result["edits"] = tools::codec::Value<std::vector<tools::TextEdit>>::write(edits);
  return serialized(result);
}

}  // namespace

LARKSPINDLE_LSP_TOOL_BODY(format_document_impl) {
  auto file_path = text_arg(arguments, "file_path");
  auto edits = co_await lsp::handle_formatting(*translator, std::move(file_path));
  if (!edits) co_return lsp_failure(edits.error());
  co_return edits_result(*edits);
}

LARKSPINDLE_LSP_TOOL_BODY(get_range_format_impl) {
  auto file_path = text_arg(arguments, "file_path");
  const tools::Range range{{u32_arg(arguments, "start_line", 0), u32_arg(arguments, "start_character", 0)},
                           {u32_arg(arguments, "end_line", 0), u32_arg(arguments, "end_character", 0)}};
  auto edits = co_await lsp::handle_range_formatting(*translator, std::move(file_path), range);
  if (!edits) co_return lsp_failure(edits.error());
  co_return edits_result(*edits);
}

LARKSPINDLE_LSP_TOOL_BODY(rename_symbol_impl) {
  auto file_path = text_arg(arguments, "file_path");
  const tools::Position2D position{u32_arg(arguments, "line", 0), u32_arg(arguments, "character", 0)};
  // Checked before the server is asked: a server renames to whatever it is given, the empty text too.
  auto new_name = string_arg(arguments, "new_name");
  if (!new_name) co_return std::unexpected(std::string("Error: rename_symbol needs `new_name`, the symbol's new name"));
  if (!lsp::is_identifier(*new_name, translator->get_language_id(file_path))) {
    co_return std::unexpected(
        fmt::format("Error: `new_name` must be a single identifier, not {}",
                    nlohmann::json(*new_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
  auto changes = co_await lsp::handle_rename(*translator, std::move(file_path), position, std::move(*new_name));
  if (!changes) co_return lsp_failure(changes.error());
  tools::OrderedJson result;
  result["changes"] = tools::codec::Value<std::vector<tools::DocumentChanges>>::write(*changes);
  co_return serialized(result);
}

}  // namespace larkspindle::mcp::lsp_tools
