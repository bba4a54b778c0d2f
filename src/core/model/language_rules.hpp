// The parser's and the analyses' rules that hold for named languages only, one row each: the
// languages the rule is for, and the other languages of their families (language_family) that it
// leaves out, with the reason. The code that applies a rule asks `applies_to` here rather than
// naming the languages itself, so each rule's languages are written once, in its row.
// tests/mcp/language_tables_test.cpp checks every row against the registry: a name it does not
// know fails, and so does a language of a family the rule touches that the row neither names nor
// leaves out, which is how a new language of a family learns every rule it must join or decline.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace larkspindle::model {

// A few stored names fixed at compile time.
class LanguageNames {
 public:
  // The longest row fills this exactly: bare_names_reach_members names ten languages, from java to
  // ruby. An eleventh there needs a larger value first. Raising it widens both lists of each row
  // and adds a test to each unrolled `contains`.
  static constexpr std::size_t kCapacity = 10;

  // Chosen for a row's `{}`: size_ stays 0, so `contains` is false whatever the name, even an
  // empty one.
  constexpr LanguageNames() = default;
  // Not explicit, so that a row can give its names as a bare braced list. Only views are stored,
  // so the text must outlive the object; the rows pass string literals, which do.
  constexpr LanguageNames(std::initializer_list<std::string_view> names) : size_(names.size()) {
    // The rows are constexpr, and a throw reached there is no constant expression, so an overlong
    // row stops the build. An object made at run time would throw the text instead. The test has
    // to precede the copy, which would otherwise write past the end of names_.
    if (names.size() > kCapacity) throw "a rule names at most kCapacity languages";
    // Fills from the front: {"c", "cpp", "cuda"} takes slots 0 to 2, and slots 3 to 9 keep their
    // empty views.
    std::ranges::copy(names, names_.begin());
  }

  // Unrolled over the capacity and always inlined: for a row known at compile time (every
  // `applies_to` with a named rule) the compiler folds it into the compares that a hand-written
  // test of each name would make, which the extraction walk can afford per node.
  [[gnu::always_inline]] constexpr bool contains(std::string_view name) const {
    // The sequence 0 to 9 exists to hand over the slot numbers as template arguments. Its length
    // comes from the capacity, as size_ is a member's value and cannot be one.
    return contains_among(name, std::make_index_sequence<kCapacity>{});
  }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const std::string_view* begin() const { return names_.data(); }
  // Ends after the names in use, not after the last slot, so a loop over a row never meets the
  // empty views behind them.
  constexpr const std::string_view* end() const { return names_.data() + size_; }

 private:
  template <std::size_t... i>
  [[gnu::always_inline]] constexpr bool contains_among(std::string_view name, std::index_sequence<i...>) const {
    // The size test must come before the comparison: without it an empty `name` would equal the
    // first unused slot and count as a member. The fold stops at the first match. For {"c_sharp"}
    // slot 0 is compared, and slots 1 to 9 fail on the size test alone.
    return ((i < size_ && names_[i] == name) || ...);
  }

  std::array<std::string_view, kCapacity> names_{};
  std::size_t size_ = 0;
};

// One enumerator per row of kLanguageRules, in the same order.
enum class LanguageRule : std::uint8_t {
  // The enumerators carry no values of their own, so this one is 0 and each next one is one
  // higher. That number is the row's index in kLanguageRules, so a rule is added, moved or removed
  // at the same place in both lists.
  objc_text,
  // Has the same place and effect as the C# rule after it, but a row of its own, since only C# has
  // family members to leave out with a reason.
  swift_conditional_lines,
  csharp_conditional_lines,
  kotlin_text,
  // Asked with the language a text is read as: a Vue script read as tsx gets the rule under the
  // name "tsx", not "vue".
  jsx_keyword_attributes,
  // With objc_text this splits the C family without overlap: c, cpp and cuda here, objc there. A
  // new C dialect belongs in one of the two, or both rows must say why not.
  c_family_text,
  python_modifiers,
  c_declarator_names,
  html_element_names,
  kotlin_property_names,
  kotlin_companion_names,
  c_parameter_lists,
  python_parameter_lists,
  sql_tables,
  kotlin_interfaces,
  go_interfaces,
  python_type_alias_annotations,
  // Kept apart from the next rule because another file applies it: this one when an entity is
  // built, the next when calls are read.
  ruby_keyword_method_names,
  // The mark is part of the name, so `save!` and `save` are two methods.
  ruby_method_name_marks,
  go_result_types,
  rust_arrow_return_types,
  python_import_edges,
  // Narrower than script_module_imports, which also takes svelte and vue. For those two, the names
  // an import uses and the file it reaches are therefore settled under different rules, and a
  // change to one row does not carry over to the other.
  es_module_import_edges,
  // No language is in both this row and the next, so a declaration is not read in two orders. The
  // JVM family is divided between them: kotlin and scala here, java there. JavaScript, svelte and
  // vue are in neither.
  names_before_types,
  types_before_names,
  // Separate from names_before_types because Go puts no colon between the two: `s *Server`
  // declares s with type Server, where Python would write `s: Server`.
  go_declarations,
  // Depends on the body's own indentation: in a class body indented by 4, a declaration at 4 is a
  // field, and one at 8 inside a method is a local.
  fields_by_indentation,
  python_type_wrappers,
  // The owner is read from the text of the head: `void Reader::advance()` belongs to Reader even
  // though it stands outside the class.
  owner_in_definition,
  c_type_aliases,
  receiver_in_definition,
  // Rust and PHP both write `self::` but mean different things, a module here and the caller's
  // class in the next rule, so the two must not share a row.
  module_path_words,
  php_scope_words,
  // Like PHP's `parent::` in the rule before, this leads to the extended class, so the search
  // begins there and not in the caller's own class.
  base_is_super,
  // Names the same languages as owner_in_definition, but for another reason. In C++ `std::ifstream
  // in(path);` makes a variable when `path` is one, while C would read the same form as a function
  // declaration.
  constructor_declarations,
  // In `a, err := f()` with f returning (*Server, error), a takes the first result, so a later
  // call on a can be looked up in Server.
  go_call_values,
  // Linux compilers do not define _WIN32, for example, so the lines under `#ifdef _WIN32` are left
  // out and those of its #else stay.
  default_build_branches,
  // Fills LanguageNames to its capacity. Python and Go are absent because a bare call there does
  // not reach a method; it needs self or the receiver in front.
  bare_names_reach_members,
  class_body_names,
  // For Python this narrows what a bare name may reach to imported files, as the next rule narrows
  // it for Go to one folder. Each is its language's own scoping, so one language should not be
  // given both.
  bare_names_need_imports,
  package_is_folder,
  private_is_file_local,
  // Limited to source files because a header's text is copied into each file that includes it: a
  // static function in a .h file can be called from all of them, and treating it as local to the
  // header would lose those calls.
  static_is_file_local,
  includes_come_first,
  self_parameter_methods,
  // Takes in the whole JavaScript family, so nothing is left out. With `def f` written twice in
  // one Python module, a call after both runs the second.
  later_definitions_win,
  docstring_result_types,
  python_test_names,
  // Go's test names appear again in go_test_runner, which the dead-code analysis applies. The rows
  // are independent, so a change to what counts as a test has to be made for both.
  go_test_names,
  python_module_imports,
  script_module_imports,
  go_package_imports,
  sql_foreign_keys,
  // Covers both component languages, while the next rule covers vue alone. Svelte therefore
  // answers true here and false there: its scripts are parsed again, but their lang attribute does
  // not choose the grammar.
  component_scripts,
  vue_script_lang,
  // A module `a.b` is also tried as the folder path a/b. Java brings in the JVM family, which is
  // why kotlin and scala must be declined although python, of no family, asks for nothing.
  dotted_import_folders,
  long_method_name,
  // tsx is declined although typescript is in, so the two do not get the same smells for the same
  // code.
  callback_nesting,
  java_data_classes,
  python_runtime_callers,
  go_test_runner,
  rust_test_attributes,
  // Names all of the JavaScript and JVM families, so its left-out list is empty. C# is not
  // mentioned either way, because the row touches no .NET language and the family check asks only
  // about families it touches.
  decorators_register,
  framework_folders,
  go_package_api,
  ruby_command_classes,
  reopened_classes,
  count,  // not a rule: how many there are
};

// In this header only `rule` and `languages` take part in code; the other fields explain the row.
// To fill `without`, take the family of each name in `languages` and list the members not named:
// base_is_super names c_sharp, so vb_net and fsharp go there. A language of no family adds
// nothing.
struct LanguageRuleRow {
  // Repeats the row's own index by name, so that the assertion after the table can compare the
  // two.
  LanguageRule rule;
  std::string_view place;  // the file under src/ that applies it
  std::string_view what;
  LanguageNames languages;  // the languages it is for
  LanguageNames without;    // the other languages of their families, which it leaves out
  std::string_view why_without;
};

// Lowest layer first: rule and place; what it does; the languages it is for; those it leaves out, and why.
// clang-format off
inline constexpr LanguageRuleRow kLanguageRules[] = {
    {LanguageRule::objc_text, "core/parser/grammar_text.cpp",
     "region macros, attribute macro prefixes and NS_ENUM typedefs are rewritten for the grammar",
     {"objc"}, {"c", "cpp", "cuda"}, "their text goes through the C-family rewrite"},
    {LanguageRule::swift_conditional_lines, "core/parser/grammar_text.cpp",
     "conditional compilation lines are blanked",
     {"swift"}, {}, ""},
    {LanguageRule::csharp_conditional_lines, "core/parser/grammar_text.cpp",
     "conditional compilation lines are blanked",
     {"c_sharp"}, {"vb_net", "fsharp"}, "their grammars read their own conditional directives"},
    {LanguageRule::kotlin_text, "core/parser/grammar_text.cpp",
     "a primary constructor on the line after its class header joins the header, annotations before a "
     "declaration are blanked and keywords naming a variable are respelled",
     {"kotlin"}, {"java", "scala"}, "their grammars read annotations and primary constructors where they stand"},
    {LanguageRule::jsx_keyword_attributes, "core/parser/grammar_text.cpp",
     "JSX attributes named class or for are respelled",
     {"javascript", "tsx"}, {"typescript", "svelte", "vue"},
     "TypeScript holds no JSX; Svelte's and Vue's scripts are read as javascript or tsx, where the rule applies"},
    {LanguageRule::c_family_text, "core/parser/grammar_text.cpp",
     "the macros and conditional groups of c_family_text.hpp are blanked",
     {"c", "cpp", "cuda"}, {"objc"}, "Objective-C's text has a rewrite of its own"},
    {LanguageRule::python_modifiers, "core/parser/extract/modifiers.cpp",
     "the modifiers are async on the first line and a @property decorator, not a table of words",
     {"python"}, {}, ""},
    {LanguageRule::c_declarator_names, "core/parser/extract/names.cpp",
     "a function whose macros the grammar read as names is named by the declarator they hide, a macro "
     "called with names where a declarator goes by those names, a standard integer type declared by its text",
     {"c", "cpp", "cuda", "objc"}, {}, ""},
    {LanguageRule::html_element_names, "core/parser/extract/names.cpp",
     "an element is named tag or tag#id",
     {"html"}, {}, ""},
    {LanguageRule::kotlin_property_names, "core/parser/extract/names.cpp",
     "a property is named by its variable, not by a value that is a name",
     {"kotlin"}, {"java", "scala"}, "their grammars reach the variable's name before the value"},
    {LanguageRule::kotlin_companion_names, "core/parser/extract/names.cpp",
     "a companion object without a name is named Companion, as the language names it",
     {"kotlin"}, {"java", "scala"}, "Java has no companion objects, and Scala's are named as their class"},
    {LanguageRule::c_parameter_lists, "core/parser/extract/names.cpp",
     "the parameters are a parameter_list or parameter_declaration child",
     {"c", "cpp", "cuda", "objc"}, {}, ""},
    {LanguageRule::python_parameter_lists, "core/parser/extract/names.cpp",
     "the parameters are a parameters child",
     {"python"}, {}, ""},
    {LanguageRule::sql_tables, "core/parser/extract/walk.cpp",
     "the class nodes are tables and indexes",
     {"sql"}, {}, ""},
    {LanguageRule::kotlin_interfaces, "core/parser/extract/walk.cpp",
     "a class declaration holding the interface keyword is an interface",
     {"kotlin"}, {"java", "scala"}, "their grammars give interfaces and traits node types of their own"},
    {LanguageRule::go_interfaces, "core/parser/extract/walk.cpp",
     "a type_spec whose type is an interface_type is an interface",
     {"go"}, {}, ""},
    {LanguageRule::python_type_alias_annotations, "core/parser/extract/walk.cpp",
     "an assignment annotated TypeAlias declares a type alias",
     {"python"}, {}, ""},
    {LanguageRule::ruby_keyword_method_names, "core/parser/extract/builders.cpp",
     "a method may be named by a keyword",
     {"ruby"}, {}, ""},
    {LanguageRule::ruby_method_name_marks, "core/parser/relations/call_sites.cpp",
     "a method's name may end in ? or !, another name than the one without",
     {"ruby"}, {}, ""},
    {LanguageRule::go_result_types, "core/parser/extract/builders.cpp",
     "the return type is the signature's result",
     {"go"}, {}, ""},
    {LanguageRule::rust_arrow_return_types, "core/parser/extract/builders.cpp",
     "the return type is the text after the arrow",
     {"rust"}, {}, ""},
    {LanguageRule::python_import_edges, "core/parser/relations/import_relationships.cpp",
     "import and from-import statements use the names they import",
     {"python"}, {}, ""},
    {LanguageRule::es_module_import_edges, "core/parser/relations/import_relationships.cpp",
     "an import statement uses its imported names and its module's last segment",
     {"javascript", "typescript", "tsx"}, {"svelte", "vue"},
     "their scripts' imports keep the generic reading, each identifier of the statement a use"},
    {LanguageRule::names_before_types, "core/parser/relations/call_sites.cpp",
     "a declaration writes the name, a colon, then the type",
     {"python", "typescript", "tsx", "kotlin", "scala", "swift", "rust"}, {"javascript", "svelte", "vue", "java"},
     "JavaScript declares no types, nor do component scripts read as their component; Java writes the type first"},
    {LanguageRule::types_before_names, "core/parser/relations/call_sites.cpp",
     "a declaration writes the type, then the name",
     {"java", "c_sharp", "c", "cpp", "cuda", "objc", "dart", "php"}, {"kotlin", "scala", "vb_net", "fsharp"},
     "they write the name first"},
    {LanguageRule::go_declarations, "core/parser/relations/call_sites.cpp",
     "a declaration writes the name, then the type, a pointer's with a star; a result list names its results "
     "so, or lists their types",
     {"go"}, {}, ""},
    {LanguageRule::fields_by_indentation, "core/parser/relations/call_sites.cpp",
     "a class's fields are the declarations at its body's own indentation, its methods' locals lying deeper",
     {"python"}, {}, ""},
    {LanguageRule::python_type_wrappers, "core/parser/relations/call_sites.cpp",
     "Optional[T], ClassVar[T] and the other typing wrappers state the type they wrap; Any, none of the tree's",
     {"python"}, {}, ""},
    {LanguageRule::owner_in_definition, "core/parser/relations/call_sites.cpp",
     "a method defined outside its type names the type in its head: Type::name",
     {"cpp", "cuda"}, {"c", "objc"}, "C has no methods; Objective-C's lie inside their @implementation"},
    {LanguageRule::c_type_aliases, "core/parser/relations/call_sites.cpp",
     "typedef T Name; and using Name = T; name the type T",
     {"c", "cpp", "cuda", "objc"}, {}, ""},
    {LanguageRule::receiver_in_definition, "core/parser/relations/call_sites.cpp",
     "a method names its receiver's type in its head: func (s *Server) Start",
     {"go"}, {}, ""},
    {LanguageRule::module_path_words, "core/parser/relations/call_sites.cpp",
     "self::, super:: and crate:: name modules, not the caller's type",
     {"rust"}, {}, ""},
    {LanguageRule::php_scope_words, "core/parser/relations/call_sites.cpp",
     "self:: and static:: stand for the caller's class, parent:: for the class it extends",
     {"php"}, {}, ""},
    {LanguageRule::base_is_super, "core/parser/relations/call_sites.cpp",
     "base. stands for the class the caller's class extends",
     {"c_sharp"}, {"vb_net", "fsharp"}, "VB writes MyBase, and F# names the base itself"},
    {LanguageRule::constructor_declarations, "core/parser/relations/site_reader.cpp",
     "a declaration in a body whose arguments are all names constructs a variable: std::ifstream in(path);",
     {"cpp", "cuda"}, {"c", "objc"}, "such a declaration in C declares a function"},
    {LanguageRule::go_call_values, "core/parser/relations/site_reader.cpp",
     "a, err := f() gives its first name the first result of f, and new(T) makes a T",
     {"go"}, {}, ""},
    {LanguageRule::default_build_branches, "core/parser/relations/left_out_lines.cpp",
     "a preprocessor branch a build on Linux without -D flags decides against is left out of it",
     {"c", "cpp", "cuda", "objc"}, {}, ""},
    {LanguageRule::bare_names_reach_members, "core/parser/relations/call_rules.cpp",
     "a bare call inside a type reaches the members of the type and of the types it extends",
     {"java", "kotlin", "scala", "c_sharp", "vb_net", "cpp", "cuda", "swift", "dart", "ruby"}, {"c", "objc", "fsharp"},
     "C has no members, Objective-C sends messages to self, and F# names its self identifier"},
    {LanguageRule::class_body_names, "core/parser/relations/call_rules.cpp",
     "a class body's own statements (visit_a = _simple, x = property(_get_x)) reach what the body defines",
     {"python"}, {}, ""},
    {LanguageRule::bare_names_need_imports, "core/parser/relations/call_rules.cpp",
     "a bare name reaches another file only through an import",
     {"python"}, {}, ""},
    {LanguageRule::package_is_folder, "core/parser/relations/call_rules.cpp",
     "a bare name reaches only the files of its own folder, its package",
     {"go"}, {}, ""},
    {LanguageRule::private_is_file_local, "core/parser/relations/symbol_table_detail.hpp",
     "a private or fileprivate function is reached from its own file only",
     {"java", "kotlin", "c_sharp", "vb_net", "swift"}, {"scala", "fsharp"}, "their entities keep no access words"},
    {LanguageRule::static_is_file_local, "core/parser/relations/symbol_table_detail.hpp",
     "a static function outside a type, in a source file, is reached from its own file only",
     {"c", "cpp", "cuda", "objc"}, {}, ""},
    {LanguageRule::includes_come_first, "core/parser/relations/call_rules.cpp",
     "a bare name reaches what the file includes, directly or not, before the rest of its project",
     {"c", "cpp", "cuda", "objc"}, {}, ""},
    {LanguageRule::self_parameter_methods, "core/parser/relations/call_rules.cpp",
     "a function whose first parameter is self is a method, impl blocks being no entities",
     {"rust"}, {}, ""},
    {LanguageRule::later_definitions_win, "core/parser/relations/symbol_table_detail.hpp",
     "of two definitions of a name in one scope the later is the one a call reaches, overloads' last the body",
     {"python", "ruby", "javascript", "typescript", "tsx", "svelte", "vue"}, {}, ""},
    {LanguageRule::docstring_result_types, "core/parser/relations/symbol_table.cpp",
     "a function stating no result type may state it in its docstring",
     {"python"}, {}, ""},
    {LanguageRule::python_test_names, "core/parser/relations/call_rules.cpp",
     "a function of a test file whose name starts with test is a test",
     {"python"}, {}, ""},
    {LanguageRule::go_test_names, "core/parser/relations/call_rules.cpp",
     "a Test, Benchmark, Example or Fuzz function of a _test.go file is a test",
     {"go"}, {}, ""},
    {LanguageRule::python_module_imports, "core/parser/relations/module_lookup.cpp",
     "an import names a module by dots, from the file's package or a source root, and reaches its files",
     {"python"}, {}, ""},
    {LanguageRule::script_module_imports, "core/parser/relations/module_lookup.cpp",
     "an import's specifier reaches its module's file: a relative path, a package by its package.json name, "
     "the project's @/",
     {"javascript", "typescript", "tsx", "svelte", "vue"}, {}, ""},
    {LanguageRule::go_package_imports, "core/parser/relations/module_lookup.cpp",
     "an import names a package by its path, through go.mod or vendor/, and reaches its folder's files",
     {"go"}, {}, ""},
    {LanguageRule::sql_foreign_keys, "core/parser/relations/in_file.cpp",
     "a create_table uses the tables its references name",
     {"sql"}, {}, ""},
    {LanguageRule::component_scripts, "core/parser/svelte.cpp",
     "the scripts are parsed again with their own grammar",
     {"svelte", "vue"}, {"javascript", "typescript", "tsx"}, "they are the scripts' own languages"},
    {LanguageRule::vue_script_lang, "core/parser/svelte.cpp",
     "a script's lang attribute chooses its grammar",
     {"vue"}, {"javascript", "typescript", "tsx", "svelte"},
     "Svelte's scripts are read as javascript whatever their lang; the others hold no scripts"},
    {LanguageRule::dotted_import_folders, "core/analysis/cross_file_imports.cpp",
     "a dotted module name is also tried as folders",
     {"python", "java"}, {"kotlin", "scala"}, "the cross-file analysis reads no imports of theirs"},
    {LanguageRule::long_method_name, "core/analysis/code_smells.cpp",
     "the length smell is named long_method, not long_function",
     {"python"}, {}, ""},
    {LanguageRule::callback_nesting, "core/analysis/code_smells.cpp",
     "nested callbacks are a smell, for these two languages only",
     {"javascript", "typescript"}, {"tsx", "svelte", "vue"},
     "their smell table is the generic one, which has no callback entry"},
    {LanguageRule::java_data_classes, "core/analysis/code_smells.cpp",
     "a class of fields and no behaviour is a smell, for java only",
     {"java"}, {"kotlin", "scala"}, "the field and method patterns it counts are Java's"},
    {LanguageRule::python_runtime_callers, "core/analysis/dead_code_rules.cpp",
     "dunder methods, properties, fixtures and the test runner's names in test files are called by the runtime",
     {"python"}, {}, ""},
    {LanguageRule::go_test_runner, "core/analysis/dead_code_rules.cpp",
     "Test, Benchmark, Example and Fuzz functions of _test.go files are called by the test runner",
     {"go"}, {}, ""},
    {LanguageRule::rust_test_attributes, "core/analysis/dead_code_rules.cpp",
     "a function under a test attribute is called by the test runner",
     {"rust"}, {}, ""},
    {LanguageRule::decorators_register, "core/analysis/dead_code_rules.cpp",
     "a definition under a decorator or annotation other than a plain wrapper is registered with what calls it",
     {"python", "javascript", "typescript", "tsx", "svelte", "vue", "java", "kotlin", "scala"}, {}, ""},
    {LanguageRule::framework_folders, "core/analysis/dead_code_rules.cpp",
     "the definitions of the folders and files Django and Alembic load by their place are theirs to call",
     {"python"}, {}, ""},
    {LanguageRule::go_package_api, "core/analysis/dead_code_sources.cpp",
     "a package's exported names are its module's API, and a method an interface declares is called through it",
     {"go"}, {}, ""},
    {LanguageRule::ruby_command_classes, "core/analysis/dead_code_sources.cpp",
     "the public methods of a Thor command or a Rails controller are called by name",
     {"ruby"}, {}, ""},
    {LanguageRule::reopened_classes, "core/analysis/dead_code.cpp",
     "a class declared in several files is one class, used when any declaration is",
     {"ruby"}, {}, ""},
};
// clang-format on

static_assert(std::size(kLanguageRules) == std::to_underlying(LanguageRule::count));
// Makes plain indexing in applies_to correct. If the rows of c_family_text (5) and
// python_modifiers (6) changed places, the row at index 5 would say 6, its address would differ
// from that of element 6, and the build would stop. The lambda takes the row by reference because
// a copy would have an address of its own. The count check before it catches a missing or extra
// row.
static_assert(std::ranges::all_of(kLanguageRules, [](const LanguageRuleRow& row) {
  return &row == &kLanguageRules[std::to_underlying(row.rule)];
}));

// Whether `rule` is for `language` (a stored name, exact).
[[gnu::always_inline]] constexpr bool applies_to(LanguageRule rule, std::string_view language) {
  // Goes straight to the row without a search, relying on the assertions above; `rule` must be a
  // real rule, since `count` is one past the last row. `without` is not consulted: for
  // base_is_super both "vb_net", which is left out, and "python", which is not mentioned, give
  // false. So does the alias "c#", because only stored names are compared.
  return kLanguageRules[std::to_underlying(rule)].languages.contains(language);
}

}  // namespace larkspindle::model
