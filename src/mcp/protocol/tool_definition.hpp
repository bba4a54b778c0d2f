// The MCP tool object as the server lists it, and the table form in which the catalogues write
// their input schemas.
#pragma once

#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp/protocol/stdio_endpoint.hpp"

namespace larkspindle::mcp::protocol {

// One listed tool: static texts and a schema shared by every copy, never changed once made.
struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::shared_ptr<const nlohmann::json> input_schema;
};

// One argument of an object schema, as a catalogue writes it.
struct Property {
  std::string_view name;
  std::string_view type;           // "string", "number", "integer", "boolean", "array", "object"
  std::string_view description{};  // empty: no "description" key
  bool required = false;
  nlohmann::json more = nullptr;  // further keys of the property ("enum", "items", "default", ...)
};

enum class RequiredKey : bool {
  when_any,  // "required" only when some property is required
  always,    // "required" even when empty
};

// {"type": "object", "properties": {...}, "required": [the required names in table order]}.
nlohmann::json object_schema(std::initializer_list<Property> properties, RequiredKey required = RequiredKey::when_any);

// {"enum": [...]}: the allowed strings, in order.
nlohmann::json enum_of(std::initializer_list<std::string_view> values);

// {"items": {"type": "string"}}.
nlohmann::json string_items();

// A schema value as the shared map a definition holds: a copy of an object, anything else an
// empty object.
std::shared_ptr<const nlohmann::json> to_arc_map(const nlohmann::json& schema);

// The "tools/list" result, {"tools": [...]}, written as compact JSON text; each entry carries
// "description", "inputSchema" and "name".
std::string tool_listing_text(std::initializer_list<std::span<const ToolDefinition>> parts);

// The error of a result that cannot be written as JSON (text that is not UTF-8): -32603
// "fail to serialize response to json" with the data {"reason": the writer's message}.
RpcError serialization_error(std::string_view reason);

// A tool's success: one "text" content holding `text`, then a second holding `note` when there is
// one (what the client should know about the answer), and "isError" false.
Answer text_tool_result(std::string_view text, std::optional<std::string_view> note = std::nullopt);

}  // namespace larkspindle::mcp::protocol
