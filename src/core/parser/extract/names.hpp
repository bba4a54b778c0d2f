// Names and parameter lists of syntax nodes.
//
// extract_node_name tries, first hit wins:
//   0. html element / start_tag / self_closing_tag / void_element: "tag" or "tag#id";
//   1. a node that is itself an identifier kind: its trimmed text;
//   2. field "name", 3. field "identifier": the child's trimmed text;
//   4. field "declarator": the child's own name, recursively, and nothing else (a C++
//      reference_declarator passes on to its inner declarator; an operator_name is its text);
//   5. the first string or identifier-kind child whose text does not start with a double quote,
//      lambda parameters left out;
//   6. the language's own routine (bash, sh, vue, svelte, vb_net, fsharp, graphql, sql);
//   7. none.
// Rules 1 to 3 and 5 skip empty texts.
#pragma once

#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::parser {

std::optional<std::string> extract_node_name(TSNode node, std::string_view source, std::string_view language);

// The text of field "parameters", "arguments" or "formal_parameters"; else of field "signature",
// recursively; else the first parameter_list or parameter_declaration child for the languages of
// model::LanguageRule::c_parameter_lists, the first parameters child for those of
// python_parameter_lists. Untrimmed, possibly empty.
std::optional<std::string> extract_parameters(TSNode node, std::string_view source, std::string_view language);

// Whether rule 6 has a routine for the language.
bool has_name_routine(std::string_view language);
// The per-language routines of rule 6.
std::optional<std::string> extract_bash_name(TSNode node, std::string_view source);
std::optional<std::string> extract_sql_name(TSNode node, std::string_view source);
std::optional<std::string> extract_fsharp_name(TSNode node, std::string_view source);
std::optional<std::string> extract_vb_net_name(TSNode node, std::string_view source);
std::optional<std::string> extract_graphql_name(TSNode node, std::string_view source);
std::optional<std::string> extract_vue_svelte_name(TSNode node, std::string_view source);

}  // namespace larkspindle::parser
