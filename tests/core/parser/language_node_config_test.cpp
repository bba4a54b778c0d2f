// The per-language node configuration: lookups, precedence-relevant overlaps, and the check of
// every configured name against the compiled grammar it is meant for.
#include "core/parser/language_node_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/model/language_registry.hpp"
#include "core/model/language_tables.hpp"
#include "core/parser/language_loader.hpp"

namespace larkspindle::parser {
namespace {

// Pins the vocabulary of node type names that each configured language gives to a parser. The
// tests look a language up by name, flatten its configuration into a row of list pointers with
// all_lists, and loop over those lists, so a list left out there escapes both the emptiness check
// and the grammar check. The grammar check asks each compiled grammar for every listed name and
// compares the names it lacks with the table in known_absent. Other tests cover which languages
// are configured, which node types stand in two lists at once, and how exactly a name must match.
std::vector<const NodeTypes*> all_lists(const LanguageNodeConfig& c) {
  return {&c.function_nodes, &c.class_nodes,      &c.struct_nodes,    &c.enum_nodes,       &c.interface_nodes,
          &c.trait_nodes,    &c.module_nodes,     &c.namespace_nodes, &c.type_alias_nodes, &c.constant_nodes,
          &c.macro_nodes,    &c.import_nodes,     &c.call_nodes,      &c.comment_nodes,    &c.component_nodes,
          &c.property_nodes, &c.constructor_nodes};
}

// The count alone would let one language replace another unnoticed, so the loop also asks that
// each name leads to at least one filled list, which a misspelled name would not.
TEST(LanguageNodeConfigTest, TheFixedNumberOfLanguagesAreConfiguredAndNoOthers) {
  ASSERT_EQ(configured_languages().size(), model::kConfiguredLanguageCount);
  for (const auto language : configured_languages()) {
    const auto lists = all_lists(get_language_config(language));
    EXPECT_TRUE(std::ranges::any_of(lists, [](const NodeTypes* l) { return !l->empty(); })) << language;
    // The lookup and a fresh build must agree by value; the lookup returns a reference whose
    // address other checks here compare.
    EXPECT_EQ(get_language_config(language), build_language_config(language));
  }
  // A default-constructed configuration has no names in its lists and is what an unknown language
  // must compare equal to.
  const LanguageNodeConfig empty;
  // Keys are exact language names: other capitals ("Python"), an extension ("jsx") and languages
  // read without a grammar ("json") all count as unknown, as does the empty name.
  for (const std::string_view other : {"Python", "JavaScript", "jsx", "markdown", "json", "gomod", "gosum", ""}) {
    EXPECT_EQ(build_language_config(other), empty) << other;
    // Addresses are compared here, not contents, so unknown names may not each get an entry of
    // their own.
    EXPECT_EQ(&get_language_config(other), &get_language_config("markdown")) << "one shared empty configuration";
  }
}

// The languages read without a grammar have no vocabulary; every parsed one has, and every
// vocabulary belongs to a language (objective_c to objc, as the grammar lookup spells it too).
TEST(LanguageNodeConfigTest, EveryRegistryLanguageHasAVocabularyUnlessListedAsHavingNone) {
  // A language added to the registry without a grammar must be added here too, or both checks in
  // the loop fail for it.
  const std::set<std::string_view> without = {"gomod", "gosum", "make",  "json",     "yaml",       "toml",      "xml",
                                              "css",   "scss",  "cmake", "markdown", "dockerfile", "gitignore", "ini"};
  // A working copy: each registry row strikes out its own name, so what remains at the end is
  // configured but has no row in the registry.
  std::set<std::string_view> configured(configured_languages().begin(), configured_languages().end());
  for (const auto& row : model::language_registry()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(configured.contains(row.name), !without.contains(row.name));
    // The registry's kind and the configuration must tell the same story: a parsed language
    // without lists, or lists for a language that is not parsed, fails one of these two checks.
    EXPECT_EQ(row.kind == model::LanguageKind::parsed, !without.contains(row.name));
    configured.erase(row.name);
  }
  // Only the second spelling of Objective-C may be left over; the alias check below ties it back
  // to the objc row.
  EXPECT_EQ(configured, std::set<std::string_view>{"objective_c"});
  const auto& objc_aliases = model::find_language("objc")->aliases;
  EXPECT_NE(std::ranges::find(objc_aliases, "objective_c"), objc_aliases.end());
}

TEST(LanguageNodeConfigTest, ObjectiveCSharesTheObjcLists) {
  EXPECT_EQ(build_language_config("objective_c"), build_language_config("objc"));
  EXPECT_EQ(get_language_config("objective_c"), get_language_config("objc"));
  // Equal contents but separate objects: each of the two names has its own entry, so comparing
  // configurations by address would tell them apart.
  EXPECT_NE(&get_language_config("objective_c"), &get_language_config("objc"));
}

// One node type may stand in two lists, and then the order in which a caller asks the lists
// decides what the node becomes. Rust's trait_item, for instance, matches as an interface and as a
// trait. Dropping either entry would change that outcome without any lookup failing, so both sides
// are pinned.
TEST(LanguageNodeConfigTest, OverlapsThatPrecedenceDecidesArePresent) {
  const auto& rust = get_language_config("rust");
  EXPECT_TRUE(matches_node_type("trait_item", rust.interface_nodes));
  EXPECT_TRUE(matches_node_type("trait_item", rust.trait_nodes));
  const auto& php = get_language_config("php");
  EXPECT_TRUE(matches_node_type("enum_declaration", php.class_nodes));
  EXPECT_TRUE(matches_node_type("enum_declaration", php.enum_nodes));
  const auto& cs = get_language_config("c_sharp");
  EXPECT_TRUE(matches_node_type("using_directive", cs.type_alias_nodes));
  EXPECT_TRUE(matches_node_type("using_directive", cs.import_nodes));
  const auto& html = get_language_config("html");
  // The two html checks name different nodes, so they pin where each is listed and not an overlap.
  EXPECT_TRUE(matches_node_type("element", html.component_nodes));
  EXPECT_TRUE(matches_node_type("script_element", html.function_nodes));
  const auto& graphql = get_language_config("graphql");
  EXPECT_TRUE(matches_node_type("InterfaceTypeDefinition", graphql.class_nodes));
  EXPECT_TRUE(matches_node_type("InterfaceTypeDefinition", graphql.interface_nodes));
  EXPECT_TRUE(matches_node_type("FieldDefinition", graphql.function_nodes));
  EXPECT_TRUE(matches_node_type("FieldDefinition", graphql.constant_nodes));
}

// Names are compared whole and with their case: "class_def" is a prefix of a listed name and still
// does not match, and an empty list matches nothing.
TEST(LanguageNodeConfigTest, MatchingIsExact) {
  const NodeTypes types = {"function_definition", "class_definition"};
  EXPECT_TRUE(matches_node_type("class_definition", types));
  EXPECT_FALSE(matches_node_type("Class_definition", types));
  EXPECT_FALSE(matches_node_type("class_def", types));
  EXPECT_FALSE(matches_node_type("function_definition", {}));
}

// Names for constructs the bundled grammar does not have (or represents only by a node that would
// mean something else here); they never match. Every other name must be a grammar node type.
const std::map<std::string_view, std::set<std::string_view>>& known_absent() {
  // Built on the first call and shared afterwards. An empty set still matters: it says that every
  // name of that language must be found, whereas a configured language with no entry at all fails
  // the test that reads this table.
  static const std::map<std::string_view, std::set<std::string_view>> absent = {
      {"bash", {"source_command"}},
      {"c", {"function_declaration", "preproc_import"}},
      {"c_sharp", {"constant_declaration"}},
      {"cpp",
       {"function_declaration", "class_template_declaration", "module_declaration", "import_declaration",
        "member_declaration", "constructor_declaration"}},
      {"cuda", {"function_declaration", "kernel_definition", "device_function", "host_function"}},
      {"dart",
       {"method_invocation", "function_expression_invocation", "widget_constructor", "field_declaration",
        "property_assignment"}},
      {"fsharp", {"function_or_value_defn_list", "value_definition", "property_definition"}},
      {"go", {"interface_declaration"}},
      {"graphql", {"input_field_definition", "import_statement", "include_statement"}},
      {"html", {}},
      {"java", {}},
      {"javascript",
       {"enum_declaration", "interface_declaration", "module", "type_alias_declaration", "require_call",
        "constructor"}},
      {"kotlin", {"enum_class", "interface_declaration", "constant_declaration", "field_declaration"}},
      {"objc",
       {"ns_enum_declaration", "protocol_interface", "category_interface", "category_implementation",
        "extension_interface"}},
      {"php", {}},
      {"python", {"enum_definition"}},
      {"ruby", {"proc", "constant_assignment"}},
      {"rust", {}},
      {"scala", {"macro_definition", "case_definition", "lazy_val", "macro_expression", "generic_call"}},
      {"solidity", {}},
      {"sql", {"create_enum", "enum_label", "schema_name", "create_domain", "declare_statement"}},
      {"svelte",
       {"function_declaration", "function_expression", "arrow_function", "class_declaration", "const_declaration",
        "import_statement", "call_expression", "component", "slot", "fragment", "directive"}},
      {"swift",
       {"actor_declaration", "struct_declaration", "enum_declaration", "constant_declaration", "field_declaration"}},
      {"tsx", {"constructor"}},
      {"typescript", {"constructor"}},
      {"vb_net", {}},
      {"vue",
       {"function_declaration", "function_expression", "arrow_function", "method_definition", "class_declaration",
        "class_expression", "enum_declaration", "interface_declaration", "type_alias_declaration", "const_declaration",
        "lexical_declaration", "import_statement", "call_expression", "template_string", "property_definition",
        "constructor"}},
  };
  return absent;
}

TEST(LanguageNodeConfigTest, EveryNameIsANodeTypeOfTheGrammarUnlessKnownAbsent) {
  for (const auto language : configured_languages()) {
    SCOPED_TRACE(std::string(language));
    const auto grammar = language_loader::get_language(language);
    // Only GraphQL may lack its grammar, and only in a build configured without it; any other
    // language that fails to load stops the test at the next line.
    if (!grammar && language == "graphql" && !LARKSPINDLE_HAVE_GRAPHQL) continue;
    ASSERT_TRUE(grammar);
    // The table has no row for objective_c, which shares the lists of objc and so also its absent
    // names.
    const auto entry = known_absent().find(language == "objective_c" ? "objc" : language);
    ASSERT_NE(entry, known_absent().end());
    // A set, because a name standing in two lists, such as php's enum_declaration, would otherwise
    // be reported twice.
    std::set<std::string_view> missing;
    // The last argument of the symbol lookup asks for named nodes only, so a word the grammar
    // knows merely as a keyword token counts as missing. The lookup returns 0 for a name it does
    // not find.
    for (const NodeTypes* list : all_lists(get_language_config(language)))
      for (const auto name : *list)
        if (ts_language_symbol_for_name(*grammar, name.data(), static_cast<std::uint32_t>(name.size()), true) == 0)
          missing.insert(name);
    // Equality works in both directions: a mistyped name turns up as an extra, and a name that an
    // updated grammar has gained must be struck from known_absent.
    EXPECT_EQ(missing, entry->second);
  }
}

}  // namespace
}  // namespace larkspindle::parser
