// The LSP tool handler: one table of the LSP tools, in the order they are matched, each with its
// body. A call checks that the bridge exists before it looks at the name, matches the name
// exactly, runs symbol-name addressing for the tools that take a name, refuses a "file_path"
// outside the workspace, and then runs the body on the bridge's runtime; the files a writing tool
// edited are indexed again before it answers. Errors reach the client as built here (-32603, no
// data, not sanitised).
//
// Adding an LSP tool: declare its body in bodies.hpp, define it in the file of its group, put it
// in its row of the table in frame.cpp (the build fails on a row without one), and list it, with
// its description and input schema, in tool_list() in unified_server/catalogues.cpp (a test fails
// on a listed tool without a row; the listing also routes its calls here).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/database/database.hpp"
#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/error.hpp"
#include "lsp/results/records.hpp"
#include "mcp/core_module/arguments.hpp"
#include "mcp/protocol/stdio_endpoint.hpp"
#include "mcp/protocol/tool_outcome.hpp"

namespace larkspindle::mcp::lsp_tools {

// A body's outcome: the result's text (compact JSON, or plain text where the tool says so), or the
// finished error message, which no later step wraps again.
using LspToolOutcome = protocol::ToolOutcome<std::string>;

// A body takes the call's own reference to the bridge, the call's arguments (always an object,
// after symbol-name addressing) and the project's index where the caller has one; it runs on the
// bridge's runtime.
using LspToolBody = lsp::async::Task<LspToolOutcome> (*)(std::shared_ptr<lsp::Translator> translator,
                                                         Arguments arguments, const db::Database* index);

struct LspTool {
  std::string_view name;       // "get_hover": matched exactly, case-sensitively
  bool resolves_symbol_names;  // runs symbol-name addressing before the body
  LspToolBody body;            // null while the tool is not built
  bool writes_files = false;   // the files its result lists are indexed again before it answers; by name
                               // it acts only on a symbol the name and hints single out
  bool takes_position = false;  // asks about one position, which "line" or a name must give
  bool renames = false;         // its answer names the indexed files that still hold the old name
};

// The tools, in the order of the LSP tool names.
std::span<const LspTool> lsp_tool_table();

// One tools/call of an LSP tool. `arguments` absent counts as an empty object.
protocol::Answer handle_lsp_tool(const std::shared_ptr<lsp::Translator>& translator, const db::Database& database,
                                 std::string_view name, Arguments arguments);

// ---- What the bodies share ------------------------------------------------------------------------

// "file_path", "line" and "character" as every position tool reads them: the text of a string, the
// low 32 bits of a non-negative integer; anything else is "" or 0.
struct PositionArgs {
  std::string file_path;
  lsp::tools::Position2D position;
};
PositionArgs read_position(const Arguments& arguments);

// A record an earlier call wrote, passed back under `key`; a missing one reads as null, which is
// no record.
template <lsp::tools::codec::Record T>
lsp::tools::ReadResult<T> passed_back(const Arguments& arguments, std::string_view key) {
  const auto it = arguments->find(key);
  return lsp::tools::from_json<T>(it == arguments->end() ? lsp::Json(nullptr) : *it);
}

// The text of a string member, else "".
std::string text_arg(const Arguments& arguments, std::string_view key);
// The low 32 bits of a non-negative integer member, else `default_value`.
std::uint32_t u32_arg(const Arguments& arguments, std::string_view key, std::uint32_t default_value);

// A text the server sent as a string or as markup content (then its value, the kind dropped);
// anything else counts as no text.
std::optional<std::string> plain_or_markup_text(const std::optional<lsp::Json>& value);

// What outside input names is read only inside the workspace roots, as for the files a tool
// writes: "Error: Path outside workspace: {} (the workspace is {})" otherwise. The empty path passes
// (no file named).
std::expected<void, std::string> inside_workspace(const lsp::Translator& translator, const std::string& path);

// "Error: {}" with the error's text.
std::unexpected<std::string> lsp_failure(const lsp::LspError& error);

// The record as compact JSON; a value the writer refuses gives "Failed to serialize result: {}".
LspToolOutcome serialized(const lsp::tools::OrderedJson& value);
template <lsp::tools::codec::Record T>
LspToolOutcome record_text(const T& record) {
  return serialized(lsp::tools::to_json(record));
}

}  // namespace larkspindle::mcp::lsp_tools
