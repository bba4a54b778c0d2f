// The tools that write source files: the file's server is asked for edits and the tool applies
// them itself, then lists the edits it applied.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/parser/languages.hpp"
#include "core/parser/reserved_words.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/edits/edit_requests.hpp"
#include "mcp/lsp_tools/bodies.hpp"
#include "mcp/lsp_tools/rename_clashes.hpp"
#include "mcp/lsp_tools/symbol_addressing.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;

// Far beyond any name a language's tools take, and short enough to print.
constexpr std::size_t kMaxNewNameChars = 1024;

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
  if (const auto length = utils::count_chars(*new_name); length > kMaxNewNameChars) {
    co_return std::unexpected(fmt::format(
        "Error: `new_name` must be one identifier of at most {} characters, not one of {}", kMaxNewNameChars, length));
  }
  if (!lsp::is_identifier(*new_name, translator->get_language_id(file_path))) {
    co_return std::unexpected(
        fmt::format("Error: `new_name` must be a single identifier, not {}",
                    nlohmann::json(*new_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
  const auto asked = fmt::format("{} line {} character {}", file_path, position.line, position.character);
  // Servers rename to a reserved word and leave code that does not parse.
  if (const auto language = lsp::file_extension(file_path).and_then(parser::extension_to_language);
      language && parser::is_reserved_word(*new_name, *language)) {
    co_return std::unexpected(fmt::format("Error: `new_name` {} is a reserved word of {}", *new_name, *language));
  }
  // A server answers a rename to the name already there with edits that change nothing.
  std::string old_name;
  if (const auto source = read_source(file_path)) {
    const auto lines = split_source_lines(*source);
    if (position.line < lines.size()) old_name = identifier_at(lines[position.line], position.character);
    if (old_name == *new_name)
      co_return std::unexpected(fmt::format("Error: `new_name` {} is the name the symbol at {} already has", *new_name,
                                            asked));
  }
  const auto wanted = *new_name;
  auto rename = co_await lsp::rename_edits(*translator, std::move(file_path), position, std::move(*new_name));
  if (!rename) co_return lsp_failure(rename.error());
  // An empty answer would read as a rename done; the server found no symbol at the position.
  if (std::ranges::all_of(rename->changes, [](const auto& change) { return change.edits.empty(); }))
    co_return std::unexpected(fmt::format("Error: nothing was renamed: the server found no symbol at {}", asked));
  if (index != nullptr && !old_name.empty()) {
    if (auto clash = same_scope_clash(*index, rename->changes, old_name, wanted)) co_return std::unexpected(*clash);
  }
  if (auto written = co_await lsp::write_rename(*translator, *rename); !written)
    co_return lsp_failure(written.error());
  tools::OrderedJson result;
  result["changes"] = tools::codec::Value<std::vector<tools::DocumentChanges>>::write(rename->changes);
  co_return serialized(result);
}

}  // namespace larkspindle::mcp::lsp_tools
