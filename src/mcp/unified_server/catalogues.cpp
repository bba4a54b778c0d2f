/*
 * Builds the definitions of the language-server and architecture tools, pairing each name and
 * description with a JSON input schema. Small helpers assemble schemas from property rows, and the
 * two list functions put the finished entries in listing order. The server reads these lists for
 * its listing, its name-to-handler table and its argument checks, so one entry both advertises a
 * tool and decides which arguments are let through to its handler. Nothing is cached here: the
 * server keeps its own copies of the table and the listing text.
 */
#include "mcp/unified_server/catalogues.hpp"

#include <string_view>

namespace larkspindle::mcp {

namespace {

using protocol::object_schema;
using protocol::Property;
using protocol::RequiredKey;
using protocol::string_items;

// Names the fourth field of a property row, after key, type and description, which is why rows
// without a description still pass {} to reach it. A fifth field carries further schema keywords,
// as in {"default", 50} for a limit.
constexpr bool kRequired = true;

// The tools that take a project choose it by this key; their bodies read the same key.
constexpr std::string_view kProjectKey = "project_name";
// Used where language_id may be left out. server_schema() does not share it, because there the key
// is required.
constexpr std::string_view kLanguageIdDescription =
    "Language server to query, e.g. 'rust'. Optional when exactly one server is running.";

nlohmann::json file_schema() { return object_schema({{"file_path", "string", {}, kRequired}}); }

// All five keys are required, so a caller cannot drop the end position to mean the rest of the
// file. For formatting, format_document is the whole-file counterpart.
nlohmann::json range_schema() {
  return object_schema({
      {"file_path", "string", {}, kRequired},
      {"start_line", "integer", {}, kRequired},
      {"start_character", "integer", {}, kRequired},
      {"end_line", "integer", {}, kRequired},
      {"end_character", "integer", {}, kRequired},
  });
}

// A record an earlier call returned, passed back whole under `key`.
nlohmann::json item_schema(std::string_view key, std::string_view description) {
  // Only the outer object is typed. Which field it must contain, such as `label`, is told to the
  // client in the description text, as no inner properties are listed.
  return object_schema({{key, "object", description, kRequired}});
}

// Starting, stopping and restarting must name their server; there is no falling back to the one
// that is running.
nlohmann::json server_schema() { return object_schema({{"language_id", "string", {}, kRequired}}); }

// Tools without arguments still need a schema object, because call_tool dereferences the schema of
// whichever tool it routes before looking at the arguments.
nlohmann::json empty_schema() { return object_schema({}); }

constexpr std::string_view kCompletionItem =
    "An item returned by `get_completions`. Pass it back unchanged; it must contain `label`.";
constexpr std::string_view kCodeActionItem =
    "An item returned by `get_code_actions`. Pass it back unchanged; it must contain `title`.";
// Serves both get_incoming_calls and get_outgoing_calls. The tool named in the text must match its
// entry in tool_list(), since clients follow it to find where the item comes from.
constexpr std::string_view kCallItem =
    "An item returned by `get_call_hierarchy`. Pass it back unchanged; it must contain `name`.";
constexpr std::string_view kTypeItem =
    "An item returned by `get_type_hierarchy`. Pass it back unchanged; it must contain `name`.";

// Pass string literals or other static text as `name`: the routing table in server.cpp keeps the
// name as a string_view key after the list it came from is gone. The schema sits behind a shared
// pointer, which that table copies, so it outlives the list as well.
protocol::ToolDefinition tool(std::string_view name, std::string_view description, const nlohmann::json& schema) {
  return {name, description, protocol::to_arc_map(schema)};
}

}  // namespace

nlohmann::json position_schema(nlohmann::json extra) {
  // No row is marked required, because a symbol can be given in two ways: by `name`, or by
  // file_path with line and character. That either-or rule is stated only in the descriptions, so
  // the schema alone accepts a call that gives neither.
  nlohmann::json schema = object_schema(
      {
          {"name", "string",
           "Symbol to resolve from the code index (function, class, method, …) — use instead of line/character. "
           "Requires the project to have been scanned."},
          {"entity_type", "string", "Optional disambiguator for `name`: function, class, method, struct, etc."},
          {"file_path", "string",
           "Source file. Required alongside line/character; optional with `name`, where it disambiguates a name "
           "defined in several files."},
          {"line", "integer", "0-indexed line. Provide with `character`, or omit and pass `name`."},
          {"character", "integer", "0-indexed column on `line`."},
      },
      RequiredKey::always);
  // Null or any other non-object value adds nothing. Entries that are added reach "properties"
  // alone and so stay optional; a tool needing a further required key has to write its own rows,
  // as rename_symbol does for new_name.
  if (extra.is_object()) {
    // Assignment through operator[] replaces a base property of the same key instead of keeping
    // both. `extra` was taken by value, so its values can be moved out.
    for (auto& [key, value] : extra.items()) schema["properties"][key] = std::move(value);
  }
  return schema;
}

std::vector<protocol::ToolDefinition> tool_list() {
  // Built once and reused by the entries that need no further property. get_references makes its
  // own, adding include_declaration.
  const auto position = position_schema(nlohmann::json::object());
  // Names must be unique across the core, LSP and architecture lists. The routing table fills
  // itself with emplace in that order, which keeps the first entry, so a repeated name would be
  // listed and counted twice while its calls all went to the earlier family.
  return {
      tool("get_hover",
           "Get hover info (type signature/docs) for a symbol. Pass a symbol `name` (resolved from the code index) or "
           "explicit line/character.",
           position),
      tool("get_definition",
           "Find where a symbol is defined. Pass a symbol `name` (resolved from the code index) or explicit "
           "line/character.",
           position),
      tool("get_references",
           "Find all references to a symbol. Pass a symbol `name` (resolved from the code index) or explicit "
           "line/character.",
           position_schema({{"include_declaration", {{"type", "boolean"}}}})),
      tool("get_type_definitions",
           "Find a symbol's type definition(s). Pass a symbol `name` (resolved from the code index) or explicit "
           "line/character.",
           position),
      tool("get_implementations", "Find implementations", position),
      tool("get_completions", "Get code completions", position),
      tool("get_completion_resolve", "Resolve completion item details", item_schema("item", kCompletionItem)),
      tool("get_diagnostics", "Get diagnostics (errors/warnings) for a file", file_schema()),
      tool("get_code_actions", "Get available code actions", range_schema()),
      tool("get_code_action_resolve", "Resolve code action details", item_schema("action", kCodeActionItem)),
      tool("get_document_symbols", "Get all symbols in a file", file_schema()),
      tool("get_workspace_symbols", "Search symbols across workspace",
           object_schema({{"query", "string", {}, kRequired}})),
      tool("get_symbols", "Get symbols for a file", file_schema()),
      tool("get_project_symbols", "Get symbols for a project",
           object_schema({
               {"language_id", "string", kLanguageIdDescription},
               {kProjectKey, "string"},
               {"query", "string"},
               {"limit", "integer", {}, false, {{"default", 50}}},
           })),
      tool("get_call_hierarchy",
           "Prepare the call hierarchy for a symbol (feed the result to get_incoming_calls/get_outgoing_calls). Pass a "
           "symbol `name` (resolved from the code index) or explicit line/character.",
           position),
      tool("get_incoming_calls", "Get incoming calls for a call hierarchy item", item_schema("item", kCallItem)),
      tool("get_outgoing_calls", "Get outgoing calls for a call hierarchy item", item_schema("item", kCallItem)),
      tool("get_type_hierarchy", "Get type hierarchy", position),
      tool("get_subtypes", "Get subtypes for a type hierarchy item", item_schema("item", kTypeItem)),
      tool("get_supertypes", "Get supertypes for a type hierarchy item", item_schema("item", kTypeItem)),
      tool("get_highlights", "Get document highlights", position),
      tool("get_colors", "Get document colors", file_schema()),
      tool("get_folding_ranges", "Get folding ranges", file_schema()),
      tool("get_selection_range", "Get selection ranges",
           object_schema({{"file_path", "string", {}, kRequired}, {"positions", "array", {}, kRequired}})),
      tool("get_linked_editing_range", "Get linked editing ranges", position),
      tool("get_inlay_hints", "Get inlay hints", range_schema()),
      tool("get_links", "Get document links", file_schema()),
      tool("get_semantic_tokens", "Get semantic tokens", file_schema()),
      tool("format_document",
           "Format a document with the language server and write the formatted result to disk. Returns the edits that "
           "were applied.",
           file_schema()),
      tool("get_range_format",
           "Format a line/character range with the language server and write the result to disk. Returns the edits "
           "that were applied.",
           range_schema()),
      tool("rename_symbol",
           "Rename a symbol across the whole workspace, applying the edits to every affected file on disk. Pass a "
           "symbol `name` (resolved from the code index) or an explicit line/character, plus `new_name`. Returns the "
           "per-file changes that were applied.",
           object_schema({
               {"name", "string", "Symbol to rename, resolved from the code index — use instead of line/character."},
               {"entity_type", "string", "Optional disambiguator for `name`: function, class, method, etc."},
               {"file_path", "string"},
               {"line", "integer"},
               {"character", "integer"},
               {"new_name", "string", "The new identifier.", kRequired},
           })),
      tool("get_server_status", "Get server status", empty_schema()),
      tool("get_server_capabilities", "Get server capabilities",
           object_schema({{"language_id", "string", kLanguageIdDescription}})),
      tool("get_server_projects", "Get server projects", empty_schema()),
      tool("get_project_files", "Get project files",
           object_schema({
               {kProjectKey, "string", {}, kRequired},
               {"limit", "integer", {}, false, {{"default", 100}}},
               {"offset", "integer", {}, false, {{"default", 0}}},
           })),
      tool("start_server", "Start a language server", server_schema()),
      tool("stop_server", "Stop a language server", server_schema()),
      tool("restart_server", "Restart a language server", server_schema()),
  };
}

std::vector<protocol::ToolDefinition> arch_tool_list() {
  // An entry added here also changes the totals in the `initialize` instructions, which are taken
  // from the list sizes. The arrays of server ids pass string_items() as their extra keywords,
  // while `positions` of get_selection_range leaves its elements undescribed.
  return {
      tool("lsp_arch_detect", "Detect languages in a project and resolve/plan the LSP servers it needs",
           object_schema({{"project_path", "string"}})),
      tool("lsp_arch_check", "Check whether a single LSP server is available and where it resolves",
           object_schema({{"server_id", "string", {}, kRequired}})),
      tool("lsp_arch_batch_check", "Check availability of several LSP servers at once",
           object_schema({{"server_ids", "array", {}, kRequired, string_items()}})),
      tool("lsp_arch_status", "Report resolution status for all known LSP servers, grouped by source",
           object_schema({})),
      tool("lsp_arch_setup", "Detect a project's languages and (optionally) install the servers it needs",
           object_schema({
               {"project_path", "string"},
               {"auto_install", "boolean"},
               {"servers_to_install", "array", {}, false, string_items()},
           })),
  };
}

}  // namespace larkspindle::mcp
