// The parser's one walk of a tree against the walks of their own that the entity extraction, the
// in-file relationships and the import reader make: the same entities, edges and imports, in the
// same order, and the parse hands on the imports of its tree.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parser/extraction.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "relations/relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

using Entities = std::vector<model::Entity>;

// Reads each source twice from the same tree, once with scan_tree and once with the separate
// entity, edge and import walks, and expects equal results. Because ids differ from walk to walk,
// the helpers turn entities, edges and imports into lines of text without ids, and lists of these
// lines are compared, so order counts as well. The second test uses the same sources to check that
// a full parse hands on the imports that a walk of its tree finds.
std::vector<std::string> entity_texts(const Entities& entities) {
  std::vector<std::string> out;
  for (const model::Entity& e : entities)
    out.push_back(fmt::format("{} {} {}:{}-{}:{} {}", e.type_name(), e.name(), e.location().start_line,
                              e.location().start_column, e.location().end_line, e.location().end_column, e.body()));
  return out;
}

// Edges with their ends as positions in `entities`, whose ids are random.
std::vector<std::string> edge_texts(const std::vector<model::Relationship>& edges, const Entities& entities) {
  // An id outside the list becomes "?", so an edge end that only one of the walks loses shows up
  // as a difference in the text.
  const auto position = [&](const model::Uuid& id) {
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (entities[i].id() == id) return std::to_string(i);
    return std::string("?");
  };
  std::vector<std::string> out;
  for (const model::Relationship& r : edges)
    out.push_back(fmt::format("{} -{}-> {} {}", position(r.source_id), model::to_string(r.relationship_type),
                              position(r.target_id), r.metadata ? r.metadata->dump() : "-"));
  return out;
}

std::vector<std::string> import_texts(const std::vector<ImportInfo>& imports) {
  std::vector<std::string> out;
  for (const ImportInfo& i : imports)
    out.push_back(fmt::format("{} {} {} {}", i.local_name, i.module_path, i.lookup_name.value_or("-"), i.is_wildcard));
  return out;
}

// `innermost` lines inside `levels` nested ifs inside a function.
std::string nested_python(int levels, const std::vector<std::string>& innermost) {
  // With two levels the text is the def line, an if at 4 spaces, an if at 8 and the innermost
  // lines at 12. At least one innermost line is needed, or the last block has no body.
  std::string text = "def outer():\n";
  std::string indent = "    ";
  for (int i = 0; i < levels; ++i, indent += "    ") text += indent + "if x:\n";
  for (const std::string& line : innermost) text += indent + line + "\n";
  return text;
}

// The import names are written by hand and not taken from either walk, so a mistake that both
// walks share still fails the test.
struct Case {
  std::string_view language;
  std::string source;
  std::vector<std::string> import_names;  // local names, in order: shows what the case is for
};

const std::vector<Case>& cases() {
  // In the last three sources each if adds two levels to the Python tree, the statement and its
  // block. So 12 ifs end near depth 24, within both limits; 30 end near 60, beyond the import
  // reader's 50 but within 128; and 70 end near 140, beyond both.
  static const std::vector<Case> all = {
      {"python",
       "import os.path\nfrom a.b import c as d, e\nclass A(B):\n    @dec\n    def f(self):\n        import json\n"
       "        return g(self)\nclass B: pass\ndef g(x):\n    return A()\ndef dec(f): return f\n",
       {"os.path", "d", "e", "json"}},
      // Below a call (a Ruby statement type) nothing more is read, not even a require.
      {"ruby", "require 'lib/a'\nfoo(require 'b')\nclass A < B\n  def m\n    n\n  end\nend\nclass B\nend\n", {"a"}},
      // A require is read wherever it is, a class body included.
      {"javascript",
       "import x, {y as z} from './m';\nclass A extends B { m() { return f(require('lib/q')); } }\n"
       "class B {}\nfunction f() { return new A(); }\n",
       {"x", "z", "q"}},
      {"rust",
       "use std::collections::HashMap;\ntrait T { fn f(&self); }\nstruct S;\nimpl T for S { fn f(&self) { g(); } }\n"
       "fn g() {}\n",
       {"HashMap"}},
      {"go",
       "package p\nimport (\n  \"fmt\"\n  str \"strings\"\n)\nfunc F() { G() }\nfunc G() { fmt.Println() }\n",
       {"p", "fmt", "str"}},
      {"sql",
       "CREATE TABLE users (id INT);\nCREATE TABLE orders (id INT, user_id INT REFERENCES users(id));\n"
       "CREATE INDEX i ON orders (id);\n",
       {}},
      {"c",
       "#include <stdio.h>\nstruct p { int x; };\nint f(void) { return g(); }\nint g(void) { return 0; }\n",
       {"stdio.h"}},
      // The import reader stops at depth 50, the entity and edge walks at 128.
      {"python", nested_python(12, {"import shallow"}), {"shallow"}},
      {"python", nested_python(30, {"import deep", "def inner(): return outer()"}), {}},
      {"python", nested_python(70, {"def deepest(): return outer()"}), {}},
  };
  return all;
}

TEST(TreeScanTest, OneWalkGivesWhatTheSeparateWalksGive) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.source);
    const TsTreePtr tree = testing::parse(c.language, c.source);
    ASSERT_TRUE(tree);
    const LanguageNodeConfig& config = get_language_config(c.language);
    const model::DateTime now = model::DateTime::now();

    const Entities alone = extract_entities(*tree, c.source, c.language, "f", config, now);
    const auto alone_edges = extract_relationships(*tree, c.source, alone);
    ASSERT_TRUE(alone_edges);
    std::vector<ImportInfo> alone_imports;
    traverse_for_imports(ts_tree_root_node(tree.get()), c.source, c.language, alone_imports);

    // The last argument keeps decorators among the entities, as the separate walk does; the end of
    // the loop body tries the scan without them.
    const TreeScan scan = scan_tree(*tree, c.source, c.language, "f", config, now, true);
    // Edges name entities by id, so they have to be built from the scan's own entity list; the ids
    // in alone belong to other objects.
    auto scan_edges = extract_relationships(scan.edge_sites, c.source, scan.entities);
    ASSERT_TRUE(scan_edges);
    // Calls are collected as sites during the walk and become edges only now, since resolving them
    // takes the finished entities and imports. They are appended after the other edges, and the
    // comparison below is sensitive to that order.
    std::ranges::move(call_edges(scan.call_sites.sites(callers_of(scan.entities), scan.imports), scan.entities,
                                 left_out_lines(*tree, c.source, c.language)),
                      std::back_inserter(*scan_edges));

    EXPECT_EQ(entity_texts(scan.entities), entity_texts(alone));
    // Edge ends are printed as list positions, which mean the same entities only if the two entity
    // lists agree, as the line before checks.
    EXPECT_EQ(edge_texts(*scan_edges, scan.entities), edge_texts(*alone_edges, alone));
    EXPECT_EQ(import_texts(scan.imports), import_texts(alone_imports));
    std::vector<std::string> names;
    for (const ImportInfo& i : scan.imports) names.push_back(i.local_name);
    EXPECT_EQ(names, c.import_names);

    Entities undecorated = alone;
    std::erase_if(undecorated, [](const model::Entity& e) { return e.type_name() == "decorator"; });
    EXPECT_EQ(entity_texts(scan_tree(*tree, c.source, c.language, "f", config, now, false).entities),
              entity_texts(undecorated));
  }
}

TEST(TreeScanTest, TheParseKeepsTheImportsOfItsTree) {
  const auto front = TreeSitterParser::create();
  ASSERT_TRUE(front);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.source);
    const auto parsed = front->parse_content(c.source, c.language, "f");
    ASSERT_TRUE(parsed) << parsed.error().message();
    std::vector<ImportInfo> from_tree;
    // The walk reads the source kept in the result, because the nodes of the kept tree hold only
    // byte offsets into their text.
    traverse_for_imports(ts_tree_root_node(parsed->tree.get()), parsed->source, c.language, from_tree);
    EXPECT_EQ(import_texts(parsed->imports), import_texts(from_tree));
  }
  // Markdown gets no tree, so there is nothing to read imports from, even though one line looks
  // like Python.
  const auto prose = front->parse_content("# Title\nimport os\n", "markdown", "README.md");
  ASSERT_TRUE(prose);
  EXPECT_TRUE(prose->imports.empty());
}

}  // namespace
}  // namespace larkspindle::parser
