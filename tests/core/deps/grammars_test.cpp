// Every compiled grammar loads, has an ABI the runtime accepts and parses real code cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/model/language_tables.hpp"
#include "core/parser/compiled_grammars.hpp"

namespace larkspindle::parser {
namespace {

const std::map<std::string_view, std::string>& snippets() {
  static const std::map<std::string_view, std::string> s = {
      {"javascript", "function add(a, b) { return a + b; }\nclass A { m() { return add(1, 2); } }\n"},
      {"typescript", "interface P { x: number }\nfunction f(p: P): number { return p.x; }\n"},
      {"tsx", "const App = (p: {n: string}) => <div className=\"a\">{p.n}</div>;\n"},
      {"python", "def add(a, b):\n    return a + b\n\nclass A:\n    def m(self):\n        return add(1, 2)\n"},
      {"rust", "struct P { x: i32 }\nimpl P { fn get(&self) -> i32 { self.x } }\nfn main() {}\n"},
      {"java", "public class A { int add(int a, int b) { return a + b; } }\n"},
      {"c", "#include <stdio.h>\nstatic int add(int a, int b) { return a + b; }\nint main(void) { return add(1, 2); }\n"},
      {"cpp", "namespace n { template <class T> struct P { T x; T get() const { return x; } }; }\n"},
      {"c_sharp", "namespace N { public class A { public int Add(int a, int b) => a + b; } }\n"},
      {"ruby", "class A\n  def add(a, b)\n    a + b\n  end\nend\n"},
      {"php", "<?php\nclass A { public function add($a, $b) { return $a + $b; } }\n"},
      {"swift", "struct P { var x: Int }\nfunc add(_ a: Int, _ b: Int) -> Int { return a + b }\n"},
      {"kotlin", "data class P(val x: Int)\nfun add(a: Int, b: Int): Int = a + b\n"},
      {"scala", "object M { def add(a: Int, b: Int): Int = a + b }\ncase class P(x: Int)\n"},
      {"dart", "class A { int add(int a, int b) { return a + b; } }\nvoid main() { print(A().add(1, 2)); }\n"},
      {"bash", "#!/bin/bash\nadd() { echo $(( $1 + $2 )); }\nadd 1 2\n"},
      {"html", "<!DOCTYPE html>\n<html><body><div id=\"main\"><p>Hi</p></div></body></html>\n"},
      {"sql", "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL);\nSELECT id FROM users;\n"},
      {"solidity", "pragma solidity ^0.8.0;\ncontract C { uint x; function set(uint v) public { x = v; } }\n"},
      {"fsharp", "module M\nlet add a b = a + b\ntype P = { X: int }\n"},
      {"go", "package main\n\ntype P struct{ X int }\n\nfunc (p P) Get() int { return p.X }\n\nfunc main() {}\n"},
      {"graphql", "type Query { user(id: ID!): User }\ntype User { id: ID! name: String }\n"},
      {"objc", "@interface A : NSObject\n- (int)add:(int)a to:(int)b;\n@end\n"},
      {"cuda", "__global__ void add(float* a, float* b) { int i = threadIdx.x; a[i] += b[i]; }\n"},
      {"svelte", "<script>\n  let count = 0;\n</script>\n<button on:click={() => count++}>{count}</button>\n"},
      {"vue", "<template>\n  <div>{{ msg }}</div>\n</template>\n<script>\nexport default { data() { return { msg: 'hi' } } }\n</script>\n"},
      {"vb_dotnet", "Public Class A\n    Public Function Add(a As Integer, b As Integer) As Integer\n        Return a + b\n    End Function\nEnd Class\n"},
  };
  return s;
}

// Rows and grammars are counted apart: a dialect may read another language's grammar.
TEST(GrammarsTest, TheFixedNumberAreCompiledIn) {
  EXPECT_EQ(compiled_grammars().size(), LARKSPINDLE_HAVE_GRAPHQL ? model::kGrammarCount : model::kGrammarCount - 1);
  std::set<std::string_view> grammars;
  for (const auto& row : model::language_registry())
    if (row.kind == model::LanguageKind::parsed) grammars.insert(row.grammar);
  EXPECT_EQ(std::ranges::count(model::language_registry(), model::LanguageKind::parsed, &model::Language::kind),
            model::kParsedLanguageCount);
  EXPECT_EQ(grammars.size(), model::kGrammarCount);
}

TEST(GrammarsTest, EachLoadsAndParsesARealSnippetWithoutErrors) {
  for (const auto& grammar : compiled_grammars()) {
    SCOPED_TRACE(std::string(grammar.name));
    const TSLanguage* language = grammar.language();
    ASSERT_NE(language, nullptr);
    const auto abi = ts_language_abi_version(language);
    EXPECT_GE(abi, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION);
    EXPECT_LE(abi, TREE_SITTER_LANGUAGE_VERSION);

    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), &ts_parser_delete);
    ASSERT_TRUE(ts_parser_set_language(parser.get(), language));
    const auto it = snippets().find(grammar.name);
    ASSERT_NE(it, snippets().end()) << "no snippet";
    const std::string& code = it->second;
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string(parser.get(), nullptr, code.data(), static_cast<uint32_t>(code.size())),
        &ts_tree_delete);
    ASSERT_NE(tree, nullptr);
    const TSNode root = ts_tree_root_node(tree.get());
    char* sexp = ts_node_string(root);
    EXPECT_FALSE(ts_node_has_error(root)) << sexp;
    EXPECT_GT(ts_node_named_child_count(root), 0U);
    free(sexp);
  }
}

TEST(GrammarsTest, UnknownNameHasNoGrammar) { EXPECT_EQ(compiled_grammar("cobol"), nullptr); }

}  // namespace
}  // namespace larkspindle::parser
