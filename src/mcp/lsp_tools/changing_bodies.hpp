// The bodies of the LSP tools that change things: the files (formatting, rename) or the running
// servers (start, stop, restart), with the read-only server tools beside them. Each reads its
// arguments, acts through the bridge and gives the result's compact JSON or the finished error text.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/error.hpp"
#include "lsp/results/records.hpp"
#include "mcp/core_module/arguments.hpp"

namespace larkspindle::mcp::lsp_tools {

using ToolOutcome = std::expected<std::string, std::string>;

// The argument readers and answer writers the bodies share.
inline std::string text_of(const Arguments& arguments, std::string_view key) {
  return string_arg(arguments, key).value_or(std::string());
}

// The low 32 bits of a non-negative integer, else 0.
inline std::uint32_t number_of(const Arguments& arguments, std::string_view key) {
  return static_cast<std::uint32_t>(count_arg(arguments, key, 0));
}

inline std::unexpected<std::string> failure(const lsp::LspError& error) {
  return std::unexpected(fmt::format("Error: {}", error.message()));
}

inline ToolOutcome compact(const lsp::tools::OrderedJson& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize result: {}", e.what()));
  }
}

#define LARKSPINDLE_CHANGING_TOOL_BODY(name) \
  lsp::async::Task<ToolOutcome> name(std::shared_ptr<lsp::Translator> translator, Arguments arguments)

// edit_tools.cpp
LARKSPINDLE_CHANGING_TOOL_BODY(format_document_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(get_range_format_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(rename_symbol_impl);

// server_tools.cpp
LARKSPINDLE_CHANGING_TOOL_BODY(get_server_status_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(get_server_capabilities_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(get_server_projects_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(get_project_files_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(start_server_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(stop_server_impl);
LARKSPINDLE_CHANGING_TOOL_BODY(restart_server_impl);

}  // namespace larkspindle::mcp::lsp_tools
