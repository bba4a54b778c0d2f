// The entity walk, names, modifiers, decorators and kind builders on real grammars' trees.
#include "core/parser/extraction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/date_time.hpp"
#include "core/parser/extract/modifiers.hpp"
#include "core/parser/extract/names.hpp"
#include "core/parser/extract/node.hpp"
#include "core/parser/extract/walk.hpp"
#include "core/parser/parser_cache.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

struct Snippet {
  std::string source;
  TsTreePtr tree;

  TSNode root() const { return ts_tree_root_node(tree.get()); }

  // The first named node of `type` in pre-order.
  TSNode first(std::string_view type) const {
    std::optional<TSNode> found;
    find(root(), type, found);
    EXPECT_TRUE(found) << "no " << type << " in " << source;
    return found.value_or(root());
  }

 private:
  static void find(TSNode node, std::string_view type, std::optional<TSNode>& found) {
    if (found) return;
    if (node_type(node) == type && ts_node_is_named(node)) {
      found = node;
      return;
    }
    for_each_child(node, [&](TSNode child) {
      find(child, type, found);
      return !found;
    });
  }
};

Snippet parse(std::string_view language, std::string source) {
  static ParserCache cache(50);
  auto parser = cache.get_parser(language);
  EXPECT_TRUE(parser) << language;
  TsTreePtr tree(
      ts_parser_parse_string(parser->get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size())));
  return {std::move(source), std::move(tree)};
}

std::vector<model::Entity> walk(std::string_view language, std::string source, std::string_view path = "src/x") {
  const Snippet s = parse(language, std::move(source));
  const auto found =
      extract_tree(*s.tree, s.source, language, path, get_language_config(language), model::DateTime::now());
  EXPECT_TRUE(found);
  return found ? found->entities : std::vector<model::Entity>{};
}

// "type name" of each entity, in order.
std::vector<std::string> summary(const std::vector<model::Entity>& entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(std::string(e.type_name()) + " " + e.name());
  return out;
}

using Texts = std::vector<std::string>;

std::optional<std::string> name_of(std::string_view language, std::string source, std::string_view type) {
  const Snippet s = parse(language, std::move(source));
  return extract_node_name(s.first(type), s.source, language);
}

TEST(NodeTextTest, BodiesAreCappedAtACharacterBoundary) {
  const auto body_of = [](const std::string& inside) {
    const Snippet s = parse("python", "x = \"" + inside + "\"\n");
    return extract_body_text(s.first("string"), s.source);
  };
  const std::string whole = body_of(std::string(1'048'574, 'a'));  // with its quotes, exactly the cap
  EXPECT_EQ(whole.size(), 1'048'576U);
  EXPECT_FALSE(whole.ends_with("(truncated)"));
  EXPECT_EQ(body_of(std::string(1'048'575, 'a')), "\"" + std::string(1'048'575, 'a') + "\n... (truncated)");
  // A three-byte character across the cap is left out whole.
  EXPECT_EQ(body_of(std::string(1'048'573, 'a') + "\u20AC"), "\"" + std::string(1'048'573, 'a') + "\n... (truncated)");
}

TEST(NodeTextTest, ARangeOutsideTheSourceIsEmptyWithAWarning) {
  const Snippet s = parse("python", "value = 1\n");
  testing::LogCapture log;
  EXPECT_EQ(node_text(s.first("integer"), "value"), "");
  EXPECT_TRUE(log.contains("Invalid byte range from tree-sitter: 8..9 for content length 5"));
}

TEST(NodeNameTest, HtmlTagsAreNamedByTagAndId) {
  const std::string page = "<form><input type=text id=\"q\"><p ID=''>x</p><div class=a id='main'></div></form>";
  EXPECT_EQ(name_of("html", page, "start_tag"), "form");
  std::vector<std::string> names;
  for (const auto& e : walk("html", page)) names.push_back(e.name());
  EXPECT_EQ(names, (Texts{"form", "input#q", "p", "div#main"}));
}

TEST(NodeNameTest, DeclaratorsNameCppFunctionsNotTheirReturnTypes) {
  const auto entities = walk("cpp",
                             "struct M {\n  const int& at(int i) const { return v[i]; }\n"
                             "  M operator*(const M& o) const { return o; }\n  ~M() {}\n};\n"
                             "static char *dup(const char *s) { return 0; }\n");
  EXPECT_EQ(summary(entities), (Texts{"struct M", "function at", "function operator*", "function M", "function dup"}));
}

TEST(NodeNameTest, LambdasAreNotNamedAfterTheirParameter) {
  EXPECT_EQ(summary(walk("javascript", "items.map(c => c.id);\nconst f = function named() {};\n")),
            (Texts{"function named"}));
  EXPECT_EQ(summary(walk("java", "class A { void m() { run(key -> key); } }")), (Texts{"class A", "function m"}));
}

TEST(NodeNameTest, LanguageRoutines) {
  const Snippet vb =
      parse("vb_net", "Class C\n  Public Function GetValue() As Integer\n    Return 1\n  End Function\nEnd Class\n");
  EXPECT_EQ(extract_vb_net_name(vb.first("method_declaration"), vb.source), "getvalue()");
  const Snippet sub = parse("vb_net", "Public Sub\n");
  EXPECT_EQ(extract_vb_net_name(sub.root(), sub.source), std::nullopt);
  EXPECT_EQ(name_of("sql", "CREATE TABLE shop.orders (id INT);", "create_table"), "orders");
  EXPECT_EQ(name_of("bash", "function deploy { echo; }", "function_definition"), "deploy");
  EXPECT_EQ(name_of("fsharp", "type Shape =\n  | Circle of float\n", "type_definition"), "Shape");
}

struct ModifierCase {
  std::string_view language;
  std::string source;
  std::string_view node_type;
  std::optional<Texts> other;
  std::optional<Texts> access;
};

void PrintTo(const ModifierCase& c, std::ostream* os) { *os << c.language; }

class ModifierTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(ModifierTest, FoundOnTheFirstLine) {
  const auto& c = GetParam();
  const Snippet s = parse(c.language, c.source);
  const Modifiers found = extract_modifiers(s.first(c.node_type), s.source, c.language);
  EXPECT_EQ(found.other, c.other);
  EXPECT_EQ(found.access, c.access);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ModifierTest,
    ::testing::Values(
        ModifierCase{"rust", "pub(super) async fn f() {}", "function_item", Texts{"async"}, Texts{"pub", "pub(super)"}},
        ModifierCase{"java", "class A {\n  @Override\n  public static void m() {}\n}", "method_declaration",
                     std::nullopt, std::nullopt},
        ModifierCase{"python", "def f():\n    return \"@property\"\n", "function_definition", Texts{"property"},
                     std::nullopt},
        ModifierCase{"python", "async def f():\n    pass\n", "function_definition", Texts{"async"}, std::nullopt},
        ModifierCase{"c_sharp", "class A { protected internal void M() {} }", "method_declaration", std::nullopt,
                     Texts{"protected", "internal", "protected internal"}},
        ModifierCase{"swift", "fileprivate func f() {}", "function_declaration", std::nullopt,
                     Texts{"private", "fileprivate"}},
        ModifierCase{"c", "static int f(void) { return 0; }", "function_definition", std::nullopt, std::nullopt}));

TEST(LineHasModifierTest, TokensAndSubstrings) {
  EXPECT_TRUE(line_has_modifier("x final, y", "final"));
  EXPECT_FALSE(line_has_modifier("public: int x", "public"));
  EXPECT_TRUE(line_has_modifier("pub(crate) fn", "pub(crate)"));
  EXPECT_TRUE(line_has_modifier("vec<static>", "static"));
}

TEST(DecoratorTest, CollectedTopmostFirstUntilAnythingElse) {
  const Snippet s =
      parse("python", "@cache\n# note\n@app.route('/x', methods=['GET'])\n@login_required\ndef view():\n    pass\n");
  EXPECT_EQ(collect_preceding_decorators(s.first("function_definition"), s.source),
            (Texts{"app.route", "login_required"}));
  const Snippet r = parse("rust", "#[inline]\n#[derive(Debug)]\nfn f() {}\n");
  EXPECT_EQ(collect_preceding_decorators(r.first("function_item"), r.source), (Texts{"inline", "derive"}));
}

TEST(DecoratorTest, DecoratorEntitiesComeFromTheWalk) {
  const auto entities = walk("python", "@login_required\ndef view():\n    pass\n");
  EXPECT_EQ(summary(entities), (Texts{"module x", "decorator login_required", "function view"}));
  EXPECT_EQ(std::get<model::Function>(entities[2]).decorators, (Texts{"login_required"}));
}

TEST(ConstantTest, CDeclarationsStandForThemselvesOrTheirDeclarators) {
  const auto entities = walk("c",
                             "const int A = 1, B = 2;\nint MAX = 3;\nint count = 0;\nconst int total = 0;\n"
                             "void f(void) { const int LOCAL = 1; }\n");
  EXPECT_EQ(summary(entities), (Texts{"constant A", "constant B", "constant MAX", "constant total", "function f"}));
  EXPECT_EQ(std::get<model::Constant>(entities[0]).value, "1");
  EXPECT_EQ(std::get<model::Constant>(entities[1]).value, "2");
  EXPECT_EQ(std::get<model::Constant>(entities[2]).constant_type, "int");
  const Snippet s = parse("c", "int a = 1, b = 2;");
  EXPECT_EQ(count_init_declarators(s.first("declaration")), 2U);
}

TEST(ConstantTest, ScopeAndSpelling) {
  EXPECT_EQ(summary(walk("java",
                         "class A {\n static final int MAX = 5;\n private int count = 0;\n"
                         " private final int kept = 0;\n}")),
            (Texts{"class A", "constant MAX", "constant kept"}));
  EXPECT_EQ(summary(walk("python", "MAX_SIZE = 10\ndef f():\n    MAX_SIZE = 1\nclass C:\n    MAX_SIZE = 2\n",
                         "pkg/tools.py")),
            (Texts{"module tools", "constant MAX_SIZE", "function f", "class C"}));
  const auto scala = walk("scala", "object Config {\n  val limit = 10\n}\n");
  ASSERT_EQ(summary(scala), (Texts{"class Config", "constant limit"}));
  EXPECT_EQ(std::get<model::Constant>(scala[1]).value, "10");
}

TEST(BuilderTest, KindFields) {
  const auto rust = walk("rust", "enum E {}\nstruct S;\ntype T = u8;\nfn f() -> Option<u8> { None }\n");
  ASSERT_EQ(summary(rust), (Texts{"enum E", "struct S", "type_alias T", "function f"}));
  EXPECT_EQ(std::get<model::Enum>(rust[0]).variants, model::Json::array());
  EXPECT_EQ(std::get<model::Struct>(rust[1]).fields, std::nullopt);
  EXPECT_EQ(std::get<model::TypeAlias>(rust[2]).aliased_type, "u8");
  EXPECT_EQ(std::get<model::Function>(rust[3]).return_type, "Option<u8>");

  const auto go = walk("go", "package p\nfunc Div(a, b int) (int, error) { return 0, nil }\n");
  ASSERT_EQ(summary(go), (Texts{"function Div"}));
  EXPECT_EQ(std::get<model::Function>(go[0]).return_type, "(int, error)");
  EXPECT_EQ(std::get<model::Function>(go[0]).parameters, "(a, b int)");

  const auto c = walk("c", "struct P { int x; int y; };\n");
  EXPECT_EQ(std::get<model::Struct>(c[0]).fields, std::nullopt);  // the fields sit in a field_declaration_list

  const auto java = walk("java", "class B extends A implements I, J { void m() {} }");
  const auto& record = std::get<model::Class>(java[0]);
  EXPECT_EQ(record.extends, "extends A");
  EXPECT_EQ(record.implements, "implements I, J");
  EXPECT_EQ(record.methods, std::nullopt);  // inside the class body
}

TEST(BuilderTest, ModulesAndComponentsFallBackToTheFileStem) {
  const auto py = walk("python", "import os\nfrom a import b\n", "pkg/tools.py");
  const auto& module = std::get<model::Module>(py.at(0));
  EXPECT_EQ(module.name, "tools");
  EXPECT_EQ(module.imports, (Texts{"import os", "from a import b"}));
  EXPECT_EQ(summary(walk("python", "x = 1\n", ".env")), (Texts{"module .env"}));
  EXPECT_EQ(summary(walk("tsx", "const v = <div><span /></div>;\n", "ui/Card.tsx")),
            (Texts{"component Card", "component span"}));
}

TEST(WalkTest, LanguageChoicesOfTheClassStep) {
  EXPECT_EQ(summary(walk("sql", "CREATE TABLE t (id INT);\nCREATE INDEX t_idx ON t (id);\n")),
            (Texts{"table t", "index t_idx"}));
  EXPECT_EQ(summary(walk("kotlin", "interface Shape { fun area(): Double }\nclass Box\n")),
            (Texts{"interface Shape", "function area", "class Box"}));
}

TEST(WalkTest, KeywordsAndTypeReferencesAreNoEntities) {
  EXPECT_EQ(summary(walk("ruby", "module Banking\nend\n", "lib/account.rb")), (Texts{"module Banking"}));
  EXPECT_EQ(summary(walk("c", "struct stats { int n; };\nstruct stats *global_stats(struct stats *s) { return s; }\n")),
            (Texts{"struct stats", "function global_stats"}));
}

TEST(WalkTest, FunctionsAndParentClasses) {
  const auto py = walk("python", "class A:\n    def m(self):\n        def inner():\n            pass\n");
  ASSERT_EQ(summary(py), (Texts{"module x", "class A", "function m", "function inner"}));
  EXPECT_EQ(std::get<model::Function>(py[2]).parent_class, std::nullopt);  // its parent is the class's block
  EXPECT_EQ(std::get<model::Function>(py[2]).parameters, "(self)");
  const auto& location = py[3].location();
  EXPECT_EQ(location.start_line, 3U);
  EXPECT_EQ(location.start_column, 8U);
  EXPECT_EQ(location.end_line, 4U);
}

TEST(WalkTest, NodesBelowTheDepthLimitAreLeftOut) {
  const auto nested = [](int depth) {
    std::string source;
    for (int i = 0; i < depth; ++i) source += "f(";
    source += "function deep() {}";
    for (int i = 0; i < depth; ++i) source += ")";
    return source + ";\n";
  };
  // Each call adds two levels (call_expression, arguments) below program and expression_statement.
  EXPECT_EQ(summary(walk("javascript", nested(62))), (Texts{"function deep"}));
  EXPECT_TRUE(walk("javascript", nested(64)).empty());
}

TEST(WalkTest, OneTimePerWalkAndFreshIds) {
  const std::string source = "fn a() {}\nfn b() {}\n";
  const auto first = walk("rust", source);
  const auto second = walk("rust", source);
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].created_at(), first[1].created_at());
  EXPECT_EQ(first[0].created_at(), first[0].updated_at());
  EXPECT_NE(first[0].id(), second[0].id());
  EXPECT_EQ(first[0].id().version(), boost::uuids::uuid::version_random_number_based);
}

}  // namespace
}  // namespace larkspindle::parser
