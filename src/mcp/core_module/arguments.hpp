// Readers of the tools' call arguments. The router first holds every call's arguments against the
// tool's input schema (argument_error), so a member of the wrong JSON type, a bad number, a path
// no file can have or a missing required member is refused before any body runs; the readers
// themselves stay lenient for callers inside the program: a member of the wrong type counts as
// absent, and only the "required" readers fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context_graph/models.hpp"
#include "mcp/core_module/tool_error.hpp"

namespace larkspindle::mcp {

using Arguments = std::optional<nlohmann::json>;

// The member `key` of an object argument value, or null when there is none.
const nlohmann::json* find_arg(const Arguments& arguments, std::string_view key);

// The members that name a file or folder, wherever a tool takes one.
inline constexpr std::array<std::string_view, 4> kPathArguments = {"path", "file_path", "project_path",
                                                                   "project_name"};

// What is wrong with a call's arguments against the tool's `input_schema`, as invalid parameters
// naming the argument, in this order, for the first member it finds:
// - a JSON type other than the one declared ("string", "integer", "number", "boolean", "array",
//   "object"): "Argument '{key}' must be {an integer}, got {a string}";
// - a path argument (kPathArguments) holding a NUL byte, which no file's name can:
//   "Argument '{key}' must be a path without NUL bytes, got {the value}";
// - a number ("number" or "integer") that is not a count, a whole number of at least 0: "Argument
//   '{key}' must be a non-negative integer, got -5"; one whose schema gives a "minimum" or
//   "maximum" is held to them instead, as any number ("... must be a number from 0 to 1, got 1.5")
//   or, with "multipleOf" 1, a whole one ("... must be an integer from 1 to 10, got 0");
// - a member the schema requires that is absent or null: "Missing '{key}' argument", and
//   "Missing arguments" for a call that has none at all.
// A null member counts as absent; members the schema does not list, array elements and
// enumerated values are left to the tool.
std::optional<ToolError> argument_error(const nlohmann::json& input_schema, const Arguments& arguments);

// Every number argument whose schema takes whole numbers only (an "integer", or a "number" read as
// a count or bounded with "multipleOf" 1) given with no fraction, such as 10.0 or 1e1, read as that
// integer, in place, as JSON Schema's "integer" takes it. Run before argument_error.
void read_whole_numbers(const nlohmann::json& input_schema, Arguments& arguments);

// Every path argument (kPathArguments) given as a `file://` URI read as the path it names, in
// place: an editor's form of a file inside `workspace`. A URI that names another host, carries a
// query or a fragment, holds a bad escape or a NUL byte, or leads outside the workspace (links
// resolved) is invalid parameters naming the argument, and the call goes no further. Run after
// argument_error, so the texts it reads are strings.
std::optional<ToolError> read_path_arguments(Arguments& arguments, const std::filesystem::path& workspace);

// The arguments themselves; none at all is invalid parameters "Missing arguments".
std::expected<const nlohmann::json*, ToolError> require_arguments(const Arguments& arguments);

// A string member; absent or another type is invalid parameters "Missing '{key}' argument".
std::expected<std::string, ToolError> required_string_arg(const nlohmann::json& arguments, std::string_view key);
// The same without a copy, for texts as large as a file; valid while `arguments` lives.
std::expected<const std::string*, ToolError> required_string_ref(const nlohmann::json& arguments, std::string_view key);

std::optional<std::string> string_arg(const Arguments& arguments, std::string_view key);
bool bool_arg(const Arguments& arguments, std::string_view key, bool default_value);

// A count: only a non-negative JSON integer is read; 5.0, 3e2, -5 and "5" give the default.
std::uint64_t count_arg(const Arguments& arguments, std::string_view key, std::uint64_t default_value);
// The same count, or none when the member is absent or not a count.
std::optional<std::uint64_t> optional_count_arg(const Arguments& arguments, std::string_view key);
// Any JSON integer, negative ones too, as its low 32 bits read as signed; none for anything else.
std::optional<std::int32_t> int32_arg(const Arguments& arguments, std::string_view key);

// The string elements of an array member, in order; other elements are skipped. Anything but an
// array gives an empty list.
std::vector<std::string> string_array_arg(const Arguments& arguments, std::string_view key);

// A string member that must be one of `values` (exactly): none when absent or null, else invalid
// parameters "Argument '{key}' must be one of a, b, c; got "x"".
std::expected<std::optional<std::string>, ToolError> one_of_arg(const Arguments& arguments, std::string_view key,
                                                                std::span<const std::string_view> values);
// An integer member from `low` to `high`: none when absent or null, else invalid parameters
// "Argument '{key}' must be an integer from {low} to {high}, got 99" (a fraction, too).
std::expected<std::optional<std::int64_t>, ToolError> ranged_integer_arg(const Arguments& arguments,
                                                                         std::string_view key, std::int64_t low,
                                                                         std::int64_t high);

// The keys a note's link takes, its required ones first; every value a string.
inline constexpr std::array<std::string_view, 5> kEntityLinkKeys = {"entity_type", "entity_id", "entity_name",
                                                                    "file_path", "link_type"};
inline constexpr std::size_t kEntityLinkRequired = 1;
inline constexpr std::array<std::string_view, 4> kConceptLinkKeys = {"concept_type", "concept_name", "concept_path",
                                                                     "link_type"};
inline constexpr std::size_t kConceptLinkRequired = 2;

// The links of the array member `key` ("related_entities", "related_concepts"), in order; none
// when it is absent or null. An element that is no object, holds a key the link does not take,
// lacks a required key or holds a value that is no string is invalid parameters naming the
// argument, the element's 0-based place and the keys a link takes, and nothing is read.
std::expected<std::vector<context_graph::EntityLinkSpec>, ToolError> entity_links_arg(const Arguments& arguments,
                                                                                      std::string_view key);
std::expected<std::vector<context_graph::ConceptLinkSpec>, ToolError> concept_links_arg(const Arguments& arguments,
                                                                                        std::string_view key);

// `text` when it has at most `max_chars` characters, else its first `max_chars` characters
// followed by "...[truncated]" (the marker is not counted).
std::string truncate_content(std::string_view text, std::size_t max_chars);

// The diagnostic form of an optional text: Some("x") or None, as the tools' log lines show it.
std::string debug_option(const std::optional<std::string>& text);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& texts);

}  // namespace larkspindle::mcp
