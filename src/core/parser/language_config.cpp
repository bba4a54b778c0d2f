/*
 * Holds, for each configured language, the lists of tree-sitter node type names that count as
 * functions, classes, imports, calls and so on. Builder functions fill one LanguageNodeConfig
 * each, and a fixed table pairs them with stored names. The lookups start from that table: one
 * builds a fresh config per call, another serves configs that are built once and kept, and a third
 * gives the names alone. A caller then tests a node's type against one list at a time; since lists
 * overlap, one node can count as several kinds. An unknown name yields a default config, not an
 * error.
 */
#include "core/parser/language_config.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <unordered_map>

namespace larkspindle::parser {

namespace {

// Adds at the end, so names already in the list stay, where an assignment to the field would drop
// them; the TypeScript builders use one or the other by that difference. Duplicates are not
// filtered out, which does not change a match, as only presence is tested.
void append(NodeTypes& types, std::initializer_list<std::string_view> more) { types.insert(types.end(), more); }

// One vocabulary per language, by stored name. Node type names are spelled as the compiled grammars
// spell them (GraphQL's grammar uses CamelCase).
LanguageNodeConfig bash() {
  // Designated initializers must follow the order in which LanguageNodeConfig declares its fields,
  // here and in the builders below, or the code does not compile. A field left out keeps its
  // default. command_substitution is in two lists, so `$(date)` counts as an import and as a call.
  return {
      .function_nodes = {"function_definition"},
      .constant_nodes = {"variable_assignment", "declaration_command"},
      .import_nodes = {"source_command", "command_substitution"},
      .call_nodes = {"command", "subshell", "command_substitution"},
      .comment_nodes = {"comment"},
  };
}

// In C's grammar `int x = 1;` is a declaration holding an init_declarator, so constant_nodes
// matches both the outer and the inner node. A prototype is a declaration too, so a match in that
// list does not prove a variable, let alone a constant one.
LanguageNodeConfig c() {
  return {
      .function_nodes = {"function_definition", "function_declaration"},
      .struct_nodes = {"struct_specifier"},
      .enum_nodes = {"enum_specifier"},
      .type_alias_nodes = {"type_definition"},
      .constant_nodes = {"declaration", "init_declarator"},
      .macro_nodes = {"preproc_def", "preproc_function_def", "preproc_call"},
      .import_nodes = {"preproc_include", "preproc_import"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"field_declaration"},
  };
}

// field_declaration stands under constants and properties, and constructor_declaration under
// functions and constructors, so the kind found depends on which list the caller asks.
// using_directive is an alias and an import because one node type covers `using System;` and
// `using S = System;`.
LanguageNodeConfig c_sharp() {
  return {
      .function_nodes = {"method_declaration", "constructor_declaration", "destructor_declaration",
                         "local_function_statement"},
      .class_nodes = {"class_declaration", "record_declaration"},
      .struct_nodes = {"struct_declaration"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"interface_declaration"},
      .namespace_nodes = {"namespace_declaration", "file_scoped_namespace_declaration"},
      .type_alias_nodes = {"using_directive", "using_statement"},
      .constant_nodes = {"field_declaration", "constant_declaration"},
      .import_nodes = {"using_directive"},
      .call_nodes = {"invocation_expression", "object_creation_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"property_declaration", "field_declaration"},
      .constructor_nodes = {"constructor_declaration"},
  };
}

// The grammar gives a constructor with a body the same node type as any other function, so
// function_definition is in function_nodes and constructor_nodes. A match in the second says only
// that the node may be a constructor; its name has to settle it.
LanguageNodeConfig cpp() {
  return {
      .function_nodes = {"function_definition", "function_declaration", "lambda_expression"},
      .class_nodes = {"class_specifier", "class_template_declaration"},
      .struct_nodes = {"struct_specifier"},
      .enum_nodes = {"enum_specifier"},
      .module_nodes = {"module_declaration"},
      .namespace_nodes = {"namespace_definition", "namespace_alias_definition"},
      .type_alias_nodes = {"type_definition", "alias_declaration"},
      .constant_nodes = {"declaration", "init_declarator"},
      .macro_nodes = {"preproc_def", "preproc_function_def", "preproc_call"},
      .import_nodes = {"preproc_include", "import_declaration"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"field_declaration", "member_declaration"},
      .constructor_nodes = {"function_definition", "constructor_declaration"},
  };
}

// A list of its own, not derived from cpp(): a name added there does not reach CUDA.
// lambda_expression, alias_declaration and preproc_call, for instance, are in C++'s lists and not
// in these.
LanguageNodeConfig cuda() {
  return {
      .function_nodes = {"function_definition", "function_declaration", "kernel_definition", "device_function",
                         "host_function"},
      .class_nodes = {"class_specifier"},
      .struct_nodes = {"struct_specifier"},
      .enum_nodes = {"enum_specifier"},
      .namespace_nodes = {"namespace_definition"},
      .type_alias_nodes = {"type_definition"},
      .constant_nodes = {"declaration", "init_declarator"},
      .macro_nodes = {"preproc_def", "preproc_function_def"},
      .import_nodes = {"preproc_include"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"field_declaration"},
      .constructor_nodes = {"function_definition"},
  };
}

// enum_declaration is a class and an enum, mixin_declaration an interface and a trait. Functions
// are matched by their signature nodes, and Dart's grammar keeps the body beside the signature, so
// the range of a matched signature ends before the body begins.
LanguageNodeConfig dart() {
  return {
      .function_nodes = {"function_signature", "method_signature", "function_expression"},
      .class_nodes = {"class_definition", "mixin_application", "enum_declaration"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"mixin_declaration"},
      .trait_nodes = {"mixin_declaration"},
      .module_nodes = {"library_name"},
      .type_alias_nodes = {"type_alias"},
      .constant_nodes = {"static_final_declaration"},
      .import_nodes = {"import_or_export", "import_specification"},
      .call_nodes = {"method_invocation", "function_expression_invocation", "new_expression",
                     "const_object_expression"},
      .comment_nodes = {"comment"},
      .component_nodes = {"widget_constructor"},
      .property_nodes = {"field_declaration", "property_assignment"},
      .constructor_nodes = {"constructor_signature"},
  };
}

// type_definition is in four lists (class, struct, enum, type alias), so the node type alone
// cannot tell a record from a union or an abbreviation. function_or_value_defn likewise serves
// functions and constants, because `let f x = x` and `let n = 1` share it.
LanguageNodeConfig fsharp() {
  return {
      .function_nodes = {"function_or_value_defn", "function_or_value_defn_list", "fun_expression"},
      .class_nodes = {"type_definition"},
      .struct_nodes = {"type_definition"},
      .enum_nodes = {"type_definition"},
      .interface_nodes = {"interface_type_defn"},
      .module_nodes = {"module_defn"},
      .namespace_nodes = {"namespace"},
      .type_alias_nodes = {"type_definition"},
      .constant_nodes = {"value_definition", "function_or_value_defn"},
      .import_nodes = {"import_decl"},
      .call_nodes = {"application_expression"},
      .comment_nodes = {"line_comment", "block_comment"},
      .property_nodes = {"property_definition", "record_field"},
      .constructor_nodes = {"member_defn"},
  };
}

// `type P struct { X int }` parses as a type_spec around a struct_type, so struct_nodes matches at
// two depths, and the type_spec matches as a type alias as well. Go has no constructor syntax:
// constructor_nodes repeats function_declaration, and a plain function matches it too.
LanguageNodeConfig go() {
  return {
      .function_nodes = {"function_declaration", "method_declaration", "func_literal"},
      .struct_nodes = {"type_spec", "struct_type"},
      .interface_nodes = {"interface_type", "interface_declaration"},
      .type_alias_nodes = {"type_spec", "type_alias"},
      .constant_nodes = {"const_declaration", "const_spec"},
      .import_nodes = {"import_declaration", "import_spec"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"field_declaration", "selector_expression"},
      .constructor_nodes = {"function_declaration"},
  };
}

// FieldDefinition counts as a function, a constant and a property. NamedType and Directive take in
// uses as well as definitions: in `name: String @deprecated` the type matches type_alias_nodes and
// the directive matches macro_nodes.
LanguageNodeConfig graphql() {
  return {
      .function_nodes = {"FieldDefinition", "OperationDefinition", "Field"},
      .class_nodes = {"ObjectTypeDefinition", "InterfaceTypeDefinition", "ObjectTypeExtension"},
      .struct_nodes = {"InputObjectTypeDefinition", "input_field_definition"},
      .enum_nodes = {"EnumTypeDefinition", "EnumValueDefinition"},
      .interface_nodes = {"InterfaceTypeDefinition"},
      .type_alias_nodes = {"ScalarTypeDefinition", "NamedType"},
      .constant_nodes = {"EnumValueDefinition", "FieldDefinition", "Argument"},
      .macro_nodes = {"DirectiveDefinition", "Directive"},
      .import_nodes = {"import_statement", "include_statement"},
      .call_nodes = {"Field", "Directive", "Argument"},
      .comment_nodes = {"comment", "Description", "StringValue"},
      .property_nodes = {"FieldDefinition", "input_field_definition"},
  };
}

// Four kinds are set; the rest keep their default. Elements nest, so component_nodes matches at
// each level: `<ul><li></li></ul>` gives two matches, the list and its item.
LanguageNodeConfig html() {
  return {
      .function_nodes = {"script_element"},
      .comment_nodes = {"comment", "doctype"},
      .component_nodes = {"element", "self_closing_tag"},
      .property_nodes = {"attribute"},
  };
}

// A field has one node type whatever its modifiers, so field_declaration is a constant and a
// property, and `static final` has to be read from the node itself.
// explicit_constructor_invocation covers `this(...)` and `super(...)`, which are not
// method_invocation nodes.
LanguageNodeConfig java() {
  return {
      .function_nodes = {"method_declaration", "constructor_declaration", "lambda_expression"},
      .class_nodes = {"class_declaration", "record_declaration"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"interface_declaration", "annotation_type_declaration"},
      .module_nodes = {"module_declaration"},
      .namespace_nodes = {"package_declaration"},
      .constant_nodes = {"constant_declaration", "field_declaration"},
      .import_nodes = {"import_declaration"},
      .call_nodes = {"method_invocation", "object_creation_expression", "explicit_constructor_invocation"},
      .comment_nodes = {"line_comment", "block_comment"},
      .property_nodes = {"field_declaration", "field_access"},
      .constructor_nodes = {"constructor_declaration"},
  };
}

// typescript_common() starts from these lists, so a change here also reaches TypeScript and TSX,
// except in the fields that function assigns anew, such as imports and properties.
// lexical_declaration covers `let` and `const`; `var` has another node type, which is not listed.
LanguageNodeConfig javascript() {
  return {
      .function_nodes = {"function_declaration", "function_expression", "arrow_function", "method_definition"},
      .class_nodes = {"class_declaration", "class"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"interface_declaration"},
      .module_nodes = {"module"},
      .type_alias_nodes = {"type_alias_declaration"},
      .constant_nodes = {"lexical_declaration"},
      .import_nodes = {"import_statement", "require_call"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"field_definition"},
      .constructor_nodes = {"constructor"},
  };
}

// TypeScript's two grammars read JavaScript's constructs, plus their type-level ones; "require"
// appears as an import clause, and fields as public field definitions.
LanguageNodeConfig typescript_common() {
  // The builder returns by value, so the changes below touch this copy and not JavaScript's own
  // lists. The local name hides the function c() inside this scope.
  LanguageNodeConfig c = javascript();
  append(c.function_nodes, {"method_signature"});
  append(c.class_nodes, {"abstract_class_declaration"});
  c.namespace_nodes = {"internal_module"};
  // Assigned, not appended: require_call from the JavaScript list goes away, and the result is
  // these two names.
  c.import_nodes = {"import_statement", "import_require_clause"};
  // The inherited list holds call_expression alone; with this name added, `new Foo()` counts as a
  // call too.
  append(c.call_nodes, {"new_expression"});
  c.property_nodes = {"public_field_definition", "property_signature"};
  append(c.constructor_nodes, {"construct_signature"});
  return c;
}

LanguageNodeConfig typescript() {
  LanguageNodeConfig c = typescript_common();
  // Makes three import names with the two set in typescript_common(); import_alias is the node for
  // `import A = B.C;`.
  append(c.import_nodes, {"import_alias"});
  return c;
}

LanguageNodeConfig tsx() {
  LanguageNodeConfig c = typescript_common();
  // jsx_self_closing_element goes into call_nodes here and into component_nodes below, so `<Foo
  // />` is a call and a component at once. For `<Foo></Foo>` the call is the opening element and
  // the component is the jsx_element around it. call_nodes ends with four names.
  append(c.call_nodes, {"jsx_opening_element", "jsx_self_closing_element"});
  append(c.comment_nodes, {"jsx_expression"});
  c.component_nodes = {"jsx_element", "jsx_self_closing_element"};
  append(c.property_nodes, {"jsx_attribute"});
  return c;
}

// property_declaration covers `val` and `var` alike, so it is a constant and a property, and the
// keyword must be read to separate them. secondary_constructor is a function and a constructor; a
// primary constructor, part of the class header, is in neither list.
LanguageNodeConfig kotlin() {
  return {
      .function_nodes = {"function_declaration", "secondary_constructor"},
      .class_nodes = {"class_declaration", "object_declaration", "companion_object"},
      .enum_nodes = {"enum_class", "enum_entry"},
      .interface_nodes = {"interface_declaration"},
      .type_alias_nodes = {"type_alias"},
      .constant_nodes = {"property_declaration", "constant_declaration"},
      .import_nodes = {"import"},
      .call_nodes = {"call_expression", "constructor_invocation"},
      .comment_nodes = {"line_comment", "block_comment"},
      .property_nodes = {"property_declaration", "field_declaration"},
      .constructor_nodes = {"secondary_constructor"},
  };
}

// Categories and extensions are listed as modules, not as classes, while protocol_declaration is
// an interface and a trait. Both method_declaration and method_definition are functions, so a
// method that is declared and then defined matches once in each place.
LanguageNodeConfig objc() {
  return {
      .function_nodes = {"function_definition", "method_declaration", "method_definition"},
      .class_nodes = {"class_interface", "class_implementation", "class_declaration"},
      .struct_nodes = {"struct_specifier"},
      .enum_nodes = {"enum_specifier", "ns_enum_declaration"},
      .interface_nodes = {"protocol_declaration", "protocol_interface"},
      .trait_nodes = {"protocol_declaration"},
      .module_nodes = {"category_interface", "category_implementation", "extension_interface"},
      .type_alias_nodes = {"type_definition"},
      .constant_nodes = {"declaration", "property_declaration"},
      .macro_nodes = {"preproc_def", "preproc_function_def", "preproc_call"},
      .import_nodes = {"preproc_include", "module_import"},
      .call_nodes = {"call_expression", "message_expression", "selector_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"property_declaration", "property_attribute"},
      .constructor_nodes = {"method_definition", "function_definition"},
  };
}

// trait_declaration and enum_declaration are also in class_nodes, so a caller that asks for
// classes first sees traits and enums as classes. namespace_use_declaration is a namespace and an
// import in the same way.
LanguageNodeConfig php() {
  return {
      .function_nodes = {"function_definition", "method_declaration", "anonymous_function", "arrow_function"},
      .class_nodes = {"class_declaration", "trait_declaration", "enum_declaration"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"interface_declaration"},
      .trait_nodes = {"trait_declaration"},
      .namespace_nodes = {"namespace_definition", "namespace_use_declaration"},
      .constant_nodes = {"const_declaration"},
      .import_nodes = {"use_declaration", "namespace_use_declaration"},
      .call_nodes = {"function_call_expression", "member_call_expression"},
      .comment_nodes = {"comment"},
      .property_nodes = {"property_declaration", "property_element"},
      .constructor_nodes = {"function_definition"},
  };
}

// A docstring is an expression_statement holding a string, which is why both names are in
// comment_nodes; other strings, and a statement such as `f()`, match as well. `__init__` is a
// function_definition like the rest, so constructor_nodes cannot be more precise.
LanguageNodeConfig python() {
  return {
      .function_nodes = {"function_definition"},
      .class_nodes = {"class_definition"},
      .enum_nodes = {"enum_definition"},
      .module_nodes = {"module"},
      .type_alias_nodes = {"type_alias_statement"},
      .constant_nodes = {"assignment"},
      .import_nodes = {"import_statement", "import_from_statement"},
      .call_nodes = {"call"},
      .comment_nodes = {"comment", "string", "expression_statement"},
      .property_nodes = {"attribute"},
      .constructor_nodes = {"function_definition"},
  };
}

// Ruby loads files through ordinary method calls: `require 'set'` is a call node, so `call` has to
// be in import_nodes too. Other calls match there as well until their method name is checked.
LanguageNodeConfig ruby() {
  return {
      .function_nodes = {"method", "singleton_method", "lambda", "block", "proc"},
      .class_nodes = {"class", "singleton_class"},
      .module_nodes = {"module"},
      .constant_nodes = {"assignment", "constant_assignment"},
      .import_nodes = {"call"},
      .call_nodes = {"call"},
      .comment_nodes = {"comment"},
      .property_nodes = {"instance_variable", "class_variable"},
      .constructor_nodes = {"method"},
  };
}

// class_nodes is not set: types are found as structs, enums and traits. macro_invocation is a
// macro and a call, so `println!("x")` matches both lists. An associated `new` is a plain
// function_item, hence that name under constructors.
LanguageNodeConfig rust() {
  return {
      .function_nodes = {"function_item", "function_signature_item"},
      .struct_nodes = {"struct_item"},
      .enum_nodes = {"enum_item"},
      .interface_nodes = {"trait_item"},
      .trait_nodes = {"trait_item"},
      .module_nodes = {"mod_item"},
      .type_alias_nodes = {"type_item"},
      .constant_nodes = {"const_item", "static_item"},
      .macro_nodes = {"macro_definition", "macro_invocation", "macro_rule"},
      .import_nodes = {"use_declaration"},
      .call_nodes = {"call_expression", "macro_invocation"},
      .comment_nodes = {"line_comment", "block_comment", "doc_comment"},
      .property_nodes = {"field_declaration", "shorthand_field_identifier"},
      .constructor_nodes = {"function_item"},
  };
}

// class_definition is a class and a struct, object_definition a class and a module,
// trait_definition an interface and a trait. `val x = 1` matches as a constant and a property,
// while a var_definition is a property only.
LanguageNodeConfig scala() {
  return {
      .function_nodes = {"function_definition", "function_declaration", "macro_definition"},
      .class_nodes = {"class_definition", "object_definition"},
      .struct_nodes = {"class_definition"},
      .enum_nodes = {"enum_definition", "case_definition"},
      .interface_nodes = {"trait_definition"},
      .trait_nodes = {"trait_definition"},
      .module_nodes = {"object_definition"},
      .namespace_nodes = {"package_clause", "package_object"},
      .type_alias_nodes = {"type_definition"},
      .constant_nodes = {"val_definition", "val_declaration", "lazy_val"},
      .macro_nodes = {"macro_definition", "macro_expression"},
      .import_nodes = {"import_declaration"},
      .call_nodes = {"call_expression", "generic_call"},
      .comment_nodes = {"comment"},
      .property_nodes = {"val_definition", "var_definition"},
      .constructor_nodes = {"function_definition"},
  };
}

// function_body is listed beside function_definition, so a function with a body can match
// function_nodes at two depths. modifier_invocation makes a use of a modifier in a function header
// match as a macro, next to the modifier_definition itself.
LanguageNodeConfig solidity() {
  return {
      .function_nodes = {"function_definition", "constructor_definition", "fallback_receive_definition",
                         "modifier_definition", "function_body"},
      .class_nodes = {"contract_declaration", "library_declaration"},
      .struct_nodes = {"struct_declaration"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"interface_declaration"},
      .type_alias_nodes = {"user_defined_type_definition", "type_name"},
      .constant_nodes = {"state_variable_declaration", "constant_variable_declaration"},
      .macro_nodes = {"modifier_definition", "modifier_invocation"},
      .import_nodes = {"import_directive", "using_directive"},
      .call_nodes = {"call_expression", "member_expression", "call_argument"},
      .comment_nodes = {"comment"},
      .property_nodes = {"state_variable_declaration", "event_parameter"},
      .constructor_nodes = {"constructor_definition"},
  };
}

// invocation is a function and a call, so `count(id)` in a query matches function_nodes although
// it defines nothing. Tables, views and indexes share class_nodes, and import_nodes keeps its
// default.
LanguageNodeConfig sql() {
  return {
      .function_nodes = {"create_function", "invocation"},
      .class_nodes = {"create_table", "create_view", "create_materialized_view", "create_index"},
      .enum_nodes = {"create_enum", "enum_label"},
      .module_nodes = {"create_schema"},
      .namespace_nodes = {"schema_name"},
      .type_alias_nodes = {"create_type", "create_domain"},
      .constant_nodes = {"declare_statement", "set_statement"},
      .call_nodes = {"invocation"},
      .comment_nodes = {"comment"},
      .property_nodes = {"column_definition", "column"},
  };
}

// `text` is in comment_nodes, so the plain words of the markup match along with real comments. A
// script_element counts as a module here, whereas html() lists it as a function.
LanguageNodeConfig svelte() {
  return {
      .function_nodes = {"function_declaration", "function_expression", "arrow_function"},
      .class_nodes = {"class_declaration"},
      .module_nodes = {"script_element"},
      .constant_nodes = {"const_declaration"},
      .import_nodes = {"import_statement"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment", "text"},
      .component_nodes = {"element", "component", "slot", "fragment"},
      .property_nodes = {"attribute", "directive"},
  };
}

// function_declaration is a function and a constructor, so constructor_nodes alone does not tell
// the two apart. function_body is a function name of its own, so a body can match separately from
// the declaration around it.
LanguageNodeConfig swift() {
  return {
      .function_nodes = {"function_declaration", "function_body"},
      .class_nodes = {"class_declaration", "actor_declaration"},
      .struct_nodes = {"struct_declaration"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"protocol_declaration"},
      .type_alias_nodes = {"typealias_declaration"},
      .constant_nodes = {"constant_declaration"},
      .macro_nodes = {"macro_declaration"},
      .import_nodes = {"import_declaration"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment", "multiline_comment"},
      .property_nodes = {"property_declaration", "field_declaration"},
      .constructor_nodes = {"function_declaration"},
  };
}

// structure_block is a class and a struct. imports_statement is an import and a type alias, since
// `Imports System` and `Imports S = System` are both Imports statements.
LanguageNodeConfig vb_net() {
  return {
      .function_nodes = {"method_declaration", "constructor_declaration"},
      .class_nodes = {"class_block", "structure_block"},
      .struct_nodes = {"structure_block"},
      .enum_nodes = {"enum_block"},
      .interface_nodes = {"interface_block"},
      .module_nodes = {"module_block"},
      .namespace_nodes = {"namespace_block"},
      .type_alias_nodes = {"imports_statement"},
      .constant_nodes = {"const_declaration", "field_declaration"},
      .import_nodes = {"imports_statement"},
      .call_nodes = {"invocation", "call_statement"},
      .comment_nodes = {"comment"},
      .property_nodes = {"property_declaration"},
      .constructor_nodes = {"constructor_declaration"},
  };
}

// Not built from javascript(), so a script node type added there does not arrive here. The lists
// differ in places: class_expression stands where JavaScript has `class`, and template_string
// counts as a comment.
LanguageNodeConfig vue() {
  return {
      .function_nodes = {"function_declaration", "function_expression", "arrow_function", "method_definition"},
      .class_nodes = {"class_declaration", "class_expression"},
      .enum_nodes = {"enum_declaration"},
      .interface_nodes = {"interface_declaration"},
      .module_nodes = {"script_element"},
      .type_alias_nodes = {"type_alias_declaration"},
      .constant_nodes = {"const_declaration", "lexical_declaration"},
      .import_nodes = {"import_statement"},
      .call_nodes = {"call_expression"},
      .comment_nodes = {"comment", "template_string", "text"},
      .component_nodes = {"template_element", "component", "element"},
      .property_nodes = {"property_definition", "attribute", "directive_attribute"},
      .constructor_nodes = {"constructor"},
  };
}

// Pairs a stored name with the builder of its lists. The builder is kept as a function pointer, so
// making the table builds no config; that happens when a lookup calls it.
struct Vocabulary {
  std::string_view language;
  LanguageNodeConfig (*build)();
};

// One entry per stored name, in the order configured_languages() gives; "objective_c" is how the
// grammar lookup also spells objc.
const std::vector<Vocabulary>& vocabularies() {
  // There are 28 entries for 27 builders, since objc serves two names. Names must be distinct:
  // both lookups settle on the first entry of a name, so a second one would never be reached,
  // while configured_languages() would list the name twice.
  static const std::vector<Vocabulary> table = {
      {"bash", bash},         {"c", c},
      {"c_sharp", c_sharp},   {"cpp", cpp},
      {"cuda", cuda},         {"dart", dart},
      {"fsharp", fsharp},     {"go", go},
      {"graphql", graphql},   {"html", html},
      {"java", java},         {"javascript", javascript},
      {"kotlin", kotlin},     {"objc", objc},
      {"objective_c", objc},  {"php", php},
      {"python", python},     {"ruby", ruby},
      {"rust", rust},         {"scala", scala},
      {"solidity", solidity}, {"sql", sql},
      {"svelte", svelte},     {"swift", swift},
      {"tsx", tsx},           {"typescript", typescript},
      {"vb_net", vb_net},     {"vue", vue},
  };
  return table;
}

}  // namespace

// Searches the table from the front by exact, case-sensitive name: "tsx" is found at the 25th
// entry, while "TSX" and the alias "ts" are not found and give a default config. Each call builds
// anew, so the caller owns the result and may change it.
LanguageNodeConfig build_language_config(std::string_view name) {
  const auto& table = vocabularies();
  const auto found = std::ranges::find(table, name, &Vocabulary::language);
  return found == table.end() ? LanguageNodeConfig{} : found->build();
}

// The views point at the table's string literals, and the vector is a static, so the returned
// reference and the names in it can be kept.
const std::vector<std::string_view>& configured_languages() {
  static const auto names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : vocabularies()) out.push_back(entry.language);
    return out;
  }();
  return names;
}

// Gives the same lists as build_language_config() without building them again: the first call
// builds the config of every entry, later ones do a hash lookup. The reference is to static
// storage and can be kept; unknown names share one default config. `name` is needed only during
// the call.
const LanguageNodeConfig& get_language_config(std::string_view name) {
  static const LanguageNodeConfig empty;
  // A function-local static is initialised once even if several threads make the first call, and
  // the const map is not changed afterwards, so reading it needs no lock.
  static const auto map = [] {
    std::unordered_map<std::string_view, std::unique_ptr<const LanguageNodeConfig>> built;
    built.reserve(vocabularies().size());
    for (const auto& entry : vocabularies())
      built.emplace(entry.language, std::make_unique<const LanguageNodeConfig>(entry.build()));
    return built;
  }();
  const auto found = map.find(name);
  return found == map.end() ? empty : *found->second;
}

// Compares whole names, case included, and goes through the list in order; an empty list matches
// nothing. Only the spelling counts: tree-sitter also gives a keyword token its own text as type,
// so JavaScript's `class` keyword matches the `class` entry if a caller passes it.
bool matches_node_type(std::string_view node_type, const NodeTypes& types) {
  return std::ranges::find(types, node_type) != types.end();
}

}  // namespace larkspindle::parser
