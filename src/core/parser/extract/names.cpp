#include "core/parser/extract/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/model/language_rules.hpp"
#include "core/parser/extract/node.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

using NameRoutine = std::optional<std::string> (*)(TSNode, std::string_view);

using relations::is_identifier_type;

// The trimmed text of `node`, when not empty.
std::optional<std::string> nonempty_trimmed(TSNode node, std::string_view source) {
  const std::string_view text = utils::trim(node_text(node, source));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> field_name_text(TSNode node, std::string_view source, std::string_view field) {
  const auto child = field_child(node, field);
  return child ? nonempty_trimmed(*child, source) : std::nullopt;
}

// The first child of one of `types` whose trimmed text is not empty.
template <std::size_t N>
std::optional<std::string> first_named_child(TSNode node, std::string_view source,
                                             const std::array<std::string_view, N>& types,
                                             bool (*accept)(std::string_view) = nullptr) {
  std::optional<std::string> name;
  for_each_child(node, [&](TSNode child) {
    if (!is_one_of(node_type(child), types)) return true;
    const std::string_view text = utils::trim(node_text(child, source));
    if (text.empty() || (accept && !accept(text))) return true;
    name = std::string(text);
    return false;
  });
  return name;
}

const std::unordered_map<std::string_view, NameRoutine>& language_name_extractors() {
  static const std::unordered_map<std::string_view, NameRoutine> routines = {
      {"bash", extract_bash_name},         {"sh", extract_bash_name},       {"vue", extract_vue_svelte_name},
      {"svelte", extract_vue_svelte_name}, {"vb_net", extract_vb_net_name}, {"fsharp", extract_fsharp_name},
      {"graphql", extract_graphql_name},   {"sql", extract_sql_name}};
  return routines;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower_ascii = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower_ascii(x) == lower_ascii(y);
  });
}

std::string_view strip_quotes(std::string_view text) {
  const auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> html_id(TSNode tag, std::string_view source) {
  constexpr std::array<std::string_view, 3> kValueTypes = {"quoted_attribute_value", "unquoted_attribute_value",
                                                           "attribute_value"};
  std::optional<std::string> id;
  for_each_child(tag, [&](TSNode attribute) {
    if (node_type(attribute) != "attribute") return true;
    const auto name = child_of_type(attribute, "attribute_name");
    if (!name || !iequals_ascii(utils::trim(node_text(*name, source)), "id")) return true;
    const auto value = find_child(attribute, [&](TSNode c) { return is_one_of(node_type(c), kValueTypes); });
    if (!value) return true;
    const std::string_view text = strip_quotes(utils::trim(node_text(*value, source)));
    if (text.empty()) return true;
    id = std::string(text);
    return false;
  });
  return id;
}

std::optional<std::string> html_name(TSNode node, std::string_view source) {
  std::optional<TSNode> tag = node;
  if (node_type(node) == "element")
    tag = find_child(node, [](TSNode c) { return node_type(c) == "start_tag" || node_type(c) == "self_closing_tag"; });
  if (!tag) return std::nullopt;
  const auto tag_name = child_of_type(*tag, "tag_name");
  if (!tag_name) return std::nullopt;
  auto name = nonempty_trimmed(*tag_name, source);
  if (!name) return std::nullopt;
  if (const auto id = html_id(*tag, source)) return fmt::format("{}#{}", *name, *id);
  return name;
}

bool is_html_named_type(std::string_view type) {
  constexpr std::array<std::string_view, 4> kTypes = {"element", "start_tag", "self_closing_tag", "void_element"};
  return is_one_of(type, kTypes);
}

// What names a C function declarator whose macros the grammar read as names: after an unknown
// word (`__fortify_function ssize_t\nrecv (...)`) the type is taken for the name and the name
// left in an ERROR before the parameters; glibc's `__NTH (atoi (const char *s))` wraps the
// declarator of atoi in a macro call.
std::optional<TSNode> c_declared_name(TSNode declarator, std::string_view source) {
  auto name = field_child(declarator, "declarator");
  const auto parameters = field_child(declarator, "parameters");
  if (!name || !parameters) return name;
  const TSNode before = ts_node_prev_sibling(*parameters);
  if (!ts_node_is_null(before) && ts_node_is_error(before) && ts_node_named_child_count(before) > 0) {
    const TSNode last = ts_node_named_child(before, ts_node_named_child_count(before) - 1);
    if (node_type(last) == "identifier") name = last;
  }
  if (node_type(*name) != "identifier" || !utils::is_macro_word(node_text(*name, source)) ||
      ts_node_named_child_count(*parameters) != 1)
    return name;
  const TSNode wrapped = ts_node_named_child(*parameters, 0);
  const auto type = field_child(wrapped, "type");
  const auto inner = field_child(wrapped, "declarator");
  if (node_type(wrapped) == "parameter_declaration" && type && node_type(*type) == "type_identifier" && inner &&
      node_type(*inner) == "abstract_function_declarator")
    return type;
  return name;
}

// A function defined behind several scopes (`spdlog::async_logger::clone`, or a macro the grammar
// took for one: `SPDLOG_INLINE thread_pool::post_log`) is named by its last component, as one
// behind a single scope (`DBImpl::Write`) is: the scopes are its definition head's, not its name.
// Scopes the grammar could not read leave the name as it is.
TSNode innermost_scope(TSNode name) {
  TSNode inner = name;
  while (node_type(inner) == "qualified_identifier") {
    if (find_child(inner, [](TSNode c) { return ts_node_is_error(c); })) return name;
    const auto next = field_child(inner, "name");
    if (!next || node_type(*next) != "qualified_identifier") break;
    inner = *next;
  }
  return inner;
}

// `format_description(BOOST_RV_REF(format_description) that) {`: a macro in a parameter's type
// has the grammar read the function's name as a return type and its parameters as a declarator in
// parentheses, `(BOOST_RV_REF(format_description) that)`, whose last word it cannot place. The
// function is the one the type names.
std::optional<std::string> c_name_read_as_type(TSNode definition, std::string_view source) {
  const auto type = field_child(definition, "type");
  const auto declarator = field_child(definition, "declarator");
  if (!type || !declarator || node_type(*type) != "type_identifier" ||
      node_type(*declarator) != "parenthesized_declarator")
    return std::nullopt;
  bool declarator_seen = false;
  bool unplaced_after = false;
  for_each_child(*declarator, [&](TSNode child) {
    if (node_type(child) == "function_declarator") declarator_seen = true;
    else if (declarator_seen && ts_node_is_error(child)) unplaced_after = true;
    return !unplaced_after;
  });
  if (!unplaced_after) return std::nullopt;
  return nonempty_trimmed(*type, source);
}

}  // namespace

std::optional<std::string> extract_node_name(TSNode node, std::string_view source, std::string_view language) {
  const std::string_view type = node_type(node);
  if (model::applies_to(model::LanguageRule::html_element_names, language) && is_html_named_type(type))
    if (auto name = html_name(node, source)) return name;
  if (type == "function_declarator" && model::applies_to(model::LanguageRule::c_declarator_names, language)) {
    if (auto name = relations::c_macro_wrapped_name(node, source)) return name;
    if (const auto name = c_declared_name(node, source))
      return extract_node_name(innermost_scope(*name), source, language);
  }
  if (is_identifier_type(type))
    if (auto name = nonempty_trimmed(node, source)) return name;
  if (type == "destructor_name") {
    // `~Widget`: the tilde is the name's, else a destructor reads as its class's constructor.
    std::string name(node_text(node, source));
    std::erase_if(name, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (!name.empty()) return name;
  }
  if (const auto name = field_child(node, "name"); name && node_type(*name) == "template_type") {
    // A specialization (`struct formatter<std::tm, Char>`) is named by its template.
    return extract_node_name(*name, source, language);
  }
  if (type == "qualified_identifier") {
    // A conversion defined out of its class (`a::X::operator bool() const`) as one inside it.
    auto name = field_child(node, "name");
    while (name && node_type(*name) == "qualified_identifier") name = field_child(*name, "name");
    if (name && node_type(*name) == "operator_cast") return extract_node_name(*name, source, language);
  }
  if (type == "operator_cast") {
    // A conversion (`operator T&() const`) is named up to its parameters: `operator T&`.
    std::optional<TSNode> inner = node;
    while (inner && !field_child(*inner, "parameters")) {
      const auto declarator = field_child(*inner, "declarator");  // a reference declarator has no field
      inner = declarator ? declarator : find_child(*inner, [](TSNode c) { return ts_node_is_named(c); });
    }
    if (const auto parameters = inner ? field_child(*inner, "parameters") : std::nullopt) {
      const std::uint32_t start = ts_node_start_byte(node);
      return std::string(utils::trim(source.substr(start, ts_node_start_byte(*parameters) - start)));
    }
  }
  if (const auto name = field_child(node, "name")) {
    // Swift names a property with a pattern, `var configuration`, whose bound identifier is its name.
    if (const auto bound = field_child(*name, "bound_identifier")) return nonempty_trimmed(*bound, source);
    if (auto text = nonempty_trimmed(*name, source)) return text;
  }
  if (auto name = field_name_text(node, source, "identifier")) return name;
  if (type == "function_definition" && model::applies_to(model::LanguageRule::c_declarator_names, language))
    if (auto name = c_name_read_as_type(node, source)) return name;
  if (const auto declarator = field_child(node, "declarator")) {
    // The name is the declarator's: the other children are types, and the return type of
    // `T& at()` or `Matrix operator*()` is no name. The C grammar reads the standard integer
    // types as its own, so `typedef signed char int8_t;` declares a primitive type.
    if (node_type(*declarator) == "primitive_type" &&
        model::applies_to(model::LanguageRule::c_declarator_names, language))
      return nonempty_trimmed(*declarator, source);
    return extract_node_name(*declarator, source, language);
  }
  if (type == "reference_declarator" || type == "parenthesized_declarator") {
    // The declarators without a "declarator" field: `T& at()` is named by what follows the &,
    // Objective-C's `void (^Done)(int)` by what the parentheses hold. A macro the grammar could
    // not read is no name: `(APIENTRYP PFNGLCULLFACEPROC)` is named PFNGLCULLFACEPROC.
    if (const auto inner = find_child(node, [](TSNode c) { return ts_node_is_named(c) && !ts_node_is_error(c); }))
      return extract_node_name(*inner, source, language);
  }
  if (type == "operator_name") return nonempty_trimmed(node, source);
  // C#'s `operator ==(Outcome a, Outcome b)` and `implicit operator Outcome(int x)`: the operator,
  // or the type converted to.
  if (type == "operator_declaration" || type == "conversion_operator_declaration") {
    const auto operator_token = field_child(node, type == "operator_declaration" ? "operator" : "type");
    if (const auto text = operator_token ? nonempty_trimmed(*operator_token, source) : std::nullopt)
      return fmt::format("operator {}", *text);
  }
  // A Kotlin property is named by its variable, not by a value that is a name (`val X: T = EMPTY`).
  if (model::applies_to(model::LanguageRule::kotlin_property_names, language))
    if (const auto variable = child_of_type(node, "variable_declaration"))
      return first_named_child(*variable, source, std::array<std::string_view, 1>{"identifier"});

  std::optional<std::string> candidate;
  for_each_child_with_field(node, [&](TSNode child, std::string_view field) {
    // A lambda's lone parameter or body (`c => c.x`, `key -> key`) is no name, nor is a function
    // literal's result type (`func(cmd *Command) error`).
    constexpr std::array<std::string_view, 5> kNotNames = {"parameter", "parameters", "body", "result", "return_type"};
    if (is_one_of(field, kNotNames)) return true;
    const std::string_view child_type = node_type(child);
    if (child_type != "string" && !is_identifier_type(child_type)) return true;
    std::string_view text = utils::trim(node_text(child, source));
    if (text.empty() || text.starts_with('"')) return true;
    while (text.ends_with('"')) text.remove_suffix(1);
    candidate = std::string(text);
    return false;
  });
  if (candidate) return candidate;
  if (type == "companion_object" && model::applies_to(model::LanguageRule::kotlin_companion_names, language))
    return "Companion";

  const auto& routines = language_name_extractors();
  if (const auto found = routines.find(language); found != routines.end()) return found->second(node, source);
  return std::nullopt;
}

bool has_name_routine(std::string_view language) { return language_name_extractors().contains(language); }

std::optional<std::string> extract_parameters(TSNode node, std::string_view source, std::string_view language) {
  for (const std::string_view field : {"parameters", "arguments", "formal_parameters"})
    if (const auto child = field_child(node, field)) return std::string(node_text(*child, source));
  if (const auto signature = field_child(node, "signature")) return extract_parameters(*signature, source, language);
  std::optional<TSNode> list;
  if (model::applies_to(model::LanguageRule::c_parameter_lists, language))
    list = find_child(
        node, [](TSNode c) { return node_type(c) == "parameter_list" || node_type(c) == "parameter_declaration"; });
  else if (model::applies_to(model::LanguageRule::python_parameter_lists, language))
    list = child_of_type(node, "parameters");
  if (list) return std::string(node_text(*list, source));
  return std::nullopt;
}

std::optional<std::string> extract_bash_name(TSNode node, std::string_view source) {
  constexpr std::array<std::string_view, 3> kTypes = {"word", "identifier", "function_name"};
  return first_named_child(node, source, kTypes,
                           [](std::string_view text) { return text != "function" && !text.starts_with('('); });
}

std::optional<std::string> extract_sql_name(TSNode node, std::string_view source) {
  constexpr std::array<std::string_view, 1> kIdentifier = {"identifier"};
  std::optional<std::string> name;
  for_each_child(node, [&](TSNode reference) {
    if (node_type(reference) != "object_reference") return true;
    name = field_name_text(reference, source, "name");
    if (!name) name = first_named_child(reference, source, kIdentifier);
    return !name;
  });
  return name;
}

namespace {

// The grammar reads the last `let f (a: int) : int = a` of a file as a value whose pattern applies
// `f` to its parameters: that is a function named `f`. A plain value (`let x = 1`) has no name here.
std::optional<std::string> applied_pattern_name(TSNode left, std::string_view source) {
  const auto pattern = find_child(left, [](TSNode c) { return ts_node_is_named(c); });
  if (!pattern || node_type(*pattern) != "identifier_pattern" || ts_node_named_child_count(*pattern) < 2)
    return std::nullopt;
  const auto applied = ts_node_named_child(*pattern, 0);
  if (node_type(applied) != "long_identifier_or_op") return std::nullopt;
  const auto identifier = find_child(applied, [](TSNode c) { return ts_node_is_named(c); });
  if (!identifier) return std::nullopt;
  const auto name = node_type(*identifier) == "long_identifier" ? child_of_type(*identifier, "identifier") : identifier;
  return name ? nonempty_trimmed(*name, source) : std::nullopt;
}

}  // namespace

std::optional<std::string> extract_fsharp_name(TSNode node, std::string_view source) {
  const std::string_view type = node_type(node);
  if (type == "type_definition") {
    const auto is_name = [](TSNode c) { return node_type(c) == "type_name" || node_type(c) == "identifier"; };
    auto child = find_child(node, is_name);
    if (!child) {
      // The grammar puts the name inside the definition's body (union_type_defn, record_type_defn, ...).
      const auto body = find_child(node, [](TSNode c) { return ts_node_is_named(c) && node_type(c) != "attributes"; });
      if (body) child = find_child(*body, is_name);
    }
    if (!child) return std::nullopt;
    // An access word (`type internal RangeBoundary`) is no part of the name.
    std::string_view text = node_text(*child, source);
    if (const auto access = child_of_type(*child, "access_modifier"))
      text.remove_prefix(std::min<std::size_t>(text.size(), ts_node_end_byte(*access) - ts_node_start_byte(*child)));
    return std::string(utils::trim(text));
  }
  if (type != "function_or_value_defn") return std::nullopt;
  std::optional<std::string> name;
  for_each_child(node, [&](TSNode child) {
    const std::string_view child_type = node_type(child);
    if (child_type == "function_declaration_left") {
      if (const auto identifier = child_of_type(child, "identifier"))
        name = std::string(utils::trim(node_text(*identifier, source)));
    } else if (child_type == "value_declaration_left") {
      name = applied_pattern_name(child, source);
    } else if (child_type == "identifier") {
      name = std::string(utils::trim(node_text(child, source)));
    }
    return !name;
  });
  return name;
}

std::optional<std::string> extract_vb_net_name(TSNode node, std::string_view source) {
  const auto line = utils::first_line(node_text(node, source));
  if (!line) return std::nullopt;
  const std::string lowered = utils::to_lower_unicode(utils::trim(*line));
  constexpr std::array<std::string_view, 4> kStarts = {"sub", "function", "private", "public"};
  if (std::ranges::none_of(kStarts, [&](std::string_view s) { return lowered.starts_with(s); })) return std::nullopt;
  const auto words = utils::split_whitespace(lowered);
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "sub" || words[i] == "function") return std::string(words[i + 1]);
  return std::nullopt;
}

std::optional<std::string> extract_graphql_name(TSNode node, std::string_view source) {
  // The compiled GraphQL grammar spells its name node "Name".
  constexpr std::array<std::string_view, 2> kTypes = {"name", "Name"};
  return first_named_child(node, source, kTypes);
}

std::optional<std::string> extract_vue_svelte_name(TSNode node, std::string_view source) {
  const std::string_view type = node_type(node);
  if (type.find("template") == std::string_view::npos && type.find("element") == std::string_view::npos)
    return std::nullopt;
  const auto name = field_child(node, "name");
  if (!name) return std::nullopt;
  return std::string(utils::trim(node_text(*name, source)));
}

}  // namespace larkspindle::parser
