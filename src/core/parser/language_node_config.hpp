// Which tree-sitter node types mean what, per language: the vocabulary of entity and relationship
// extraction. Names are those of the grammars compiled into the program (GraphQL's are CamelCase).
//
// The extraction walk tests a node type against function, class, struct, enum, interface, trait,
// module, namespace, type alias, constant, macro and component nodes in that order; the first list
// holding the type decides. Types listed twice (dart enum_declaration, rust trait_item, ...) are
// therefore always treated by the earlier list.
#pragma once

#include <string_view>
#include <vector>

namespace larkspindle::parser {

using NodeTypes = std::vector<std::string_view>;  // names are static text

struct LanguageNodeConfig {
  NodeTypes function_nodes;  // become functions; also pick a class's methods
  NodeTypes class_nodes;     // go to the class builder; parents of methods; hierarchy edges
  NodeTypes struct_nodes;
  NodeTypes enum_nodes;
  NodeTypes interface_nodes;  // go to the interface builder
  NodeTypes trait_nodes;
  NodeTypes module_nodes;
  NodeTypes namespace_nodes;
  NodeTypes type_alias_nodes;
  NodeTypes constant_nodes;     // go to the constant builder
  NodeTypes macro_nodes;        // go to the macro builder
  NodeTypes import_nodes;       // module imports and import relationships
  NodeTypes call_nodes;         // in-file call relationships
  NodeTypes comment_nodes;      // not consulted by extraction
  NodeTypes component_nodes;    // go to the component builder, tested after macro_nodes
  NodeTypes property_nodes;     // members gathered by the class and component builders
  NodeTypes constructor_nodes;  // not consulted by extraction

  bool operator==(const LanguageNodeConfig&) const = default;
};

// The configuration of `name` (exact, case-sensitive), built afresh; "objective_c" equals "objc";
// any name outside the configured ones (counted in language_tables.hpp) gets all lists empty.
LanguageNodeConfig build_language_config(std::string_view name);

// The shared configuration of `name`, built once per process; the empty one for unknown names.
const LanguageNodeConfig& get_language_config(std::string_view name);

// The configured names (counted in language_tables.hpp), in build order.
const std::vector<std::string_view>& configured_languages();

// Byte-for-byte equality with one entry of `types`.
bool matches_node_type(std::string_view node_type, const NodeTypes& types);

}  // namespace larkspindle::parser
