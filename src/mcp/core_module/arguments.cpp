#include "mcp/core_module/arguments.hpp"

#include <fmt/core.h>

#include <utility>

#include "core/error.hpp"
#include "core/utils/utf8.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

std::optional<std::string> member_string(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string link_type_of(const json& element) { return member_string(element, "link_type").value_or("references"); }

template <class Reader>
auto links_arg(const Arguments& arguments, std::string_view key, Reader reader) {
  std::vector<typename decltype(reader(json()))::value_type> links;
  const json* array = find_arg(arguments, key);
  if (array == nullptr || !array->is_array()) return links;
  for (const json& element : *array) {
    if (auto link = reader(element)) links.push_back(std::move(*link));
  }
  return links;
}

// Whether `value` has the schema type `type`, and the type's name with its article. A type the
// table does not know accepts anything.
std::pair<bool, std::string_view> matches_type(const json& value, std::string_view type) {
  if (type == "string") return {value.is_string(), "a string"};
  if (type == "integer") return {value.is_number_integer(), "an integer"};
  if (type == "number") return {value.is_number(), "a number"};
  if (type == "boolean") return {value.is_boolean(), "a boolean"};
  if (type == "array") return {value.is_array(), "an array"};
  if (type == "object") return {value.is_object(), "an object"};
  return {true, {}};
}

std::string_view kind_of(const json& value) {
  if (value.is_string()) return "a string";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number with a fraction or an exponent";
  if (value.is_boolean()) return "a boolean";
  if (value.is_array()) return "an array";
  return "an object";
}

}  // namespace

std::optional<ToolError> argument_type_error(const json& input_schema, const Arguments& arguments) {
  if (!arguments || !arguments->is_object() || !input_schema.is_object()) return std::nullopt;
  const auto properties = input_schema.find("properties");
  if (properties == input_schema.end() || !properties->is_object()) return std::nullopt;
  for (const auto& [key, value] : arguments->items()) {
    const auto property = properties->find(key);
    if (value.is_null() || property == properties->end() || !property->is_object()) continue;
    const auto type = property->find("type");
    if (type == property->end() || !type->is_string()) continue;
    const auto [matches, wanted] = matches_type(value, type->get_ref<const std::string&>());
    if (!matches) {
      return ToolError::invalid_params(fmt::format("Argument '{}' must be {}, got {}", key, wanted, kind_of(value)));
    }
  }
  return std::nullopt;
}

const json* find_arg(const Arguments& arguments, std::string_view key) {
  if (!arguments || !arguments->is_object()) return nullptr;
  const auto it = arguments->find(key);
  return it == arguments->end() ? nullptr : &*it;
}

std::expected<const json*, ToolError> require_arguments(const Arguments& arguments) {
  if (!arguments) return std::unexpected(ToolError::invalid_params("Missing arguments"));
  return &*arguments;
}

std::expected<std::string, ToolError> required_string_arg(const json& arguments, std::string_view key) {
  const auto text = required_string_ref(arguments, key);
  if (!text) return std::unexpected(text.error());
  return **text;
}

std::expected<const std::string*, ToolError> required_string_ref(const json& arguments, std::string_view key) {
  if (arguments.is_object()) {
    const auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return &it->get_ref<const std::string&>();
  }
  return std::unexpected(ToolError::invalid_params(fmt::format("Missing '{}' argument", key)));
}

std::optional<std::string> string_arg(const Arguments& arguments, std::string_view key) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool bool_arg(const Arguments& arguments, std::string_view key, bool default_value) {
  const json* value = find_arg(arguments, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : default_value;
}

std::uint64_t count_arg(const Arguments& arguments, std::string_view key, std::uint64_t default_value) {
  return optional_count_arg(arguments, key).value_or(default_value);
}

std::optional<std::uint64_t> optional_count_arg(const Arguments& arguments, std::string_view key) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value built in code rather than parsed may be a signed integer that is not negative.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::int32_t> int32_arg(const Arguments& arguments, std::string_view key) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::int32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<std::int32_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::vector<std::string> string_array_arg(const Arguments& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const json* array = find_arg(arguments, key);
  if (array == nullptr || !array->is_array()) return texts;
  for (const json& element : *array) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::optional<context_graph::EntityLinkSpec> entity_link_reader(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto entity_type = member_string(element, "entity_type");
  if (!entity_type) return std::nullopt;
  return context_graph::EntityLinkSpec{
      .entity_type = std::move(*entity_type),
      .entity_id = member_string(element, "entity_id"),
      .entity_name = member_string(element, "entity_name"),
      .file_path = member_string(element, "file_path"),
      .link_type = link_type_of(element),
  };
}

std::optional<context_graph::ConceptLinkSpec> concept_link_reader(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto concept_type = member_string(element, "concept_type");
  auto concept_name = member_string(element, "concept_name");
  if (!concept_type || !concept_name) return std::nullopt;
  return context_graph::ConceptLinkSpec{
      .concept_type = std::move(*concept_type),
      .concept_name = std::move(*concept_name),
      .concept_path = member_string(element, "concept_path"),
      .link_type = link_type_of(element),
  };
}

std::vector<context_graph::EntityLinkSpec> entity_links_arg(const Arguments& arguments, std::string_view key) {
  return links_arg(arguments, key, entity_link_reader);
}

std::vector<context_graph::ConceptLinkSpec> concept_links_arg(const Arguments& arguments, std::string_view key) {
  return links_arg(arguments, key, concept_link_reader);
}

std::string truncate_content(std::string_view text, std::size_t max_chars) {
  if (utils::count_chars(text) <= max_chars) return std::string(text);
  return utils::truncate_for_display(text, max_chars) + "...[truncated]";
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : "None";
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(texts[i]);
  }
  return out + "]";
}

}  // namespace larkspindle::mcp
