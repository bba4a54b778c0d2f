// In-file relationships over real syntax trees with hand-made entities: calls, hierarchy, Rust
// impls, SQL foreign keys, import uses, membership pairs, reverse edges and self-edge removal.
#include "core/parser/relations/in_file.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

using model::RelationshipType;
using testing::make_entity;
using Entities = std::vector<model::Entity>;
using Edges = std::vector<model::Relationship>;

// Parses the source, runs the extractor over the hand-made entities and hands back its edges. A
// failed extraction marks the test as failed without stopping it and yields an empty list, so the
// caller's comparisons still run on a valid value.
Edges relate(std::string_view language, std::string_view source, const Entities& entities) {
  const TsTreePtr tree = testing::parse(language, source);
  auto edges = extract_relationships(*tree, source, entities);
  EXPECT_TRUE(edges);
  return edges ? std::move(*edges) : Edges{};
}

// Edges of one kind as "source->target" names.
std::vector<std::string> of_type(const Edges& edges, const Entities& entities, RelationshipType type) {
  // Edges carry ids, so names are found by a scan of the entity list. An id that belongs to no
  // listed entity shows as "?", which makes a stray edge visible in the comparison instead of
  // dropping it.
  const auto name = [&](const model::Uuid& id) {
    for (const auto& e : entities)
      if (e.id() == id) return e.name();
    return std::string("?");
  };
  // The names keep the order and the number of the edges, so a comparison with the result checks
  // both, and a doubled or reordered edge fails it.
  std::vector<std::string> out;
  for (const auto& e : edges)
    if (e.relationship_type == type) out.push_back(name(e.source_id) + "->" + name(e.target_id));
  return out;
}

using Pairs = std::vector<std::string>;

TEST(RelationsInFileTest, CallsResolveInsideTheFileOnly) {
  // The numbers beside the lines are 1-based and are the ones the entity spans below refer to;
  // adding a line here means shifting those spans.
  const std::string_view source =
      "def helper():\n"  // 1
      "    return 1\n"   // 2
      "def main():\n"    // 3
      "    helper()\n"   // 4
      "    main()\n"     // 5
      "    missing()\n"  // 6
      "    helper()\n"   // 7
      "helper()\n";      // 8: outside every entity
  const Entities entities = {make_entity("helper", 1, 2), make_entity("main", 3, 7)};
  const Edges edges = relate("python", source, entities);
  // The same call written twice gives two edges; a recursive one none.
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Calls), (Pairs{"main->helper", "main->helper"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::CalledBy), (Pairs{"helper->main", "helper->main"}));
  for (const auto& e : edges) EXPECT_NE(e.source_id, e.target_id);
  const auto& first = edges.front();
  // In the location, lines count from 1 and columns from 0, with the end column exclusive:
  // helper() follows four spaces and is eight characters long, hence 4:4 to 4:12.
  EXPECT_EQ(*first.metadata, (nlohmann::json{{"called_name", "helper"}, {"source_location", "4:4-4:12"}}));
}

// A call reaches what the text says it calls, by the rules of the cross-file phase for the file's
// own entities: a receiver the file does not identify reaches nothing here.
TEST(RelationsInFileTest, CallsReachWhatTheirReceiversSay) {
  // One source with its entities and the calls expected from it. A call is written as
  // caller->callee@line, the line being where the callee's entity starts, since several cases hold
  // two entities of one name.
  struct Case {
    std::string what, language, source;
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, bool>> entities;  // name, lines, a class
    Pairs calls;
  };
  const std::vector<Case> cases = {
      {"a method of an object the file does not know is no call of the file's function",
       "python",
       "def strip():\n    pass\ndef main(value):\n    value.strip()\n",
       {{"strip", 1, 2, false}, {"main", 3, 4, false}},
       {}},
      {"a receiver is no callee",
       "java",
       "class A {\n  void run() { doc.select(); }\n  void doc() {}\n}\n",
       {{"A", 1, 4, true}, {"run", 2, 2, false}, {"doc", 3, 3, false}},
       {}},
      {"self reaches the caller's class",
       "python",
       "class A:\n    def go(self):\n        pass\n    def run(self):\n        self.go()\nclass B:\n    def go(self):\n"
       "        pass\n",
       {{"A", 1, 5, true}, {"go", 2, 3, false}, {"run", 4, 5, false}, {"B", 6, 8, true}, {"go", 7, 8, false}},
       {"run->go@2"}},
      {"a bare name reaches no method in Python",
       "python",
       "class A:\n    def go(self):\n        pass\n    def run(self):\n        go()\n",
       {{"A", 1, 5, true}, {"go", 2, 3, false}, {"run", 4, 5, false}},
       {}},
      {"a bare name reaches the class's members in Java",
       "java",
       "class A {\n  void go() {}\n  void run() { go(); }\n}\n",
       {{"A", 1, 4, true}, {"go", 2, 2, false}, {"run", 3, 3, false}},
       {"run->go@2"}},
      {"a nested function, not another function's",
       "python",
       "def first():\n    def index():\n        pass\ndef second():\n    def index():\n        pass\n    index()\n",
       {{"first", 1, 3, false}, {"index", 2, 3, false}, {"second", 4, 7, false}, {"index", 5, 6, false}},
       {"second->index@5"}},
      {"a class's method by its name",
       "python",
       "class A:\n    def make(cls):\n        pass\ndef main():\n    A.make()\n",
       {{"A", 1, 3, true}, {"make", 2, 3, false}, {"main", 4, 5, false}},
       {"main->make@2"}},
      {"of two definitions Python calls the later",
       "python",
       "def helper():\n    pass\ndef helper():\n    pass\ndef main():\n    helper()\n",
       {{"helper", 1, 2, false}, {"helper", 3, 4, false}, {"main", 5, 6, false}},
       {"main->helper@3"}},
      {"of two overloads Java calls the first",
       "java",
       "class A {\n  void f(int x) {}\n  void f(String s) {}\n  void run() { f(1); }\n}\n",
       {{"A", 1, 5, true}, {"f", 2, 2, false}, {"f", 3, 3, false}, {"run", 4, 4, false}},
       {"run->f@2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entities entities;
    // The flag picks model::Class; everything else, methods included, gets the helper's default
    // type. That a function is a method therefore shows only in its lines lying inside those of a
    // class.
    for (const auto& [name, start, end, is_class] : c.entities)
      entities.push_back(is_class ? make_entity<model::Class>(name, start, end, c.language)
                                  : make_entity(name, start, end, c.language));
    const Edges edges = relate(c.language, c.source, entities);
    Pairs calls;
    for (const auto& e : edges) {
      // The list also holds edges of other kinds, such as the reverse of each call and membership
      // pairs, which would spoil the comparison.
      if (e.relationship_type != RelationshipType::Calls) continue;
      // Both ends are looked up by id because a name may stand for two entities here. The lookups
      // count on each end of a call being one of the entities handed in.
      const auto source = std::ranges::find_if(entities, [&](const model::Entity& x) { return x.id() == e.source_id; });
      const auto target = std::ranges::find_if(entities, [&](const model::Entity& x) { return x.id() == e.target_id; });
      calls.push_back(source->name() + "->" + target->name() + "@" + std::to_string(target->location().start_line));
    }
    EXPECT_EQ(calls, c.calls);
  }
}

// The source does hold a call, but with no entities there is neither a caller nor a callee to tie
// it to; the result is an empty list and not an error.
TEST(RelationsInFileTest, NoEntitiesNoRelationships) { EXPECT_TRUE(relate("python", "f()\n", {}).empty()); }

TEST(RelationsInFileTest, CallBelongsToTheSmallestEnclosingSpan) {
  const std::string_view source = "class A:\n    def run(self):\n        go()\n\ndef go():\n    pass\n";
  const Entities entities = {make_entity<model::Class>("A", 1, 3), make_entity("run", 2, 3), make_entity("go", 5, 6)};
  const Edges edges = relate("python", source, entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Calls), (Pairs{"run->go"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::HasMethod), (Pairs{"A->run"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::MethodOf), (Pairs{"run->A"}));
}

TEST(RelationsInFileTest, PythonParentsSkipKeywordsAndUniversalBases) {
  const std::string_view source =
      "class Base: pass\nclass Child(Base, mod.Other, object, metaclass=M): pass\nclass E(Exception): pass\n";
  const Entities entities = {make_entity<model::Class>("Base", 1, 1), make_entity<model::Class>("Child", 2, 2),
                             make_entity<model::Class>("mod.Other", 9, 9), make_entity<model::Class>("M", 9, 9),
                             make_entity<model::Class>("E", 3, 3)};
  const Edges edges = relate("python", source, entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Inherits), (Pairs{"Child->Base", "Child->mod.Other"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::InheritedBy), (Pairs{"Base->Child", "mod.Other->Child"}));
}

// One class with both kinds of parent: the extends clause must give Inherits and the implements
// clause Implements, with neither parent turning up under the other kind. The reverse edge must
// follow the same split, hence ImplementedBy for Shape.
TEST(RelationsInFileTest, JavaInterfacesGiveImplements) {
  const std::string_view source = "interface Shape {}\nclass Base {}\nclass Circle extends Base implements Shape {}\n";
  const Entities entities = {make_entity<model::Interface>("Shape", 1, 1, "java"),
                             make_entity<model::Class>("Base", 2, 2, "java"),
                             make_entity<model::Class>("Circle", 3, 3, "java")};
  const Edges edges = relate("java", source, entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Inherits), (Pairs{"Circle->Base"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Implements), (Pairs{"Circle->Shape"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::ImplementedBy), (Pairs{"Shape->Circle"}));
}

TEST(RelationsInFileTest, RustImplOfATraitGivesImplements) {
  const std::string_view source = "trait Draw {}\nstruct Point;\nimpl Draw for Point {}\n";
  const Entities entities = {make_entity<model::Trait>("Draw", 1, 1, "rust"),
                             make_entity<model::Struct>("Point", 2, 2, "rust")};
  const Edges edges = relate("rust", source, entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Implements), (Pairs{"Point->Draw"}));
  // In the metadata the implementing type is the child and the trait the parent, the same
  // direction as source and target of the edge.
  EXPECT_EQ(*edges.front().metadata, (nlohmann::json{{"child", "Point"}, {"parent", "Draw"}}));
}

TEST(RelationsInFileTest, SqlReferencesGiveUses) {
  const std::string_view source =
      "CREATE TABLE users (id INT PRIMARY KEY);\n"
      "CREATE TABLE orders (id INT, user_id INT REFERENCES users(id), note TEXT);\n";
  const Entities entities = {make_entity<model::Table>("users", 1, 1, "sql"),
                             make_entity<model::Table>("orders", 2, 2, "sql")};
  const Edges edges = relate("sql", source, entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Uses), (Pairs{"orders->users"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::UsedBy), (Pairs{"users->orders"}));
}

TEST(RelationsInFileTest, ImportsInsideEntitiesGiveUses) {
  const std::string_view source =
      "import os\n"                    // 1: outside every entity
      "def tools():\n"                 // 2
      "    from helpers import fmt\n"  // 3
      "    import helpers.deep\n"      // 4
      "def fmt(): pass\n"              // 5
      "def helpers(): pass\n";         // 6
  const Entities entities = {make_entity("tools", 2, 4), make_entity("fmt", 5, 5), make_entity("helpers", 6, 6),
                             make_entity("os", 9, 9)};
  const Edges edges = relate("python", source, entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::Uses),
            (Pairs{"tools->helpers", "tools->fmt", "tools->helpers"}));
  std::vector<nlohmann::json> metadata;
  // Walks the edges in the same order as of_type, so an index here matches the position in the
  // list of names above.
  for (const auto& e : edges)
    if (e.relationship_type == RelationshipType::Uses) metadata.push_back(*e.metadata);
  EXPECT_EQ(metadata[1],
            (nlohmann::json{{"import_type", "from_import"}, {"module", "helpers"}, {"imported_name", "fmt"}}));
  // Though the edge reaches helpers, the metadata keeps the module path in full as it was written.
  EXPECT_EQ(metadata[2], (nlohmann::json{{"import_type", "import"}, {"module", "helpers.deep"}}));
}

TEST(RelationsInFileTest, ImportUsesPerLanguage) {
  // The entities of a case must be the very ones passed to both calls below, since edges are
  // turned back into names by entity id.
  struct Case {
    std::string_view language, source;
    Entities entities;
    Pairs expected;
  };
  const Case cases[] = {
      // The use inside the module names the struct of the file; a braced list names nothing.
      {"rust",
       "struct Widget;\nmod ui {\n    use super::Widget;\n    use std::{fs, io};\n}\n",
       {make_entity<model::Struct>("Widget", 1, 1, "rust"), make_entity<model::Module>("ui", 2, 5, "rust")},
       {"ui->Widget"}},
      // A default import's identifier is collected; names inside braces are not.
      {"javascript",
       "function main() {}\nimport util, { helper } from './util';\nfunction util() {}\nfunction helper() {}\n",
       {make_entity("file", 1, 4, "javascript"), make_entity("util", 3, 3, "javascript"),
        make_entity("helper", 4, 4, "javascript")},
       {"file->util", "file->util"}},
      // Ruby lists calls as import nodes: every call names its identifier children.
      {"ruby",
       "def run\n  helper(1)\nend\ndef helper(x)\nend\n",
       {make_entity("run", 1, 3, "ruby"), make_entity("helper", 4, 5, "ruby")},
       {"run->helper"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(of_type(relate(c.language, c.source, c.entities), c.entities, RelationshipType::Uses), c.expected)
        << c.language;
}

// Of two entities over the same lines (a file's module and its one function) the first holds the
// other, never each the other.
TEST(RelationsInFileTest, OfIdenticalRangesTheFirstHoldsTheOther) {
  // b is not in the source at all; the pair follows from the two spans alone. Position in this
  // list decides: a stands first, so it is the holder. Were each taken to lie within the other,
  // there would be two pairs in a circle.
  const Entities entities = {make_entity("a", 1, 2), make_entity("b", 1, 2)};
  const Edges edges = relate("python", "def a():\n  pass\n", entities);
  EXPECT_EQ(of_type(edges, entities, RelationshipType::HasMethod), (Pairs{"a->b"}));
  EXPECT_EQ(of_type(edges, entities, RelationshipType::MethodOf), (Pairs{"b->a"}));
}

TEST(RelationsInFileTest, NodesBelowDepth128AreSkipped) {
  // Every parenthesis adds one level; the call sits far below the limit in the second file.
  const auto nested = [](std::size_t depth) {
    return "def f():\n    return " + std::string(depth, '(') + "g()" + std::string(depth, ')') + "\ndef g(): pass\n";
  };
  const Entities entities = {make_entity("f", 1, 2), make_entity("g", 3, 3)};
  // The shallow source proves that this call is found at all; without it, the empty result below
  // could have some cause other than depth. 140 parentheses pass the limit of 128 even before the
  // levels around them are counted.
  EXPECT_EQ(of_type(relate("python", nested(10), entities), entities, RelationshipType::Calls), (Pairs{"f->g"}));
  EXPECT_TRUE(of_type(relate("python", nested(140), entities), entities, RelationshipType::Calls).empty());
}

TEST(RelationsInFileTest, EnclosingEntityTiesGoToTheLaterStart) {
  const Entities entities = {make_entity("outer", 1, 10), make_entity("x", 2, 5), make_entity("y", 4, 7)};
  const LineIndex index = build_line_index(entities);
  EXPECT_EQ(find_enclosing_entity(index, 4), entities[2].id());
  EXPECT_EQ(find_enclosing_entity(index, 3), entities[1].id());
  EXPECT_EQ(find_enclosing_entity(index, 9), entities[0].id());
  // A line past the last span gives an empty result, not the nearest entity.
  EXPECT_EQ(find_enclosing_entity(index, 11), std::nullopt);
}

}  // namespace
}  // namespace larkspindle::parser
