/*
 * Turns the catalogues' argument tables into JSON schemas, and tool lists and tool results into
 * finished JSON text. Schemas are built as trees, which definitions then share by pointer. The
 * listing and the results are joined as text around dumped pieces, so their key order is fixed by
 * the literals here.
 */
#include "mcp/protocol/tool_definition.hpp"

namespace larkspindle::mcp::protocol {

nlohmann::json object_schema(std::initializer_list<Property> properties, RequiredKey required) {
  auto props = nlohmann::json::object();
  auto names = nlohmann::json::array();
  for (const auto& p : properties) {
    // A `more` that is not an object, such as the default null, counts as empty. The type and a
    // non-empty description are set afterwards, so they win over the same keys in `more`.
    nlohmann::json schema = p.more.is_object() ? p.more : nlohmann::json::object();
    schema["type"] = p.type;
    if (!p.description.empty()) schema["description"] = p.description;
    props[std::string(p.name)] = std::move(schema);
    if (p.required) names.push_back(p.name);
  }
  nlohmann::json schema = {{"type", "object"}, {"properties", std::move(props)}};
  // With no required property, `when_any` leaves the key out and `always` writes an empty array.
  if (required == RequiredKey::always || !names.empty()) schema["required"] = std::move(names);
  return schema;
}

nlohmann::json enum_of(std::initializer_list<std::string_view> values) {
  auto list = nlohmann::json::array();
  for (const auto value : values) list.push_back(value);
  return {{"enum", std::move(list)}};
}

nlohmann::json string_items() { return {{"items", {{"type", "string"}}}}; }

std::shared_ptr<const nlohmann::json> to_arc_map(const nlohmann::json& schema) {
  return std::make_shared<const nlohmann::json>(schema.is_object() ? schema : nlohmann::json::object());
}

std::string tool_listing_text(std::initializer_list<std::span<const ToolDefinition>> parts) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const auto part : parts) {
    for (const auto& tool : part) {
      if (!first) out += ',';
      first = false;
      out += R"({"description":)";
      out += nlohmann::json(tool.description).dump();
      out += R"(,"inputSchema":)";
      // The schema pointer must not be null; to_arc_map() returns one that meets this.
      out += tool.input_schema->dump();
      out += R"(,"name":)";
      out += nlohmann::json(tool.name).dump();
      out += '}';
    }
  }
  return out + "]}";
}

RpcError serialization_error(std::string_view reason) {
  return RpcError{kInternalError, "fail to serialize response to json", nlohmann::json{{"reason", reason}}};
}

Answer text_tool_result(std::string_view text, std::optional<std::string_view> note) {
  try {
    // Written out rather than built as a tree and dumped: the same text (keys in sorted order) with
    // one copy of what may be a large result.
    const auto item = [](std::string_view content) {
      // dump() throws on text that is not valid UTF-8; the catch below turns that into the error
      // answer.
      return R"({"text":)" + nlohmann::json(content).dump() + R"(,"type":"text"})";
    };
    return R"({"content":[)" + item(text) + (note ? "," + item(*note) : std::string()) + R"(],"isError":false})";
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(serialization_error(e.what()));
  }
}

}  // namespace larkspindle::mcp::protocol
