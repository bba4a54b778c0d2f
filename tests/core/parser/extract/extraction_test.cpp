// The entity walk, names, modifiers, decorators and kind builders on real grammars' trees.
#include "core/parser/extraction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/date_time.hpp"
#include "core/parser/extract/modifiers.hpp"
#include "core/parser/extract/names.hpp"
#include "core/parser/extract/node.hpp"
#include "core/parser/extract/walk.hpp"
#include "core/parser/parser_cache.hpp"
#include "list_fields.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

// Parses short sources with the real grammars and checks what the extraction steps make of the
// trees. A Snippet keeps a source with its tree, because nodes hold byte offsets into the one and
// point into the other; it must outlive any node taken from it. Tests of a single step pick a node
// with first() and call the step directly, while most others run the whole walk and compare its
// "type name" lines in order. Expected lists contain "module x" where the language gives a file
// module, named after the default path src/x.
struct Snippet {
  std::string source;
  TsTreePtr tree;

  TSNode root() const { return ts_tree_root_node(tree.get()); }

  // The first named node of `type` in pre-order.
  TSNode first(std::string_view type) const {
    // A missing node is reported as a non-fatal failure and the root is returned instead, so the
    // calling test goes on with a usable node and shows its own mismatch too.
    std::optional<TSNode> found;
    find(root(), type, found);
    EXPECT_TRUE(found) << "no " << type << " in " << source;
    return found.value_or(root());
  }

 private:
  // The node is tested before its children, which makes the result the outermost and earliest
  // match. Once found is set, the remaining calls return at once.
  static void find(TSNode node, std::string_view type, std::optional<TSNode>& found) {
    if (found) return;
    // Keyword tokens can share their type string with a real node, as `class` or `module` do in
    // some grammars; they are unnamed, so this check passes over them.
    if (node_type(node) == type && ts_node_is_named(node)) {
      found = node;
      return;
    }
    // Returning false ends the loop over the children as soon as a match is known.
    for_each_child(node, [&](TSNode child) {
      find(child, type, found);
      return !found;
    });
  }
};

// One cache serves all snippets, so a grammar's parser can be reused between tests. A language
// without a parser fails the expectation here, and its name is printed.
Snippet parse(std::string_view language, std::string source) {
  static ParserCache cache(50);
  auto parser = cache.get_parser(language);
  EXPECT_TRUE(parser) << language;
  // The null argument means there is no old tree to reuse: this is a full parse. Tree-sitter takes
  // the length as 32 bits and does not keep the text.
  TsTreePtr tree(
      ts_parser_parse_string(parser->get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size())));
  // Moving the source after the parse is fine, since the tree refers to it by offsets and not by
  // address.
  return {std::move(source), std::move(tree)};
}

// Runs the complete extraction on one source. The path matters for entities that take their name
// from the file, and the time is read once here and handed to the whole walk.
std::vector<model::Entity> walk(std::string_view language, std::string source, std::string_view path = "src/x") {
  const Snippet s = parse(language, std::move(source));
  return extract_entities(*s.tree, s.source, language, path, get_language_config(language), model::DateTime::now());
}

// "type name" of each entity, in order.
std::vector<std::string> summary(const std::vector<model::Entity>& entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(std::string(e.type_name()) + " " + e.name());
  return out;
}

using Texts = std::vector<std::string>;

// Asks for the name of a single node, without the walk's choice of which nodes become entities.
std::optional<std::string> name_of(std::string_view language, std::string source, std::string_view type) {
  const Snippet s = parse(language, std::move(source));
  return extract_node_name(s.first(type), s.source, language);
}

TEST(NodeTextTest, BodiesAreCappedAtACharacterBoundary) {
  // The string node includes its two quotes, so n letters make a body of n + 2 bytes.
  const auto body_of = [](const std::string& inside) {
    const Snippet s = parse("python", "x = \"" + inside + "\"\n");
    return extract_body_text(s.first("string"), s.source);
  };
  // 1,048,574 letters and two quotes are 1,048,576 bytes, the cap itself, and stay whole. One
  // letter more drops the closing quote and adds the suffix. Unlike truncate_string, the suffix
  // comes on top of the cap, so a cut body is longer than 1,048,576 bytes.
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
  // The tree was built from ten bytes, where the integer stands at 8..9, but the text passed in
  // has five. Mixing a node with another source must give an empty text and a warning, not a read
  // past the end.
  EXPECT_EQ(node_text(s.first("integer"), "value"), "");
  EXPECT_TRUE(log.contains("Invalid byte range from tree-sitter: 8..9 for content length 5"));
}

TEST(NodeNameTest, HtmlTagsAreNamedByTagAndId) {
  // The id is written with double quotes, with single quotes after another attribute, and empty.
  // An empty id adds no "#", so that paragraph is plain "p".
  const std::string page = "<form><input type=text id=\"q\"><p ID=''>x</p><div class=a id='main'></div></form>";
  EXPECT_EQ(name_of("html", page, "start_tag"), "form");
  std::vector<std::string> names;
  for (const auto& e : walk("html", page)) names.push_back(e.name());
  EXPECT_EQ(names, (Texts{"form", "input#q", "p", "div#main"}));
}

TEST(NodeNameTest, DeclaratorsNameCppFunctionsNotTheirReturnTypes) {
  // Each return type offers a wrong name or a wrapper: a reference around at, the type M before
  // operator*, a pointer around dup. The destructor has no return type and keeps its tilde.
  const auto entities = walk("cpp",
                             "struct M {\n  const int& at(int i) const { return v[i]; }\n"
                             "  M operator*(const M& o) const { return o; }\n  ~M() {}\n};\n"
                             "static char *dup(const char *s) { return 0; }\n");
  EXPECT_EQ(summary(entities), (Texts{"struct M", "function at", "function operator*", "function ~M", "function dup"}));
}

// In both languages the parameter is the first identifier inside the lambda, so a search for any
// identifier would report functions named c and key.
TEST(NodeNameTest, LambdasAreNotNamedAfterTheirParameter) {
  EXPECT_EQ(summary(walk("javascript", "items.map(c => c.id);\nfunction named() {}\n")),
            (Texts{"module x", "function named"}));
  EXPECT_EQ(summary(walk("java", "class A { void m() { run(key -> key); } }")), (Texts{"class A", "function m"}));
}

// The entities are the full expected summary in walk order, so an extra entity fails a case just
// as a missing one does.
struct NameCase {
  std::string_view language;
  std::string source;
  Texts entities;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.language << ": " << c.source; }

// Three suites share this fixture. They give no name generator, so gtest numbers their cases, and
// PrintTo supplies the language and source that identify a failing one.
class FunctionNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FunctionNameTest, GivesTheEntities) {
  const auto& c = GetParam();
  EXPECT_EQ(summary(walk(c.language, c.source)), c.entities);
}

// A function literal's result type is no name; a literal without a name is no entity.
INSTANTIATE_TEST_SUITE_P(
    ResultTypes, FunctionNameTest,
    ::testing::Values(
        NameCase{"go", "package p\nvar run = func(cmd *Command, args []string) error { return nil }\n", {}},
        NameCase{"go",
                 "package p\nfunc Register() {\n\tadd(func() string { return \"\" })\n"
                 "\tadd(func() bool { return true })\n}\n",
                 {"function Register"}}));

// An arrow function or function expression held by a variable, a member or a key is named by it.
INSTANTIATE_TEST_SUITE_P(
    VariableValues, FunctionNameTest,
    ::testing::Values(
        NameCase{"typescript",
                 "export const safeParse = (schema, data) => schema.run(data);\n",
                 {"module x", "function safeParse"}},
        NameCase{
            "javascript", "const f = (a) => a;\nvar g = function () {};\n", {"module x", "function f", "function g"}},
        NameCase{"javascript", "const h = function named() {};\n", {"module x", "function h"}},
        NameCase{"tsx", "export const _safeParse = async <T,>(s) => s;\n", {"module x", "function _safeParse"}},
        NameCase{
            "javascript",
            "obj.m = function () {};\nthis.n = () => 1;\nconst o = { p: function () {}, 'q-r': () => 2 };\n"
            "module.exports = function grammar() {};\n",
            {"module x", "function m", "function n", "constant o", "function p", "function q-r", "function grammar"}},
        // Nothing else: no variable, member or key, or no one name (the pattern's q names the array).
        NameCase{"javascript",
                 "run(() => 1);\nconst [q] = [() => 1];\nlist[0] = function () {};\nconst o = { [k]: () => 1 };\n"
                 "x = function () {};\nmodule.exports = function () {};\n",
                 {"module x", "constant q", "constant o"}}));

// Error recovery leaves a C function whose braces an #ifdef unbalanced as a bare declarator; it is
// still a function, as ctags has it, and a keyword is never a name.
INSTANTIATE_TEST_SUITE_P(
    ErrorRecovery, FunctionNameTest,
    ::testing::Values(NameCase{"c",
                               "int f(int a) {\n#ifdef X\n  if (a) {\n#else\n  if (!a) {\n#endif\n    g();\n  }\n"
                               "  return 0;\n}\nint h(void) { return 1; }\n",
                               {"function f", "function h"}},
                      // An `else if` after an #endif is read as a function named if.
                      NameCase{"c",
                               "int f(int e, int u)\n{\n   if (e > 0)\n   {\n      g();\n   }\n#ifdef W\n"
                               "   else if (u > 0)\n   {\n      h();\n   }\n#endif\n   return 0;\n}\n"
                               "int m(void)\n{\n   return 1;\n}\n",
                               {"function f", "function m"}},
                      // A soft keyword stays a name.
                      NameCase{
                          "rust", "impl Default for S {\n    fn default() -> Self { S }\n}\n", {"function default"}},
                      NameCase{"python", "def match(x):\n    pass\n", {"module x", "function match"}}));

TEST(NodeNameTest, RecoveredFunctionsSpanUpToTheNextOne) {
  const auto entities = walk("c",
                             "static int f(int a)\n{\n  for (;;) {\n#ifdef X\n    if (a) {\n#else\n    if (!a) {\n"
                             "#endif\n      g();\n    }\n  }\n}\n\nint k(int b)\n{\n  return b;\n}\n");
  ASSERT_EQ(summary(entities), (Texts{"function f", "function k"}));
  const auto& f = std::get<model::Function>(entities[0]);
  EXPECT_EQ(f.location.start_line, 1U);
  EXPECT_EQ(f.location.end_line, 12U);
  EXPECT_EQ(f.return_type, "int");
  EXPECT_EQ(f.parameters, "(int a)");
  // The recovered text begins at the type, without `static`, although the location still starts on
  // the same line.
  EXPECT_TRUE(f.body.starts_with("int f(int a)"));
  EXPECT_EQ(entities[1].location().start_line, 14U);
}

// Braces an #ifdef leaves open nest the functions after it in the body, which a missing brace
// closes at the end of the file: each is still a function, and the first one ends the enclosing.
TEST(NodeNameTest, FunctionsNestedByAnUnclosedBodyEndTheEnclosingOne) {
  const auto entities = walk("c",
                             "static void dump_term(int x, int flags) {\n  if (flags) {\n    put(0);\n  } else {\n"
                             "#ifdef USE_DECNUM\n    if (lit(x)) {\n      put(1);\n    } else {\n#endif\n"
                             "      put(2);\n    }\n#ifdef USE_DECNUM\n  }\n#endif\n  done();\n}\n\n"
                             "/* to a stream */\nvoid dumpf(int x, FILE *f) {\n  dump_term(x, 0);\n}\n\n"
                             "void dump(int x) { dumpf(x, stdout); }\n");
  ASSERT_EQ(summary(entities), (Texts{"function dump_term", "function dumpf", "function dump"}));
  const std::pair<unsigned, unsigned> lines[] = {{1, 16}, {19, 21}, {23, 23}};
  for (std::size_t i = 0; i < entities.size(); ++i) {
    EXPECT_EQ(entities[i].location().start_line, lines[i].first) << entities[i].name();
    EXPECT_EQ(entities[i].location().end_line, lines[i].second) << entities[i].name();
  }
  // The body must be cut along with the end line; otherwise dump_term would still carry the text
  // of the two functions nested in it.
  EXPECT_TRUE(entities[0].body().ends_with("done();\n}")) << entities[0].body();
  // The end column lies just behind the last character: the closing brace is at column 0, so the
  // end is 1.
  EXPECT_EQ(entities[0].location().end_column, 1U);
}

TEST(NodeNameTest, LanguageRoutines) {
  const Snippet vb =
      parse("vb_net", "Class C\n  Public Function GetValue() As Integer\n    Return 1\n  End Function\nEnd Class\n");
  // The Visual Basic routine gives the name in lower case and with its parentheses, so GetValue
  // becomes "getvalue()".
  EXPECT_EQ(extract_vb_net_name(vb.first("method_declaration"), vb.source), "getvalue()");
  const Snippet sub = parse("vb_net", "Public Sub\n");
  // A routine header without a name gives no name at all. The root is passed because an unfinished
  // header need not parse into a method node.
  EXPECT_EQ(extract_vb_net_name(sub.root(), sub.source), std::nullopt);
  // A schema prefix is left out of the name: shop.orders is "orders".
  EXPECT_EQ(name_of("sql", "CREATE TABLE shop.orders (id INT);", "create_table"), "orders");
  EXPECT_EQ(name_of("bash", "function deploy { echo; }", "function_definition"), "deploy");
  EXPECT_EQ(name_of("fsharp", "type Shape =\n  | Circle of float\n", "type_definition"), "Shape");
}

// The two lists are optional: nullopt means that no modifier of that sort was found, which the
// test tells apart from an empty list.
struct ModifierCase {
  std::string_view language;
  std::string source;
  std::string_view node_type;
  std::optional<Texts> other;
  std::optional<Texts> access;
};

void PrintTo(const ModifierCase& c, std::ostream* os) { *os << c.language; }

class ModifierTest : public ::testing::TestWithParam<ModifierCase> {};

// Only the node of the given type is examined, so the source around it, such as the enclosing
// class, is there just to make the snippet parse.
TEST_P(ModifierTest, FoundOnTheFirstLine) {
  const auto& c = GetParam();
  const Snippet s = parse(c.language, c.source);
  const Modifiers found = extract_modifiers(s.first(c.node_type), s.source, c.language);
  EXPECT_EQ(found.other, c.other);
  EXPECT_EQ(found.access, c.access);
}

// Overlapping modifiers are listed together: `pub(super)` also gives "pub", `protected internal`
// gives both words and the pair, and `fileprivate` gives "private". The Java method's first line
// is its annotation, so `public static` on the next line is not seen.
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

// A comma after the word or angle brackets around it do not hide a modifier, while a colon right
// behind it, as in a C++ access label, does.
TEST(LineHasModifierTest, TokensAndSubstrings) {
  EXPECT_TRUE(line_has_modifier("x final, y", "final"));
  EXPECT_FALSE(line_has_modifier("public: int x", "public"));
  EXPECT_TRUE(line_has_modifier("pub(crate) fn", "pub(crate)"));
  EXPECT_TRUE(line_has_modifier("vec<static>", "static"));
}

TEST(DecoratorTest, CollectedTopmostFirstUntilAnythingElse) {
  const Snippet s =
      parse("python", "@cache\n# note\n@app.route('/x', methods=['GET'])\n@login_required\ndef view():\n    pass\n");
  // Collection runs upwards from the function and stops at the comment line, so `cache` above it
  // is lost. The result is then in source order, and the names come without their arguments.
  EXPECT_EQ(collect_preceding_decorators(s.first("function_definition"), s.source),
            (Texts{"app.route", "login_required"}));
  // A comment on the decorator's own line does not end the run, unlike one that stands on a line
  // between two decorators.
  const Snippet commented = parse("python", "@property  # type: ignore[override]\ndef name(self):\n    pass\n");
  EXPECT_EQ(collect_preceding_decorators(commented.first("function_definition"), commented.source),
            (Texts{"property"}));
  const Snippet r = parse("rust", "#[inline]\n#[derive(Debug)]\nfn f() {}\n");
  // Rust attributes follow the same rule: `derive(Debug)` is listed as "derive".
  EXPECT_EQ(collect_preceding_decorators(r.first("function_item"), r.source), (Texts{"inline", "derive"}));
}

TEST(DecoratorTest, DecoratorEntitiesComeFromTheWalk) {
  const auto entities = walk("python", "@login_required\ndef view():\n    pass\n");
  EXPECT_EQ(summary(entities), (Texts{"module x", "decorator login_required", "function view"}));
  // A decorator shows up twice: as an entity of its own ahead of the function, and by name in the
  // function's list. That extra entity is why the function is at index 2.
  EXPECT_EQ(std::get<model::Function>(entities[2]).decorators, (Texts{"login_required"}));
}

TEST(ConstantTest, CDeclarationsStandForThemselvesOrTheirDeclarators) {
  // One declaration with two declarators must give two constants, each with its own value. MAX
  // counts by its capitals without const, total by const without capitals; count has neither, and
  // LOCAL is inside a function.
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

TEST(ConstantTest, OnlyTheDeclarationsOwnQualifiersCount) {
  // The const in these prototypes belongs to the parameters, so the declarations are no constants.
  // limit is the control case, where const qualifies the declaration itself.
  EXPECT_EQ(summary(walk("c",
                         "jv jv_parse_sized(const char* string, int length);\nint jv_equal(const jv a, const jv b);\n"
                         "static const int limit = 4;\n")),
            (Texts{"constant limit"}));
  // A parameter's default value looks like an initializer but must not turn the function's
  // declaration into a constant.
  EXPECT_EQ(summary(walk("cpp", "void set(const std::string& s = \"x\");\n")), Texts{});
}

TEST(ConstantTest, ScopeAndSpelling) {
  // In Java, final is enough: kept is lower case and not static, yet it counts, while count, which
  // is not final, does not.
  EXPECT_EQ(summary(walk("java",
                         "class A {\n static final int MAX = 5;\n private int count = 0;\n"
                         " private final int kept = 0;\n}")),
            (Texts{"class A", "constant MAX", "constant kept"}));
  // In Python the spelling decides, and just at module level: the same name inside a function or a
  // class body gives nothing.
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
  // An enum with an empty body has an empty list, whereas a struct without a body has no list.
  // Code reading these fields must tell the two apart.
  EXPECT_EQ(std::get<model::Enum>(rust[0]).variants, model::Json::array());
  EXPECT_EQ(std::get<model::Struct>(rust[1]).fields, std::nullopt);
  EXPECT_EQ(std::get<model::TypeAlias>(rust[2]).aliased_type, "u8");
  EXPECT_EQ(std::get<model::Function>(rust[3]).return_type, "Option<u8>");

  const auto go = walk("go", "package p\nfunc Div(a, b int) (int, error) { return 0, nil }\n");
  ASSERT_EQ(summary(go), (Texts{"function Div"}));
  // Multiple results and the parameter list keep their parentheses, as they are taken from the
  // source text.
  EXPECT_EQ(std::get<model::Function>(go[0]).return_type, "(int, error)");
  EXPECT_EQ(std::get<model::Function>(go[0]).parameters, "(a, b int)");

  const auto java = walk("java", "class B extends A implements I, J { void m() {} }");
  // The keywords stay in the text: extends holds "extends A", not "A".
  const auto& record = std::get<model::Class>(java[0]);
  EXPECT_EQ(record.extends, "extends A");
  EXPECT_EQ(record.implements, "implements I, J");
}

// The list fields of the first entity of `kind`.
std::string list_fields(const std::vector<model::Entity>& entities, std::string_view kind) {
  // A missing entity gives a readable text instead of a dereference of end(), so the failed
  // comparison says which kind was absent.
  const auto entity = std::ranges::find_if(entities, [&](const model::Entity& e) { return e.type_name() == kind; });
  return entity == entities.end() ? "no " + std::string(kind) : entity_list_fields(*entity);
}

// The expected fields are written as entity_list_fields prints them: key=value pairs separated by
// blanks, names joined by commas, and fields that are not filled left out.
struct ListFieldCase {
  std::string_view language;
  std::string source;
  std::string_view kind;
  std::string fields;
};

void PrintTo(const ListFieldCase& c, std::ostream* os) { *os << c.language << " " << c.kind; }

class ListFieldTest : public ::testing::TestWithParam<ListFieldCase> {};

TEST_P(ListFieldTest, ReadFromTheBody) {
  const auto& c = GetParam();
  EXPECT_EQ(list_fields(walk(c.language, c.source), c.kind), c.fields);
}

// The decorated Python method is counted among the methods, a Rust variant is listed without its
// payload, and a trait lists methods with and without a default body. The base class text keeps
// the punctuation or keyword of its language.
INSTANTIATE_TEST_SUITE_P(
    Languages, ListFieldTest,
    ::testing::Values(
        ListFieldCase{"python",
                      "class Shape(Base, Mixin):\n    def area(self):\n        pass\n\n    @property\n"
                      "    def size(self):\n        pass\n",
                      "class", "methods=area,size extends=(Base, Mixin)"},
        ListFieldCase{"java", "class B { int count; void m() {} }", "class", "methods=m fields=count"},
        ListFieldCase{"typescript", "class Box extends Base { size = 1; open() {} }", "class",
                      "methods=open fields=size extends=extends Base"},
        ListFieldCase{"cpp", "class Circle : public Shape { double r; double area() { return r; } };", "class",
                      "methods=area fields=r extends=: public Shape"},
        ListFieldCase{"c", "struct P { int x; int y; };\n", "struct", "fields=x,y"},
        ListFieldCase{"go", "package p\ntype Queue struct {\n\titems []int\n\tcap int\n}\n", "struct",
                      "fields=items,cap"},
        ListFieldCase{"rust", "struct S { a: u8, b: u8 }\n", "struct", "fields=a,b"},
        ListFieldCase{"rust", "enum E { A, B(u8) }\n", "enum", "variants=A,B"},
        ListFieldCase{"rust", "trait T { fn run(&self); fn stop(&self) {} }\n", "interface", "methods=run,stop"},
        ListFieldCase{"c", "enum mode { OFF, ON };\n", "enum", "variants=OFF,ON"},
        ListFieldCase{"java", "enum Color { RED, GREEN }", "enum", "variants=RED,GREEN"},
        ListFieldCase{"c_sharp", "enum State { Open, Paid }", "enum", "variants=Open,Paid"},
        ListFieldCase{"kotlin", "class Library {\n  fun find() {}\n  fun add() {}\n}\n", "class", "methods=find,add"}));

TEST(BuilderTest, ModulesAndComponentsFallBackToTheFileStem) {
  // The module takes its name from the path without directory and extension, and its imports are
  // whole statements in source order.
  const auto py = walk("python", "import os\nfrom a import b\n", "pkg/tools.py");
  const auto& module = std::get<model::Module>(py.at(0));
  EXPECT_EQ(module.name, "tools");
  EXPECT_EQ(module.imports, (Texts{"import os", "from a import b"}));
  // A leading dot does not start an extension, so the stem of ".env" is the full name and not
  // empty.
  EXPECT_EQ(summary(walk("python", "x = 1\n", ".env")), (Texts{"module .env"}));
  // The outer element is named after the file, Card, while the self-closing span keeps its tag.
  EXPECT_EQ(summary(walk("tsx", "const v = <div><span /></div>;\n", "ui/Card.tsx")),
            (Texts{"module Card", "constant v", "component Card", "component span"}));
}

TEST(WalkTest, LanguageChoicesOfTheClassStep) {
  EXPECT_EQ(summary(walk("sql", "CREATE TABLE t (id INT);\nCREATE INDEX t_idx ON t (id);\n")),
            (Texts{"table t", "index t_idx"}));
  // An interface and a class must come out as different kinds, and area is a function even though
  // it has no body.
  EXPECT_EQ(summary(walk("kotlin", "interface Shape { fun area(): Double }\nclass Box\n")),
            (Texts{"interface Shape", "function area", "class Box"}));
}

TEST(WalkTest, KeywordsAndTypeReferencesAreNoEntities) {
  // The declared name is used here, not the file stem "account". If the `module` keyword were
  // taken for a node of that kind, a second entity would appear.
  EXPECT_EQ(summary(walk("ruby", "module Banking\nend\n", "lib/account.rb")), (Texts{"module Banking"}));
  // `struct stats` occurs three times, but just the occurrence with a body declares it; the return
  // type and the parameter are references.
  EXPECT_EQ(summary(walk("c", "struct stats { int n; };\nstruct stats *global_stats(struct stats *s) { return s; }\n")),
            (Texts{"struct stats", "function global_stats"}));
}

// A union, a macro or an interface entity comes only from a node that declares one, never from a
// type annotation or a macro call.
TEST(WalkTest, OnlyDeclarationsGiveUnionsMacrosAndInterfaces) {
  struct Case {
    std::string_view language;
    std::string source;
    Texts entities;
  };
  // Most sources pair a declaration with a use of the same construct, such as `square!(2)` or
  // `union value v`, so that counting the use would add an entity. Others fix the kind chosen for
  // constructs without one of their own: a Solidity modifier is a function, a GraphQL scalar a
  // type alias and an input a struct.
  const Case cases[] = {
      {"typescript",
       "function find(id: Shape | null): Shape | undefined { return null; }\n",
       {"module x", "function find"}},
      {"python", "def find(id: int | None) -> Shape | None:\n    pass\n", {"module x", "function find"}},
      {"rust",
       "macro_rules! square {\n    ($x:expr) => { $x * $x };\n}\nfn f() { println!(\"{}\", square!(2)); }\n",
       {"macro square", "function f"}},
      {"rust", "union Bits {\n    i: u32,\n    f: f32,\n}\n", {"union Bits"}},
      {"c", "#define MAX 3\nunion value { int i; float f; };\nunion value v;\n", {"macro MAX", "union value"}},
      {"go",
       "package p\ntype Reader interface {\n\tRead(p []byte) (int, error)\n}\ntype Point struct{ X int }\n",
       {"interface Reader", "struct Point"}},
      {"objc", "@protocol Resettable <NSObject>\n- (void)reset;\n@end\n", {"interface Resettable", "function reset"}},
      {"solidity",
       "contract C {\n    modifier only() { _; }\n    function f() public only {}\n}\n",
       {"class C", "function only", "function f"}},
      {"graphql", "directive @flag on ENUM\nenum Tone @flag {\n  LOUD\n}\n", {"macro flag", "enum Tone"}},
      {"graphql", "scalar Date\ninput Range {\n  from: Date\n}\n", {"type_alias Date", "struct Range"}},
      {"solidity",
       "type Price is uint256;\ncontract C {\n    Price total;\n}\n",
       {"type_alias Price", "class C", "constant total"}},
  };
  // The source is printed with a failure because the cases run in one loop and have no names.
  for (const auto& c : cases) EXPECT_EQ(summary(walk(c.language, c.source)), c.entities) << c.source;
}

TEST(WalkTest, FunctionsAndParentClasses) {
  const auto py = walk("python", "class A:\n    def m(self):\n        def inner():\n            pass\n");
  ASSERT_EQ(summary(py), (Texts{"module x", "class A", "function m", "function inner"}));
  EXPECT_EQ(std::get<model::Function>(py[2]).parent_class, "A");           // its parent is the class's block
  EXPECT_EQ(std::get<model::Function>(py[3]).parent_class, std::nullopt);  // a function's, not the class's
  EXPECT_EQ(std::get<model::Function>(py[2]).parameters, "(self)");
  // Lines count from 1 and columns from 0: inner is on the third line behind eight blanks, which
  // gives 3 and 8.
  const auto& location = py[3].location();
  EXPECT_EQ(location.start_line, 3U);
  EXPECT_EQ(location.start_column, 8U);
  EXPECT_EQ(location.end_line, 4U);
}

// A method's class is the one whose body holds it, whatever node the grammar puts between them: it
// is what `Class.method` names.
TEST(WalkTest, MethodsKnowTheClassWhoseBodyHoldsThem) {
  struct Case {
    std::string_view language;
    std::string source;
    Texts methods;  // "name in class", or the name alone for none
  };
  // Nodes between method and class include Python's decorated definition and the C++ template. The
  // innermost class wins, so deep belongs to Inner and the Ruby methods do not belong to the
  // module Api. Reset is written outside the class body and has no parent, despite its qualified
  // name.
  const Case cases[] = {
      {"python",
       "class Flask:\n    def make_response(self, rv):\n        return rv\n    @property\n    def name(self):\n"
       "        return 1\n    class Inner:\n        def deep(self):\n            pass\ndef free():\n    pass\n",
       {"make_response in Flask", "name in Flask", "deep in Inner", "free"}},
      {"ruby",
       "module Api\n  class SessionsController\n    def create\n    end\n    def self.build\n    end\n  end\nend\n",
       {"create in SessionsController", "build in SessionsController"}},
      {"cpp",
       "class GenericDocument {\n public:\n  GenericDocument& Parse(const char* s) { return *this; }\n"
       "  template <typename T> void Put(T v) {}\n};\nvoid GenericDocument::Reset() {}\n",
       {"Parse in GenericDocument", "Put in GenericDocument", "Reset"}},
  };
  for (const auto& c : cases) {
    // Classes and modules in the walk's result are passed over, so the list holds functions alone,
    // in source order.
    Texts methods;
    for (const auto& e : walk(c.language, c.source))
      if (const auto* f = std::get_if<model::Function>(&e))
        methods.push_back(f->parent_class ? f->name + " in " + *f->parent_class : f->name);
    EXPECT_EQ(methods, c.methods) << c.source;
  }
}

TEST(WalkTest, NodesBelowTheDepthLimitAreLeftOut) {
  // nested(1) gives `f(function deep() {});`, and each further level wraps another call around it.
  const auto nested = [](int depth) {
    std::string source;
    for (int i = 0; i < depth; ++i) source += "f(";
    source += "function deep() {}";
    for (int i = 0; i < depth; ++i) source += ")";
    return source + ";\n";
  };
  // Each call adds two levels (call_expression, arguments) below program and expression_statement.
  // The file's module is at the root.
  EXPECT_EQ(summary(walk("javascript", nested(62))), (Texts{"module x", "function deep"}));
  // With the root at depth 0, the function is at 2 * 62 + 2 = 126 in the first source and at 2 *
  // 64 + 2 = 130 here, so the limit lies between the two. The parts above it are still extracted,
  // as the module shows.
  EXPECT_EQ(summary(walk("javascript", nested(64))), (Texts{"module x"}));
}

TEST(WalkTest, OneTimePerWalkAndFreshIds) {
  const std::string source = "fn a() {}\nfn b() {}\n";
  const auto first = walk("rust", source);
  const auto second = walk("rust", source);
  ASSERT_EQ(first.size(), 2U);
  // Entities of one walk share a single time, and created equals updated, because the time is
  // passed in and not read per entity.
  EXPECT_EQ(first[0].created_at(), first[1].created_at());
  EXPECT_EQ(first[0].created_at(), first[0].updated_at());
  // The same source gives different ids on each walk, as they are random (version 4) UUIDs;
  // entities of two runs cannot be matched by id.
  EXPECT_NE(first[0].id(), second[0].id());
  EXPECT_EQ(first[0].id().version(), boost::uuids::uuid::version_random_number_based);
}

}  // namespace
}  // namespace larkspindle::parser
