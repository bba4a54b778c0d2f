#include "mcp/core_module/arguments.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "core/error.hpp"
#include "core/utils/utf8.hpp"
#include "core/utils/validation.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/edits/text_edits.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

// A null or a value of another type reads the same as a missing key, so a caller cannot tell them
// apart from the result.
std::optional<std::string> member_string(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A link without a type, or with a null one, counts as "references".
std::string link_type_of(const json& element) { return member_string(element, "link_type").value_or("references"); }

// "a, b, c".
std::string joined(std::span<const std::string_view> values) {
  std::string text;
  for (const auto value : values) text += (text.empty() ? "" : ", ") + std::string(value);
  return text;
}

// Invalid UTF-8 is replaced rather than left to the strict default, which throws; this text goes
// into error messages about input that may hold any bytes.
std::string shown(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The elements of the array member `key`, each checked against the link's keys and read.
template <class Link, class Read>
std::expected<std::vector<Link>, ToolError> links_arg(const Arguments& arguments, std::string_view key,
                                                      std::span<const std::string_view> keys, std::size_t required,
                                                      Read read) {
  // An absent or null argument gives an empty list, not an error. The first bad item ends the
  // read, and the links gathered so far are dropped with it.
  std::vector<Link> links;
  const json* array = find_arg(arguments, key);
  if (array == nullptr || array->is_null()) return links;
  // Built once for every refusal below: keys "a" and "b" with one required give "a (required), b".
  // The required keys must therefore stand first in `keys`, and `required` must not exceed its
  // size.
  std::string takes;
  for (std::size_t i = 0; i < keys.size(); ++i)
    takes += fmt::format("{}{}{}", i > 0 ? ", " : "", keys[i], i < required ? " (required)" : "");
  const auto refused = [&](std::size_t at, const std::string& why) {
    return std::unexpected(
        ToolError::invalid_params(fmt::format("Argument '{}' item {} {}; a link takes {}", key, at, why, takes)));
  };
  if (!array->is_array()) return links;  // the router refuses another type
  for (std::size_t at = 0; at < array->size(); ++at) {
    const json& element = (*array)[at];
    if (!element.is_object()) return refused(at, fmt::format("must be an object, got {}", shown(element)));
    // An unknown key is refused instead of ignored, so a misspelt optional key is reported to the
    // client. A null value passes here and later reads as an absent member.
    for (const auto& [name, value] : element.items()) {
      if (std::ranges::find(keys, name) == keys.end())
        return refused(at, fmt::format("has the key '{}', which is not one a link takes", name));
      if (!value.is_string() && !value.is_null())
        return refused(at, fmt::format("has '{}' {}, which is not a string", name, shown(value)));
    }
    // A required key set to null fails here, since member_string gives nothing for it. Once this
    // loop is through, `read` may dereference the required members without a test of its own.
    for (const auto name : keys.first(required)) {
      if (member_string(element, name) == std::nullopt) return refused(at, fmt::format("has no '{}'", name));
    }
    links.push_back(read(element));
  }
  return links;
}

// Whether `value` has the schema type `type`, and the type's name with its article. A type the
// table does not know accepts anything.
std::pair<bool, std::string_view> matches_type(const json& value, std::string_view type) {
  // The name is filled in whether or not the value matches, so the caller can use it directly in
  // its message. "number" takes integers too, while "integer" refuses every float, 3.0 included.
  if (type == "string") return {value.is_string(), "a string"};
  if (type == "integer") return {value.is_number_integer(), "an integer"};
  if (type == "number") return {value.is_number(), "a number"};
  if (type == "boolean") return {value.is_boolean(), "a boolean"};
  if (type == "array") return {value.is_array(), "an array"};
  if (type == "object") return {value.is_object(), "an object"};
  return {true, {}};
}

// Names the kind of a value that failed its type check. Integers are tested before numbers because
// is_number() holds for both. The last line stands for objects only because argument_error skips
// nulls before it calls this.
std::string_view kind_of(const json& value) {
  if (value.is_string()) return "a string";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number with a fraction or an exponent";
  if (value.is_boolean()) return "a boolean";
  if (value.is_array()) return "an array";
  return "an object";
}

// The local path a `file://` URI names, or why it names none.
std::expected<std::string, std::string> path_of_file_uri(std::string_view uri) {
  // The caller has already matched this prefix; substr would throw on a text shorter than it.
  constexpr std::string_view kScheme = "file://";
  auto rest = uri.substr(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with('/')) return std::unexpected(std::string("names a file of another host"));
  // In a URI these characters end the path, so a file name that holds one has to be written with
  // %3F or %23.
  if (rest.find_first_of("?#") != std::string_view::npos)
    return std::unexpected(std::string("carries a query or a fragment"));
  // The bound check makes a "%" at the very end, or one with a single digit after it, a refusal
  // instead of a read past the text. The cast is needed because isxdigit is undefined for negative
  // char values.
  const auto hex = [&](std::size_t at) { return at < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[at])); };
  for (std::size_t at = rest.find('%'); at != std::string_view::npos; at = rest.find('%', at + 1)) {
    if (!hex(at + 1) || !hex(at + 2)) return std::unexpected(std::string("holds a \"%\" that is no escape"));
  }
  // The NUL test runs on the converted path and not on the URI, where such a byte can stand as the
  // escape %00.
  std::string path = lsp::uri_to_path(rest);
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("holds a NUL byte"));
  return path;
}

// A bound that is present but not a number counts as not given.
std::optional<double> schema_number(const json& property, std::string_view name) {
  const auto it = property.find(name);
  return it != property.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

// Whether a number property takes whole numbers only: without "minimum" or "maximum" it is a count;
// with them it is bounded by them and fractions are taken unless it gives "multipleOf" 1.
bool takes_whole_numbers(const json& property) {
  // A minimum of 0 and a maximum of 1 let 0.5 through; add a "multipleOf" of 1 and only 0 and 1
  // pass.
  const bool ranged = schema_number(property, "minimum") || schema_number(property, "maximum");
  return !ranged || schema_number(property, "multipleOf") == 1.0;
}

// The declared type of an argument's schema property, when it has one.
std::optional<std::string_view> declared_type(const json& properties, const std::string& key) {
  // The view returned points into the schema, so it is good only while the schema lives. A result
  // also proves that the property exists, which the callers rely on when they index the const
  // `properties` by the same key.
  const auto property = properties.find(key);
  if (property == properties.end() || !property->is_object()) return std::nullopt;
  const auto type = property->find("type");
  if (type == property->end() || !type->is_string()) return std::nullopt;
  return type->get_ref<const std::string&>();
}

// A number argument's value against its schema property (takes_whole_numbers).
std::optional<std::string> number_fault(const json& value, const json& property) {
  // Returns the text that follows the argument's name in the error, or nothing when the value is
  // fine. The value must already be known to be a number.
  const auto minimum = schema_number(property, "minimum");
  const auto maximum = schema_number(property, "maximum");
  const bool ranged = minimum || maximum;
  // With no bound at all the floor is 0, as for a count. With only a maximum there is no floor, so
  // a maximum of 10 accepts -5.
  const double low = minimum.value_or(ranged ? -std::numeric_limits<double>::infinity() : 0.0);
  const bool whole = takes_whole_numbers(property);
  const bool is_whole = value.is_number_integer() || value.is_number_unsigned();
  const double number = value.get<double>();
  // With a minimum of 1, a maximum of 10 and "multipleOf" 1, the value 2.5 lies in range but is
  // not whole, and the message reads "must be an integer from 1 to 10, got 2.5".
  if ((!whole || is_whole) && number >= low && (!maximum || number <= *maximum)) return std::nullopt;
  const std::string_view kind = whole ? "an integer" : "a number";
  if (!ranged) return fmt::format("must be a non-negative integer, got {}", shown(value));
  if (minimum && maximum)
    return fmt::format("must be {} from {} to {}, got {}", kind, *minimum, *maximum, shown(value));
  if (minimum) return fmt::format("must be {} of at least {}, got {}", kind, *minimum, shown(value));
  return fmt::format("must be {} of at most {}, got {}", kind, *maximum, shown(value));
}

}  // namespace

// Returns an error for the first URI that is refused, and nothing on success. Keys handled before
// that one have already been rewritten, so after an error the arguments may be partly changed.
std::optional<ToolError> read_path_arguments(Arguments& arguments, const std::filesystem::path& workspace) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  for (const auto key : kPathArguments) {
    const auto it = arguments->find(key);
    if (it == arguments->end() || !it->is_string()) continue;
    const auto& text = it->get_ref<const std::string&>();
    if (!text.starts_with("file://")) continue;
    // `text` refers to the string inside the argument, which the assignment at the end of the loop
    // replaces, so every message has to be built before that.
    const auto refused = [&](std::string_view why) {
      return ToolError::invalid_params(fmt::format("Argument '{}' is a file:// URI that {}: {}", key, why, text));
    };
    auto path = path_of_file_uri(text);
    if (!path) return refused(path.error());
    const std::filesystem::path roots[] = {workspace};
    // Only the outcome of the check is used: the argument receives the converted path, not what
    // ensure_inside returns.
    if (auto inside = lsp::ensure_inside(*path, roots); !inside) {
      return ToolError::invalid_params(
          fmt::format("Argument '{}' is a file:// URI of a path the tools do not reach: {}", key, inside.error().message()));
    }
    *it = std::move(*path);
  }
  return std::nullopt;
}

// Lets a client send 20.0 or 2e1 for a count. The readers further down test for JSON integer
// types, so a value left as a float would look absent or wrong to them.
void read_whole_numbers(const json& input_schema, Arguments& arguments) {
  if (!arguments || !arguments->is_object() || !input_schema.is_object()) return;
  const auto properties = input_schema.find("properties");
  if (properties == input_schema.end() || !properties->is_object()) return;
  for (auto& [key, value] : arguments->items()) {
    if (!value.is_number_float()) continue;
    const auto type = declared_type(*properties, key);
    // A number property that takes fractions keeps its float, so 1.0 stays 1.0 there. Undeclared
    // keys are also left alone, as an empty type equals neither name.
    if (type != "integer" && !(type == "number" && takes_whole_numbers((*properties)[key]))) continue;
    const double number = value.get<double>();
    // 2.5 stays a float, so that the schema check can refuse it with the value as the client wrote
    // it.
    if (!std::isfinite(number) || std::trunc(number) != number) continue;
    // As a double the int64 maximum rounds up to 2^63, so that value passes too; it fits because
    // the target is unsigned. Whole floats outside both ranges stay floats, since casting them
    // would be undefined.
    if (number >= 0 && number <= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
      value = static_cast<std::uint64_t>(number);
    else if (number < 0 && number >= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
      value = static_cast<std::int64_t>(number);
  }
}

// Reports one fault at a time, and a wrong value is reported before a missing required key. Keys
// the schema does not declare, or declares without a type, pass unchecked.
std::optional<ToolError> argument_error(const json& input_schema, const Arguments& arguments) {
  if (!input_schema.is_object()) return std::nullopt;
  const auto required = input_schema.find("required");
  // An empty "required" list counts as none, so a call without arguments is then accepted.
  const bool requires_any = required != input_schema.end() && required->is_array() && !required->empty();
  if (!arguments) {
    if (requires_any) return ToolError::invalid_params("Missing arguments");
    return std::nullopt;
  }
  if (!arguments->is_object()) return std::nullopt;
  const auto refused = [](std::string_view key, const std::string& why) {
    return ToolError::invalid_params(fmt::format("Argument '{}' {}", key, why));
  };
  const auto properties = input_schema.find("properties");
  if (properties != input_schema.end() && properties->is_object()) {
    for (const auto& [key, value] : arguments->items()) {
      const auto type = declared_type(*properties, key);
      // Null is treated as not given: it skips the type check here, but fails below if the key is
      // required.
      if (value.is_null() || !type) continue;
      const std::string_view declared = *type;
      const auto [matches, wanted] = matches_type(value, declared);
      if (!matches) return refused(key, fmt::format("must be {}, got {}", wanted, kind_of(value)));
      if (value.is_string() && std::ranges::find(kPathArguments, key) != kPathArguments.end() &&
          value.get_ref<const std::string&>().find('\0') != std::string::npos)
        return refused(key, fmt::format("must be a path without NUL bytes, got {}", utils::shown_value(shown(value))));
      // The type has matched by now, so number_fault can read the value as a double.
      if (declared == "number" || declared == "integer") {
        if (auto fault = number_fault(value, (*properties)[key])) return refused(key, *fault);
      }
    }
  }
  if (requires_any) {
    for (const json& key : *required) {
      if (!key.is_string()) continue;
      const auto member = arguments->find(key.get_ref<const std::string&>());
      if (member == arguments->end() || member->is_null())
        return ToolError::invalid_params(fmt::format("Missing '{}' argument", key.get_ref<const std::string&>()));
    }
  }
  return std::nullopt;
}

// The pointer leads into the arguments and lasts only as long as they stay unchanged. A key set to
// null gives a pointer to a JSON null, not nullptr, which is why some callers test for both.
const json* find_arg(const Arguments& arguments, std::string_view key) {
  if (!arguments || !arguments->is_object()) return nullptr;
  const auto it = arguments->find(key);
  return it == arguments->end() ? nullptr : &*it;
}

// Tests presence only. Arguments that are not an object get through and are caught by
// required_string_ref, which reports the key as missing.
std::expected<const json*, ToolError> require_arguments(const Arguments& arguments) {
  if (!arguments) return std::unexpected(ToolError::invalid_params("Missing arguments"));
  return &*arguments;
}

// Copies the text, so the result may outlive the arguments; required_string_ref avoids the copy
// but borrows from them.
std::expected<std::string, ToolError> required_string_arg(const json& arguments, std::string_view key) {
  const auto text = required_string_ref(arguments, key);
  if (!text) return std::unexpected(text.error());
  return **text;
}

// A value of another type gives the same "Missing" error as an absent key.
std::expected<const std::string*, ToolError> required_string_ref(const json& arguments, std::string_view key) {
  if (arguments.is_object()) {
    const auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return &it->get_ref<const std::string&>();
  }
  return std::unexpected(ToolError::invalid_params(fmt::format("Missing '{}' argument", key)));
}

// A value of another type is dropped without an error, so a caller's default applies to it as
// well.
std::optional<std::string> string_arg(const Arguments& arguments, std::string_view key) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool bool_arg(const Arguments& arguments, std::string_view key, bool default_value) {
  const json* value = find_arg(arguments, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : default_value;
}

// The default also replaces a negative or fractional value: with a default of 20, -3 gives 20. An
// explicit 0 is kept.
std::uint64_t count_arg(const Arguments& arguments, std::string_view key, std::uint64_t default_value) {
  return optional_count_arg(arguments, key).value_or(default_value);
}

std::optional<std::uint64_t> optional_count_arg(const Arguments& arguments, std::string_view key) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr) return std::nullopt;
  // is_number_integer() is true for unsigned values as well, so they are taken first; read as
  // signed, a count above the int64 maximum would look negative.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value built in code rather than parsed may be a signed integer that is not negative.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

// Floats and other types give nothing, the same as an absent key.
std::optional<std::int32_t> int32_arg(const Arguments& arguments, std::string_view key) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::int32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<std::int32_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives "a" and "b", and positions in
// the result need not match those sent.
std::vector<std::string> string_array_arg(const Arguments& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const json* array = find_arg(arguments, key);
  if (array == nullptr || !array->is_array()) return texts;
  for (const json& element : *array) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Three outcomes: an empty optional when the argument is absent or null, the text when it is one
// of `values`, and an error otherwise. The match is exact, including case.
std::expected<std::optional<std::string>, ToolError> one_of_arg(const Arguments& arguments, std::string_view key,
                                                                std::span<const std::string_view> values) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string() && std::ranges::find(values, value->get_ref<const std::string&>()) != values.end())
    return value->get<std::string>();
  return std::unexpected(ToolError::invalid_params(
      fmt::format("Argument '{}' must be one of {}; got {}", key, joined(values), shown(*value))));
}

// Both bounds are inclusive. Unlike count_arg, a value that does not fit is an error and not a
// reason to fall back on a default.
std::expected<std::optional<std::int64_t>, ToolError> ranged_integer_arg(const Arguments& arguments,
                                                                         std::string_view key, std::int64_t low,
                                                                         std::int64_t high) {
  const json* value = find_arg(arguments, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  std::optional<std::int64_t> number;
  if (value->is_number_unsigned()) {
    // A value above the int64 maximum, such as 2^63, leaves `number` empty and ends in the error
    // below; cast directly, it would turn negative and could fall inside the range.
    if (const auto n = value->get<std::uint64_t>(); std::in_range<std::int64_t>(n))
      number = static_cast<std::int64_t>(n);
  } else if (value->is_number_integer()) {
    number = value->get<std::int64_t>();
  }
  // A float never sets `number`, so 5.0 is refused here unless read_whole_numbers has already made
  // it an integer.
  if (number && *number >= low && *number <= high) return number;
  return std::unexpected(ToolError::invalid_params(
      fmt::format("Argument '{}' must be an integer from {} to {}, got {}", key, low, high, shown(*value))));
}

std::expected<std::vector<context_graph::EntityLinkSpec>, ToolError> entity_links_arg(const Arguments& arguments,
                                                                                      std::string_view key) {
  // The dereference of entity_type relies on links_arg having checked the required keys, so
  // kEntityLinkRequired must go on covering it. The other members may be absent.
  return links_arg<context_graph::EntityLinkSpec>(arguments, key, kEntityLinkKeys, kEntityLinkRequired,
                                                  [](const json& element) {
                                                    return context_graph::EntityLinkSpec{
                                                        .entity_type = *member_string(element, "entity_type"),
                                                        .entity_id = member_string(element, "entity_id"),
                                                        .entity_name = member_string(element, "entity_name"),
                                                        .file_path = member_string(element, "file_path"),
                                                        .link_type = link_type_of(element),
                                                    };
                                                  });
}

std::expected<std::vector<context_graph::ConceptLinkSpec>, ToolError> concept_links_arg(const Arguments& arguments,
                                                                                        std::string_view key) {
  // Both concept_type and concept_name are dereferenced, so kConceptLinkRequired has to cover the
  // two of them.
  return links_arg<context_graph::ConceptLinkSpec>(arguments, key, kConceptLinkKeys, kConceptLinkRequired,
                                                   [](const json& element) {
                                                     return context_graph::ConceptLinkSpec{
                                                         .concept_type = *member_string(element, "concept_type"),
                                                         .concept_name = *member_string(element, "concept_name"),
                                                         .concept_path = member_string(element, "concept_path"),
                                                         .link_type = link_type_of(element),
                                                     };
                                                   });
}

std::string truncate_content(std::string_view text, std::size_t max_chars) {
  // The limit counts characters, not bytes, and a text of exactly max_chars is kept whole. The
  // marker is added after the cut, so it comes on top of what truncate_for_display returns.
  if (utils::count_chars(text) <= max_chars) return std::string(text);
  return utils::truncate_for_display(text, max_chars) + "...[truncated]";
}

// Keeps an absent text apart from an empty one: the first shows as None, the second as Some(...)
// around the quoted empty text.
std::string debug_option(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : "None";
}

// An empty list gives "[]". Each text is quoted, so a comma inside one cannot be taken for the
// separator.
std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(texts[i]);
  }
  return out + "]";
}

}  // namespace larkspindle::mcp
