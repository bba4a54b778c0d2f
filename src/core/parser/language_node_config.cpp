/*
 * Answers which tree-sitter node types stand for a function, a class, an import, a call and the
 * like in a given language. A table ties stored names to builder functions that fill the lists,
 * and TypeScript and TSX are layered on JavaScript's. The cached lookup builds the configs of the
 * whole table on its first call and hands out references, while the uncached one runs a single
 * builder and hands over the result. The matching test takes a single list, so callers choose the
 * kind they ask about and must expect a node type to be found under more than one.
 */
#include "core/parser/language_node_config.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <unordered_map>

namespace larkspindle::parser {

namespace {

// Extends a list that a builder took over from another, keeping the names already there. The new
// names go last; order does not affect whether a type matches, only how soon the search ends.
void append(NodeTypes& types, std::initializer_list<std::string_view> more) { types.insert(types.end(), more); }

// One vocabulary per parsed language, named after its stored name. Node type names are spelled as
// the compiled grammars spell them (GraphQL's grammar uses CamelCase).

LanguageNodeConfig bash() {
  // The local c hides the function c() in this and the following builders, which is why
  // vocabularies() can still name that function. Fields that are not assigned keep their default.
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition"};
  c.constant_nodes = {"variable_assignment", "declaration_command"};
  c.import_nodes = {"source_command", "command_substitution"};
  // In `x=$(date)` the substitution matches as a call and the `date` command inside it matches
  // again, so one line gives two calls at different depths.
  c.call_nodes = {"command", "subshell", "command_substitution"};
  c.comment_nodes = {"comment"};
  return c;
}

LanguageNodeConfig c() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition", "function_declaration"};
  c.struct_nodes = {"struct_specifier"};
  c.enum_nodes = {"enum_specifier"};
  c.type_alias_nodes = {"type_definition"};
  c.constant_nodes = {"declaration", "init_declarator"};
  c.macro_nodes = {"preproc_def", "preproc_function_def", "preproc_call"};
  c.import_nodes = {"preproc_include", "preproc_import"};
  c.call_nodes = {"call_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"field_declaration"};
  return c;
}

LanguageNodeConfig c_sharp() {
  LanguageNodeConfig c;
  // Operators and conversions have their own node types in C#: `operator +` is an
  // operator_declaration and `implicit operator int` a conversion_operator_declaration. Without
  // those two names their bodies would belong to no listed function.
  c.function_nodes = {"method_declaration",       "constructor_declaration", "destructor_declaration",
                      "local_function_statement", "operator_declaration",    "conversion_operator_declaration"};
  c.class_nodes = {"class_declaration", "record_declaration"};
  c.struct_nodes = {"struct_declaration"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"interface_declaration"};
  c.namespace_nodes = {"namespace_declaration", "file_scoped_namespace_declaration"};
  c.type_alias_nodes = {"using_directive", "using_statement"};
  // field_declaration is also a property below, so `const int N = 1;` and `int n;` both match as
  // constant and as property; the modifiers must be read to tell them apart.
  c.constant_nodes = {"field_declaration", "constant_declaration"};
  c.import_nodes = {"using_directive"};
  c.call_nodes = {"invocation_expression", "object_creation_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"property_declaration", "field_declaration"};
  c.constructor_nodes = {"constructor_declaration"};
  return c;
}

LanguageNodeConfig cpp() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition", "function_declaration", "lambda_expression"};
  c.class_nodes = {"class_specifier", "class_template_declaration"};
  c.struct_nodes = {"struct_specifier"};
  c.enum_nodes = {"enum_specifier"};
  c.module_nodes = {"module_declaration"};
  c.namespace_nodes = {"namespace_definition", "namespace_alias_definition"};
  // Covers both spellings of an alias: `typedef int T;` is a type_definition and `using T = int;`
  // an alias_declaration.
  c.type_alias_nodes = {"type_definition", "alias_declaration"};
  c.constant_nodes = {"declaration", "init_declarator"};
  c.macro_nodes = {"preproc_def", "preproc_function_def", "preproc_call"};
  c.import_nodes = {"preproc_include", "import_declaration"};
  // `new Foo(1)` is a new_expression and not a call_expression, so object creation counts as a
  // call only through the second name.
  c.call_nodes = {"call_expression", "new_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"field_declaration", "member_declaration"};
  // A constructor defined with a body is a function_definition, as is an ordinary function, so
  // this list gives candidates and not proof.
  c.constructor_nodes = {"function_definition", "constructor_declaration"};
  return c;
}

// Written out in full and not taken from cpp(), so a name both languages need, such as
// new_expression, must be put in both builders.
LanguageNodeConfig cuda() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition", "function_declaration", "kernel_definition", "device_function",
                      "host_function"};
  c.class_nodes = {"class_specifier"};
  c.struct_nodes = {"struct_specifier"};
  c.enum_nodes = {"enum_specifier"};
  c.namespace_nodes = {"namespace_definition"};
  c.type_alias_nodes = {"type_definition"};
  c.constant_nodes = {"declaration", "init_declarator"};
  c.macro_nodes = {"preproc_def", "preproc_function_def"};
  c.import_nodes = {"preproc_include"};
  c.call_nodes = {"call_expression", "new_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"field_declaration"};
  c.constructor_nodes = {"function_definition"};
  return c;
}

LanguageNodeConfig dart() {
  LanguageNodeConfig c;
  // Inside a class a method_signature wraps a function_signature, so one method can match this
  // list twice, once at each depth. A walk that counts functions has to allow for that.
  c.function_nodes = {"function_signature", "method_signature", "function_expression"};
  c.class_nodes = {"class_definition", "mixin_application", "enum_declaration"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"mixin_declaration"};
  c.trait_nodes = {"mixin_declaration"};
  c.module_nodes = {"library_name"};
  c.type_alias_nodes = {"type_alias"};
  c.constant_nodes = {"static_final_declaration"};
  c.import_nodes = {"import_or_export", "import_specification"};
  c.call_nodes = {"method_invocation", "function_expression_invocation", "new_expression", "const_object_expression"};
  c.comment_nodes = {"comment"};
  c.component_nodes = {"widget_constructor"};
  c.property_nodes = {"field_declaration", "property_assignment"};
  c.constructor_nodes = {"constructor_signature"};
  return c;
}

// One F# node type, type_definition, fills four of the lists below. Which list a caller consults
// first thus decides what a type is called, unless it looks inside the node.
LanguageNodeConfig fsharp() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_or_value_defn", "function_or_value_defn_list", "fun_expression"};
  c.class_nodes = {"type_definition"};
  c.struct_nodes = {"type_definition"};
  c.enum_nodes = {"type_definition"};
  c.interface_nodes = {"interface_type_defn"};
  c.module_nodes = {"module_defn"};
  c.namespace_nodes = {"namespace"};
  c.type_alias_nodes = {"type_definition"};
  c.constant_nodes = {"value_definition", "function_or_value_defn"};
  c.import_nodes = {"import_decl"};
  c.call_nodes = {"application_expression"};
  c.comment_nodes = {"line_comment", "block_comment"};
  c.property_nodes = {"property_definition", "record_field"};
  c.constructor_nodes = {"member_defn"};
  return c;
}

LanguageNodeConfig go() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_declaration", "method_declaration", "func_literal"};
  // The spec carries the name and the struct_type inside it the fields, so both are listed.
  // type_spec also wraps other types, as in `type ID int`, which therefore matches here and under
  // type_alias_nodes.
  c.struct_nodes = {"type_spec", "struct_type"};
  c.interface_nodes = {"interface_type", "interface_declaration"};
  c.type_alias_nodes = {"type_spec", "type_alias"};
  // The group and its members both match: `const ( A = 1; B = 2 )` is one const_declaration with
  // two const_spec nodes, three matches for two constants. import_declaration and import_spec nest
  // in the same way.
  c.constant_nodes = {"const_declaration", "const_spec"};
  c.import_nodes = {"import_declaration", "import_spec"};
  c.call_nodes = {"call_expression"};
  c.comment_nodes = {"comment"};
  // selector_expression is a use, not a declaration: reading `p.X` matches as a property just as
  // the field's own declaration does.
  c.property_nodes = {"field_declaration", "selector_expression"};
  c.constructor_nodes = {"function_declaration"};
  return c;
}

LanguageNodeConfig graphql() {
  LanguageNodeConfig c;
  // Field is a selection inside a query and is a call as well, while FieldDefinition belongs to a
  // type and is also a constant and a property. The two names look alike but match different
  // nodes.
  c.function_nodes = {"FieldDefinition", "OperationDefinition", "Field"};
  c.class_nodes = {"ObjectTypeDefinition", "InterfaceTypeDefinition", "ObjectTypeExtension"};
  c.struct_nodes = {"InputObjectTypeDefinition", "input_field_definition"};
  c.enum_nodes = {"EnumTypeDefinition", "EnumValueDefinition"};
  c.interface_nodes = {"InterfaceTypeDefinition"};
  c.type_alias_nodes = {"ScalarTypeDefinition"};  // a NamedType is a use of a type
  c.constant_nodes = {"EnumValueDefinition", "FieldDefinition", "Argument"};
  // Holds the definition alone. A use such as `@deprecated` is a Directive node, which is in
  // call_nodes and so is not taken for a new macro.
  c.macro_nodes = {"DirectiveDefinition"};
  c.import_nodes = {"import_statement", "include_statement"};
  c.call_nodes = {"Field", "Directive", "Argument"};
  c.comment_nodes = {"comment", "Description", "StringValue"};
  c.property_nodes = {"FieldDefinition", "input_field_definition"};
  return c;
}

// Markup has no classes or calls to list, so those fields stay at their default. A script_element
// counts as a function, which lets a script block be found as a unit of code.
LanguageNodeConfig html() {
  LanguageNodeConfig c;
  c.function_nodes = {"script_element"};
  c.comment_nodes = {"comment", "doctype"};
  c.component_nodes = {"element", "self_closing_tag"};
  c.property_nodes = {"attribute"};
  return c;
}

LanguageNodeConfig java() {
  LanguageNodeConfig c;
  // constructor_declaration is here and in constructor_nodes, so a caller that wants to keep
  // constructors apart has to test that list before this one.
  c.function_nodes = {"method_declaration", "constructor_declaration", "lambda_expression"};
  c.class_nodes = {"class_declaration", "record_declaration"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"interface_declaration", "annotation_type_declaration"};
  c.module_nodes = {"module_declaration"};
  c.namespace_nodes = {"package_declaration"};
  c.constant_nodes = {"constant_declaration", "field_declaration"};
  c.import_nodes = {"import_declaration"};
  // Three forms of call: `a.f()`, `new A()`, and `this(...)` or `super(...)` at the start of a
  // constructor, each with its own node type.
  c.call_nodes = {"method_invocation", "object_creation_expression", "explicit_constructor_invocation"};
  c.comment_nodes = {"line_comment", "block_comment"};
  c.property_nodes = {"field_declaration", "field_access"};
  c.constructor_nodes = {"constructor_declaration"};
  return c;
}

LanguageNodeConfig javascript() {
  LanguageNodeConfig c;
  // Generators have node types apart from ordinary functions: `function* g() {}` is a
  // generator_function_declaration, and the same written as an expression a generator_function.
  // Leaving them out would leave their code without a function of its own.
  c.function_nodes = {"function_declaration", "generator_function_declaration",
                      "function_expression",  "generator_function",
                      "arrow_function",       "method_definition"};
  c.class_nodes = {"class_declaration", "class"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"interface_declaration"};
  // program is the root node of a JavaScript tree. typescript_common() does not assign this field
  // again, so TypeScript and TSX inherit the entry.
  c.module_nodes = {"module", "program"};  // a file's own code belongs to the file's module
  c.type_alias_nodes = {"type_alias_declaration"};
  c.constant_nodes = {"lexical_declaration"};
  c.import_nodes = {"import_statement", "require_call"};
  c.call_nodes = {"call_expression", "new_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"field_definition"};
  c.constructor_nodes = {"constructor"};
  return c;
}

// TypeScript's two grammars read JavaScript's constructs, plus their type-level ones; "require"
// appears as an import clause, and fields as public field definitions.
LanguageNodeConfig typescript_common() {
  // Starts from a copy, so each field not touched below, calls and modules among them, is
  // JavaScript's. An edit to javascript() has to be right for these grammars too.
  LanguageNodeConfig c = javascript();
  append(c.function_nodes, {"method_signature"});
  append(c.class_nodes, {"abstract_class_declaration"});
  c.namespace_nodes = {"internal_module"};
  // Replaces the inherited list, so require_call is gone from TypeScript and TSX; append() would
  // have kept it.
  c.import_nodes = {"import_statement", "import_require_clause"};
  // Also a replacement: field_definition is dropped in favour of TypeScript's own field node and
  // of property_signature, the form a property takes in an interface.
  c.property_nodes = {"public_field_definition", "property_signature"};
  append(c.constructor_nodes, {"construct_signature"});
  return c;
}

LanguageNodeConfig typescript() {
  LanguageNodeConfig c = typescript_common();
  // Added after the shared part, so it stays out of tsx(), whose imports are the two names from
  // typescript_common().
  append(c.import_nodes, {"import_alias"});
  return c;
}

LanguageNodeConfig tsx() {
  LanguageNodeConfig c = typescript_common();
  // The inherited call_expression and new_expression stay, which makes four names. A rendered
  // `<Foo />` thus counts as a call to Foo, and its node is a component as well through
  // component_nodes below.
  append(c.call_nodes, {"jsx_opening_element", "jsx_self_closing_element"});
  append(c.comment_nodes, {"jsx_expression"});
  c.component_nodes = {"jsx_element", "jsx_self_closing_element"};
  append(c.property_nodes, {"jsx_attribute"});
  return c;
}

LanguageNodeConfig kotlin() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_declaration", "secondary_constructor"};
  c.class_nodes = {"class_declaration", "object_declaration", "companion_object"};
  // Holds the entries beside the enum itself, so an enum's constants each match this list as well.
  c.enum_nodes = {"enum_class", "enum_entry"};
  c.interface_nodes = {"interface_declaration"};
  c.type_alias_nodes = {"type_alias"};
  // property_declaration is also in property_nodes, as `val` and `var` share the node type; a
  // match here does not mean that the value is read-only.
  c.constant_nodes = {"property_declaration", "constant_declaration"};
  c.import_nodes = {"import"};
  c.call_nodes = {"call_expression", "constructor_invocation"};
  c.comment_nodes = {"line_comment", "block_comment"};
  c.property_nodes = {"property_declaration", "field_declaration"};
  c.constructor_nodes = {"secondary_constructor"};
  return c;
}

LanguageNodeConfig objc() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition", "method_declaration", "method_definition"};
  c.class_nodes = {"class_interface", "class_implementation", "class_declaration"};
  c.struct_nodes = {"struct_specifier"};
  c.enum_nodes = {"enum_specifier", "ns_enum_declaration"};
  c.interface_nodes = {"protocol_declaration", "protocol_interface"};
  // The same protocol_declaration is an interface above, so a protocol is found under either kind.
  c.trait_nodes = {"protocol_declaration"};
  c.module_nodes = {"category_interface", "category_implementation", "extension_interface"};
  c.type_alias_nodes = {"type_definition"};
  c.constant_nodes = {"declaration", "property_declaration"};
  c.macro_nodes = {"preproc_def", "preproc_function_def", "preproc_call"};
  c.import_nodes = {"preproc_include", "module_import"};
  // message_expression is the bracket form, `[obj run]`, while call_expression is a C call,
  // `run(obj)`; Objective-C code mixes both.
  c.call_nodes = {"call_expression", "message_expression", "selector_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"property_declaration", "property_attribute"};
  c.constructor_nodes = {"method_definition", "function_definition"};
  return c;
}

LanguageNodeConfig php() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition", "method_declaration", "anonymous_function", "arrow_function"};
  // Traits and enums are classes here as well as under their own kinds. A caller that wants the
  // narrower kind has to ask trait_nodes or enum_nodes before this list.
  c.class_nodes = {"class_declaration", "trait_declaration", "enum_declaration"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"interface_declaration"};
  c.trait_nodes = {"trait_declaration"};
  c.namespace_nodes = {"namespace_definition", "namespace_use_declaration"};
  c.constant_nodes = {"const_declaration"};
  c.import_nodes = {"use_declaration", "namespace_use_declaration"};
  // Each way of calling has its own node type: `f()`, `$a->f()`, `A::f()`, `$a?->f()` and `new
  // A()`, in the order listed. Dropping one would lose the calls written that way.
  c.call_nodes = {"function_call_expression", "member_call_expression", "scoped_call_expression",
                  "nullsafe_member_call_expression", "object_creation_expression"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"property_declaration", "property_element"};
  c.constructor_nodes = {"function_definition"};
  return c;
}

LanguageNodeConfig python() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition"};
  c.class_nodes = {"class_definition"};
  c.enum_nodes = {"enum_definition"};
  c.module_nodes = {"module"};
  c.type_alias_nodes = {"type_alias_statement"};
  c.constant_nodes = {"assignment"};
  c.import_nodes = {"import_statement", "import_from_statement"};
  c.call_nodes = {"call"};
  // `x = 1` is an expression_statement around an assignment, so the outer node matches here while
  // the inner one matches constant_nodes. A match is therefore a docstring only if the statement
  // holds nothing but a string.
  c.comment_nodes = {"comment", "string", "expression_statement"};
  c.property_nodes = {"attribute"};
  c.constructor_nodes = {"function_definition"};
  return c;
}

LanguageNodeConfig ruby() {
  LanguageNodeConfig c;
  c.function_nodes = {"method", "singleton_method", "lambda", "block", "proc"};
  c.class_nodes = {"class"};  // `class << obj` opens obj's singleton class: it declares none
  c.module_nodes = {"module"};
  c.constant_nodes = {"assignment", "constant_assignment"};
  // An import is an ordinary call to `require` or a similar method, so this list equals
  // call_nodes, and the method name has to separate the two.
  c.import_nodes = {"call"};
  c.call_nodes = {"call"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"instance_variable", "class_variable"};
  c.constructor_nodes = {"method"};
  return c;
}

LanguageNodeConfig rust() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_item", "function_signature_item"};
  c.struct_nodes = {"struct_item"};
  c.enum_nodes = {"enum_item"};
  c.interface_nodes = {"trait_item"};
  c.trait_nodes = {"trait_item"};
  c.module_nodes = {"mod_item"};
  c.type_alias_nodes = {"type_item"};
  c.constant_nodes = {"const_item", "static_item"};
  // macro_rule is one arm of a macro_rules! definition, so a macro with two arms gives three
  // matches. A use such as `vec![1]` is a macro_invocation, which is in call_nodes only.
  c.macro_nodes = {"macro_definition", "macro_rule"};
  c.import_nodes = {"use_declaration"};
  c.call_nodes = {"call_expression", "macro_invocation"};
  c.comment_nodes = {"line_comment", "block_comment", "doc_comment"};
  c.property_nodes = {"field_declaration", "shorthand_field_identifier"};
  // `fn new()` is a function by convention and not by syntax, so all function_item nodes match
  // here.
  c.constructor_nodes = {"function_item"};
  return c;
}

LanguageNodeConfig scala() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_definition", "function_declaration", "macro_definition"};
  // An object is a class here and a module below, and class_definition is also a struct, so a
  // Scala class matches two kinds.
  c.class_nodes = {"class_definition", "object_definition"};
  c.struct_nodes = {"class_definition"};
  c.enum_nodes = {"enum_definition", "case_definition"};
  c.interface_nodes = {"trait_definition"};
  c.trait_nodes = {"trait_definition"};
  c.module_nodes = {"object_definition"};
  c.namespace_nodes = {"package_clause", "package_object"};
  c.type_alias_nodes = {"type_definition"};
  c.constant_nodes = {"val_definition", "val_declaration", "lazy_val"};
  c.macro_nodes = {"macro_definition", "macro_expression"};
  c.import_nodes = {"import_declaration"};
  c.call_nodes = {"call_expression", "generic_call"};
  c.comment_nodes = {"comment"};
  // val_definition is shared with constant_nodes; var_definition is here alone, so a mutable
  // member is never taken for a constant.
  c.property_nodes = {"val_definition", "var_definition"};
  c.constructor_nodes = {"function_definition"};
  return c;
}

LanguageNodeConfig solidity() {
  LanguageNodeConfig c;
  // A modifier_definition is a function and, below, a macro. function_body lies inside
  // function_definition, so both the whole function and its body match.
  c.function_nodes = {"function_definition", "constructor_definition", "fallback_receive_definition",
                      "modifier_definition", "function_body"};
  c.class_nodes = {"contract_declaration", "library_declaration"};
  c.struct_nodes = {"struct_declaration"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"interface_declaration"};
  c.type_alias_nodes = {"user_defined_type_definition"};  // a type_name is a use of a type
  c.constant_nodes = {"state_variable_declaration", "constant_variable_declaration"};
  // A modifier named in a function's header is a use and is not listed, so macros found here are
  // definitions.
  c.macro_nodes = {"modifier_definition"};
  c.import_nodes = {"import_directive", "using_directive"};
  c.call_nodes = {"call_expression", "member_expression", "call_argument"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"state_variable_declaration", "event_parameter"};
  c.constructor_nodes = {"constructor_definition"};
  return c;
}

LanguageNodeConfig sql() {
  LanguageNodeConfig c;
  // invocation is also the one name in call_nodes, so a call within a query matches both kinds and
  // only create_function marks a definition.
  c.function_nodes = {"create_function", "invocation"};
  c.class_nodes = {"create_table", "create_view", "create_materialized_view", "create_index"};
  c.enum_nodes = {"create_enum", "enum_label"};
  c.module_nodes = {"create_schema"};
  c.namespace_nodes = {"schema_name"};
  c.type_alias_nodes = {"create_type", "create_domain"};
  c.constant_nodes = {"declare_statement", "set_statement"};
  c.call_nodes = {"invocation"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"column_definition", "column"};
  return c;
}

// Markup and script node types share one config: component_nodes and property_nodes are for the
// markup, functions, classes and calls for the script. Plain `text` counts as a comment.
LanguageNodeConfig svelte() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_declaration", "function_expression", "arrow_function"};
  c.class_nodes = {"class_declaration"};
  c.module_nodes = {"script_element"};
  c.constant_nodes = {"const_declaration"};
  c.import_nodes = {"import_statement"};
  c.call_nodes = {"call_expression"};
  c.comment_nodes = {"comment", "text"};
  c.component_nodes = {"element", "component", "slot", "fragment"};
  c.property_nodes = {"attribute", "directive"};
  return c;
}

LanguageNodeConfig swift() {
  LanguageNodeConfig c;
  // A protocol's requirements are functions and constants of their own names.
  c.function_nodes = {"function_declaration", "function_body", "protocol_function_declaration"};
  c.class_nodes = {"class_declaration", "actor_declaration"};
  c.struct_nodes = {"struct_declaration"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"protocol_declaration"};
  c.type_alias_nodes = {"typealias_declaration"};
  c.constant_nodes = {"constant_declaration", "protocol_property_declaration"};
  c.macro_nodes = {"macro_declaration"};
  c.import_nodes = {"import_declaration"};
  c.call_nodes = {"call_expression"};
  c.comment_nodes = {"comment", "multiline_comment"};
  c.property_nodes = {"property_declaration", "field_declaration"};
  // The same function_declaration is in function_nodes, so this list does not single out
  // constructors by itself.
  c.constructor_nodes = {"function_declaration"};
  return c;
}

// Several names serve two kinds: structure_block is a class and a struct, field_declaration is a
// constant only, and imports_statement is an alias and an import, as `Imports S = System` does
// both jobs.
LanguageNodeConfig vb_net() {
  LanguageNodeConfig c;
  c.function_nodes = {"method_declaration", "constructor_declaration"};
  c.class_nodes = {"class_block", "structure_block"};
  c.struct_nodes = {"structure_block"};
  c.enum_nodes = {"enum_block"};
  c.interface_nodes = {"interface_block"};
  c.module_nodes = {"module_block"};
  c.namespace_nodes = {"namespace_block"};
  c.type_alias_nodes = {"imports_statement"};
  c.constant_nodes = {"const_declaration", "field_declaration"};
  c.import_nodes = {"imports_statement"};
  c.call_nodes = {"invocation", "call_statement"};
  c.comment_nodes = {"comment"};
  c.property_nodes = {"property_declaration"};
  c.constructor_nodes = {"constructor_declaration"};
  return c;
}

// Stands apart from javascript(): additions there, such as the generator functions, do not show up
// in these lists.
LanguageNodeConfig vue() {
  LanguageNodeConfig c;
  c.function_nodes = {"function_declaration", "function_expression", "arrow_function", "method_definition"};
  c.class_nodes = {"class_declaration", "class_expression"};
  c.enum_nodes = {"enum_declaration"};
  c.interface_nodes = {"interface_declaration"};
  c.module_nodes = {"script_element"};
  c.type_alias_nodes = {"type_alias_declaration"};
  c.constant_nodes = {"const_declaration", "lexical_declaration"};
  c.import_nodes = {"import_statement"};
  c.call_nodes = {"call_expression"};
  c.comment_nodes = {"comment", "template_string", "text"};
  c.component_nodes = {"template_element", "component", "element"};
  c.property_nodes = {"property_definition", "attribute", "directive_attribute"};
  c.constructor_nodes = {"constructor"};
  return c;
}

// A name and the function that makes its config. Keeping the function and not the config lets
// build_language_config() run one builder without the others.
struct Vocabulary {
  std::string_view language;
  LanguageNodeConfig (*build)();
};

// One entry per stored name, in name order (configured_languages() keeps it); "objective_c", an
// alias of objc, has its own copy of objc's.
const std::vector<Vocabulary>& vocabularies() {
  // A new language needs its builder and an entry here; the lookups and the list of names follow
  // from the table. Its place decides its place in configured_languages(), so an entry put out of
  // name order would break the order kept there.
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

// Takes the exact stored name; case is not folded and aliases are not resolved, so "Python" and
// "py" give a default config, the same as an unknown language. The result is a new value,
// independent of the cached configs.
LanguageNodeConfig build_language_config(std::string_view name) {
  const auto& table = vocabularies();
  const auto found = std::ranges::find(table, name, &Vocabulary::language);
  return found == table.end() ? LanguageNodeConfig{} : found->build();
}

// Filled once from the table, 28 names with both "objc" and "objective_c" among them. The names
// view string literals, so copies of them outlive the vector.
const std::vector<std::string_view>& configured_languages() {
  static const auto names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : vocabularies()) out.push_back(entry.language);
    return out;
  }();
  return names;
}

// Looks the name up in a map filled on the first call, so repeated use costs no building. An
// unknown name gets the shared `empty`, never a null or an error, so a caller that must tell the
// cases apart has to check configured_languages().
const LanguageNodeConfig& get_language_config(std::string_view name) {
  static const LanguageNodeConfig empty;
  static const auto map = [] {
    // The keys view the literals in the table and need no storage of their own. Each config is a
    // separate heap object held by the map, which lives as long as the program, so references
    // handed out stay valid.
    std::unordered_map<std::string_view, std::unique_ptr<const LanguageNodeConfig>> built;
    built.reserve(vocabularies().size());
    for (const auto& entry : vocabularies())
      built.emplace(entry.language, std::make_unique<const LanguageNodeConfig>(entry.build()));
    return built;
  }();
  const auto found = map.find(name);
  return found == map.end() ? empty : *found->second;
}

// True if the type is in this one list, by exact and case-sensitive comparison: "Field" does not
// match "FieldDefinition". The search is linear, which suits lists of a few names, and an empty
// list gives false.
bool matches_node_type(std::string_view node_type, const NodeTypes& types) {
  return std::ranges::find(types, node_type) != types.end();
}

}  // namespace larkspindle::parser
