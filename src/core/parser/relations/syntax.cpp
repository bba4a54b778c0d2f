/*
 * Turns tree-sitter nodes into slices of source text, child lists and names. Text comes back as
 * views into the caller's `source`, so that buffer must outlive them. The helpers share no state
 * and need no order of calls. c_macro_wrapped_name builds on the others: it checks the word being
 * called, reads the arguments through name_argument, and last looks at the parent node to decide
 * whether the call stands for a name.
 */
#include "core/parser/relations/syntax.hpp"

#include <array>

#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser::relations {

std::string_view node_text(TSNode node, std::string_view source) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  // Guards against a node that belongs to a different text: a start past the end of `source` would
  // make substr throw, and a start after `end` would wrap the unsigned length.
  if (start > end || end > source.size()) return {};
  return source.substr(start, end - start);
}

TSNode field_child(TSNode node, std::string_view field) {
  return ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
}

std::vector<TSNode> children(TSNode node) {
  // A cursor walks siblings in constant time each; indexed access would rescan from the first.
  std::vector<TSNode> out;
  out.reserve(ts_node_child_count(node));
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do out.push_back(ts_tree_cursor_current_node(&cursor));
    while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // The second search cannot fail, since a character other than white space was found above. For "
  // ab\n" `first` is 1 and the last is 2, so the length is 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string_view last_segment(std::string_view text, std::string_view sep) {
  const auto at = text.rfind(sep);
  // For "a::b::c" with "::" the match is at 4 and the result starts at 6, "c". A text that ends in
  // `sep` gives an empty view.
  return at == std::string_view::npos ? text : text.substr(at + sep.size());
}

bool is_identifier_type(std::string_view type) {
  constexpr std::array<std::string_view, 5> kIdentifierTypes = {"identifier", "type_identifier", "field_identifier",
                                                                "variable_identifier", "property_identifier"};
  return utils::is_one_of(type, kIdentifierTypes);
}

namespace {

// gmock's definitions of an action, `ACTION_P(Plus, n)`, `ACTION_TEMPLATE(Fill, ...)`: the first
// argument names it, the others are its parameters.
bool names_by_first_argument(std::string_view macro) { return macro.starts_with("ACTION"); }

// The text of a macro call's argument that names a definition: a bare name (`PeerPid`, or a
// keyword the grammar reads as a type, `TEST(StreamableTest, int)`), or a macro call in capitals
// that makes one (`SIMD_SUFFIX(Add)`); none for anything else.
std::optional<std::string_view> name_argument(TSNode parameter, std::string_view source) {
  const TSNode type = field_child(parameter, "type");
  if (node_type(parameter) != "parameter_declaration" || ts_node_is_null(type) ||
      !utils::is_one_of(node_type(type), {"type_identifier", "primitive_type"}))
    return std::nullopt;
  // One named child means the type stands alone, as in `PeerPid`; a real parameter such as `State
  // s` has two and goes on to the stricter test.
  if (ts_node_named_child_count(parameter) == 1) return utils::trim(node_text(type, source));
  const TSNode declarator = field_child(parameter, "declarator");
  // `SIMD_SUFFIX(Add)` parses as the type `SIMD_SUFFIX` followed by an abstract function
  // declarator `(Add)`, hence two named children. The capitals test keeps an ordinary type before
  // parentheses, such as `int(Add)`, from passing as a name.
  if (ts_node_named_child_count(parameter) == 2 && !ts_node_is_null(declarator) &&
      node_type(declarator) == "abstract_function_declarator" && !ts_node_has_error(parameter) &&
      utils::is_macro_word(utils::trim(node_text(type, source))))
    return utils::trim(node_text(parameter, source));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> c_macro_wrapped_name(TSNode declarator, std::string_view source) {
  const TSNode macro = field_child(declarator, "declarator");
  const TSNode parameters = field_child(declarator, "parameters");
  if (ts_node_is_null(macro) || ts_node_is_null(parameters) || !is_identifier_type(node_type(macro)))
    return std::nullopt;
  const std::string_view macro_name = utils::trim(node_text(macro, source));
  if (!utils::is_macro_word(macro_name)) return std::nullopt;
  const std::uint32_t count = ts_node_named_child_count(parameters);
  const bool by_first = names_by_first_argument(macro_name);
  // Only the first argument of an ACTION macro is read, so its count has no upper limit; other
  // macros must have one or two.
  if (count == 0 || (count > 2 && !by_first)) return std::nullopt;
  std::string name;
  for (std::uint32_t i = 0; i < (by_first ? 1 : count); ++i) {
    const auto argument = name_argument(ts_node_named_child(parameters, i), source);
    if (!argument) return std::nullopt;
    if (!name.empty()) name += '.';
    name += *argument;
  }
  const TSNode holder = ts_node_parent(declarator);
  if (ts_node_is_null(holder)) return std::nullopt;
  const std::string_view holder_type = node_type(holder);
  // `PRIV(OP_lengths)[]` has an array declarator around it and `BENCHMARK_F(Fixture, Run)(...)` a
  // function declarator. `void F(State) {}` sits directly in a definition that has a type, so
  // neither flag holds and the result is none.
  const bool wrapped = holder_type == "function_declarator" || holder_type == "array_declarator";
  const bool untyped_definition = holder_type == "function_definition" && ts_node_is_null(field_child(holder, "type"));
  if (!wrapped && !untyped_definition) return std::nullopt;
  return name;
}

}  // namespace larkspindle::parser::relations
