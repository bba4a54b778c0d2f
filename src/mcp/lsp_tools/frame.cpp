#include "mcp/lsp_tools/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/log.hpp"
#include "lsp/edits/text_edits.hpp"
#include "lsp/queries/navigation.hpp"
#include "mcp/core_module/scan_run.hpp"
#include "mcp/lsp_tools/bodies.hpp"
#include "mcp/lsp_tools/remaining_uses.hpp"
#include "mcp/lsp_tools/rename_clashes.hpp"
#include "mcp/lsp_tools/symbol_addressing.hpp"
#include "mcp/protocol/tool_definition.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::lsp_tools"};

// Only the tools that continue from an item an earlier call returned skip symbol-name addressing.
constexpr bool kByName = true;
constexpr bool kItem = false;
constexpr bool kWritesFiles = true;
constexpr bool kReadsOnly = false;
constexpr bool kAtPosition = true;
constexpr bool kRenames = true;

constexpr auto kTools = std::to_array<LspTool>({
    {"get_hover", kByName, get_hover_impl, kReadsOnly, kAtPosition},
    {"get_definition", kByName, get_definition_impl, kReadsOnly, kAtPosition},
    {"get_references", kByName, get_references_impl, kReadsOnly, kAtPosition},
    {"get_type_definitions", kByName, get_type_definitions_impl, kReadsOnly, kAtPosition},
    {"get_implementations", kByName, get_implementations_impl, kReadsOnly, kAtPosition},
    {"get_completions", kByName, get_completions_impl, kReadsOnly, kAtPosition},
    {"get_completion_resolve", kItem, get_completion_resolve_impl},
    {"get_diagnostics", kByName, get_diagnostics_impl},
    {"get_code_actions", kByName, get_code_actions_impl},
    {"get_code_action_resolve", kItem, get_code_action_resolve_impl},
    {"get_document_symbols", kByName, get_document_symbols_impl},
    {"get_workspace_symbols", kByName, get_workspace_symbols_impl},
    {"get_symbols", kByName, get_symbols_impl},
    {"get_project_symbols", kByName, get_project_symbols_impl},
    {"get_call_hierarchy", kByName, get_call_hierarchy_impl, kReadsOnly, kAtPosition},
    {"get_incoming_calls", kItem, get_incoming_calls_impl},
    {"get_outgoing_calls", kItem, get_outgoing_calls_impl},
    {"get_type_hierarchy", kByName, get_type_hierarchy_impl, kReadsOnly, kAtPosition},
    {"get_subtypes", kItem, get_subtypes_impl},
    {"get_supertypes", kItem, get_supertypes_impl},
    {"get_highlights", kByName, get_highlights_impl, kReadsOnly, kAtPosition},
    {"get_colors", kByName, get_colors_impl},
    {"get_folding_ranges", kByName, get_folding_ranges_impl},
    {"get_selection_range", kByName, get_selection_range_impl},
    {"get_linked_editing_range", kByName, get_linked_editing_range_impl, kReadsOnly, kAtPosition},
    {"get_inlay_hints", kByName, get_inlay_hints_impl},
    {"get_links", kByName, get_links_impl},
    {"get_semantic_tokens", kByName, get_semantic_tokens_impl},
    {"format_document", kByName, format_document_impl, kWritesFiles},
    {"get_range_format", kByName, get_range_format_impl, kWritesFiles},
    {"rename_symbol", kByName, rename_symbol_impl, kWritesFiles, kAtPosition, kRenames},
    {"get_server_status", kByName, get_server_status_impl},
    {"get_server_capabilities", kByName, get_server_capabilities_impl},
    {"get_server_projects", kByName, get_server_projects_impl},
    {"get_project_files", kByName, get_project_files_impl},
    {"start_server", kByName, start_server_impl},
    {"stop_server", kByName, stop_server_impl},
    {"restart_server", kByName, restart_server_impl},
});
static_assert(std::ranges::all_of(kTools, [](const LspTool& tool) { return tool.body != nullptr; }),
              "every LSP tool has a body");

// The files a writing tool's result says it edited: each renamed file with edits, or the
// formatted file when the server sent edits.
std::vector<std::filesystem::path> edited_files(const std::string& result, const std::string& file_path) {
  const auto parsed = nlohmann::json::parse(result, nullptr, false);
  std::vector<std::filesystem::path> files;
  if (const auto changes = parsed.find("changes"); changes != parsed.end() && changes->is_array()) {
    for (const auto& change : *changes) {
      if (!change.value("edits", nlohmann::json::array()).empty()) files.emplace_back(change.value("file_path", ""));
    }
  } else if (const auto edits = parsed.find("edits"); edits != parsed.end() && !edits->empty()) {
    files.emplace_back(file_path);
  }
  return files;
}

// The index is brought up to date with what the tool wrote; the files are written whatever this gives.
void reindex(const db::Database& database, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  // A handle of the same pool, as the reindex wants it shared.
  if (auto done = reindex_written_files(std::make_shared<const db::Database>(database), files); !done)
    logger()->warn("The files written are not indexed again: {}", done.error().message());
}

// A tool about one position asked without one, or at a line the file does not have, would have the
// server answer about another place, or nothing, and that empty answer would pass for the symbol's.
std::expected<void, std::string> position_given(const Arguments& arguments, std::string_view tool,
                                                const std::string& file_path) {
  if (find_arg(arguments, "line") == nullptr) {
    return std::unexpected(fmt::format(
        "Error: {} needs a position: \"line\" and \"character\" (0-based), or a symbol \"name\"", tool));
  }
  for (const std::string_view key : {"line", "character"}) {
    const auto* value = find_arg(arguments, key);
    if (value != nullptr && !(value->is_number_unsigned() || (value->is_number_integer() && *value >= 0))) {
      return std::unexpected(fmt::format("Error: `{}` must be a 0-based number, not {}", key,
                                         value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
  }
  // As the body reads it; the position after a final line feed is a line of its own to the protocol.
  const auto line = u32_arg(arguments, "line", 0);
  const auto source = read_source(file_path);
  if (!source) return {};
  const auto last = static_cast<std::uint64_t>(std::ranges::count(*source, '\n'));
  if (line > last)
    return std::unexpected(
        fmt::format("Error: `line` {} is past the end of {}, whose lines are 0 to {}", line, file_path, last));
  // A server answers a character past the line's end with nothing, or fails inside.
  const auto lines = split_source_lines(*source);
  const auto text = line < lines.size() ? lines[line] : std::string_view();
  const auto width = utf16_column(text, static_cast<std::uint32_t>(text.size()));
  if (const auto character = u32_arg(arguments, "character", 0); character > width) {
    return std::unexpected(
        fmt::format("Error: `character` {} is past the end of line {} of {}, whose characters are 0 to {} (UTF-16 "
                    "units)",
                    character, line, file_path, width));
  }
  return {};
}

// The notes given, in order, as one text of paragraphs; none when none is given.
std::optional<std::string> joined_notes(std::initializer_list<std::optional<std::string>> notes) {
  std::optional<std::string> joined;
  for (const auto& note : notes) {
    if (note) joined = joined ? *joined + "\n\n" + *note : *note;
  }
  return joined;
}

}  // namespace

std::span<const LspTool> lsp_tool_table() { return kTools; }

protocol::Answer handle_lsp_tool(const std::shared_ptr<lsp::Translator>& translator, const db::Database& database,
                                 std::string_view name, Arguments arguments) {
  if (!translator) return protocol::failure_answer("LSP not initialized");
  // Every answer says why a configuration file of the workspace is not used: it decides which
  // servers serve.
  const auto& held_back = translator->held_back_configuration();
  const auto refuse = [&](std::string text) {
    return protocol::failure_answer(held_back ? text + "\n\n" + *held_back : std::move(text));
  };
  const auto tool = std::ranges::find(kTools, name, &LspTool::name);
  if (tool == kTools.end()) return refuse(fmt::format("Unknown LSP tool: {}", name));
  if (!arguments) arguments = nlohmann::json::object();
  std::optional<std::string> note;
  if (tool->resolves_symbol_names) {
    const SameSymbol same_symbol = [&](const std::string& file, const std::vector<lsp::tools::Position2D>& places) {
      return translator->block_on(lsp::queries::one_symbol_at(*translator, file, places));
    };
    auto resolved = resolve_symbol_args(database, translator->roots(), arguments,
                                        tool->writes_files ? NameUse::edit : NameUse::read, tool->name, same_symbol);
    if (!resolved) return refuse(std::move(resolved.error()));
    note = std::move(*resolved);
  }
  const auto file_path = text_arg(arguments, "file_path");
  if (auto inside = inside_workspace(*translator, file_path); !inside) return refuse(std::move(inside.error()));
  if (tool->takes_position && !file_path.empty()) {  // without a file the body says what is missing
    if (auto given = position_given(arguments, tool->name, file_path); !given) return refuse(given.error());
  }
  // Read before the body writes the file.
  const auto renamed = tool->renames ? name_at_position(arguments) : std::nullopt;
  const auto new_name = tool->renames ? string_arg(arguments, "new_name") : std::nullopt;
  auto outcome = translator->block_on(tool->body(translator, std::move(arguments), &database));
  if (!outcome) return refuse(std::move(outcome.error().message));
  if (tool->writes_files) {
    const auto edited = edited_files(*outcome, file_path);
    // Read before the index learns the new name of the renamed declaration itself.
    const auto also_declared = new_name ? also_declared_note(database, edited, *new_name) : std::nullopt;
    reindex(database, edited);
    if (renamed) note = joined_notes({remaining_uses_note(database, translator->roots(), *renamed, edited), also_declared});
  }
  // An answer about a position read with guessed flags may come from outside the project.
  if (tool->takes_position && !file_path.empty())
    note = joined_notes({std::move(note), translator->missing_compile_database(file_path)});
  return protocol::text_tool_result(*outcome, joined_notes({std::move(note), held_back}));
}

PositionArgs read_position(const Arguments& arguments) {
  return {text_arg(arguments, "file_path"), {u32_arg(arguments, "line", 0), u32_arg(arguments, "character", 0)}};
}

std::string text_arg(const Arguments& arguments, std::string_view key) {
  return string_arg(arguments, key).value_or(std::string());
}

std::uint32_t u32_arg(const Arguments& arguments, std::string_view key, std::uint32_t default_value) {
  return static_cast<std::uint32_t>(count_arg(arguments, key, default_value));  // the low 32 bits
}

std::optional<std::string> plain_or_markup_text(const std::optional<lsp::Json>& value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_object() && value->contains("value") && (*value)["value"].is_string()) {
    return (*value)["value"].get<std::string>();
  }
  return std::nullopt;
}

std::expected<void, std::string> inside_workspace(const lsp::Translator& translator, const std::string& path) {
  if (path.empty()) return {};
  if (auto inside = lsp::ensure_inside(path, translator.roots()); !inside) return lsp_failure(inside.error());
  return {};
}

std::unexpected<std::string> lsp_failure(const lsp::LspError& error) {
  return std::unexpected(fmt::format("Error: {}", error.message()));
}

LspToolOutcome serialized(const lsp::tools::OrderedJson& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    const auto inner = protocol::serialization_error(e.what());
    return std::unexpected(fmt::format("Failed to serialize result: {}: {}({})", inner.code, inner.message,
                                       inner.data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
}

}  // namespace larkspindle::mcp::lsp_tools
