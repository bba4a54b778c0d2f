// Readers of the tools' call arguments. The router first holds every call's arguments against the
// tool's input schema (argument_type_error), so a member of the wrong JSON type is refused before
// any body runs; the readers themselves stay lenient for callers inside the program: a member of
// the wrong type counts as absent, and only the "required" readers fail.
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

// The first member whose JSON type is not the one `input_schema` declares for it ("string",
// "integer", "number", "boolean", "array", "object"), as invalid parameters "Argument '{key}' must
// be {an integer}, got {a string}". A null member counts as absent; members the schema does not
// list, array elements and enumerated values are left to the tool.
std::optional<ToolError> argument_type_error(const nlohmann::json& input_schema, const Arguments& arguments);

// The arguments whose texts name files and folders, in every catalogue.
inline constexpr std::array<std::string_view, 4> kPathArgumentKeys = {"file_path", "path", "project_path",
                                                                      "project_name"};

// Every path argument given as a `file://` URI read as the path it names, in place: an editor's
// form of a file inside `workspace`. A URI that names another host, carries a query or a fragment,
// holds a bad escape or a NUL byte, or leads outside the workspace (links resolved) is invalid
// parameters naming the argument, and the call goes no further.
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
