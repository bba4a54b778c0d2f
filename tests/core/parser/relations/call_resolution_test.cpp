// The call resolution over tables built in memory, a row per rule: each row names the rule that
// reached its target, and a rule without a row fails the test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/parser/relations/symbol_table.hpp"
#include "relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

// The entries and imports of a small tree; the first entry added is the caller.
class Tree {
 public:
  // One language serves all entries of a tree, so a row never mixes languages.
  explicit Tree(std::string language) : language_(std::move(language)) {}

  // An entry of the name in `file`; `in`, the entry of the same file holding it.
  SymbolEntry& add(std::string name, std::string file, std::string type = "function", const SymbolEntry* in = nullptr) {
    // The returned reference stays valid while more entries are added, because a deque does not
    // move its elements when it grows at the end. The rows depend on that when they pass an
    // earlier entry as the holder of a later one.
    SymbolEntry& e = entries_.emplace_back(testing::symbol_entry(std::move(name), std::move(file), language_, type));
    // The size after the insertion numbers the entries from 1 in the order they were added. That
    // number is the "@N" of a row's target and tells entries of the same name and file apart.
    e.start_line = static_cast<std::uint32_t>(entries_.size());
    if (in) e.place_in(in->entity_id, in->entity_type, in->name);
    return e;
  }
  // Imports are only collected here; resolve hands them to the table once the entries are in.
  void imports(std::string file, std::vector<ImportInfo> imports) {
    imports_.emplace_back(std::move(file), std::move(imports));
  }

  // What the first entry's site reaches: the target as "file:name@line" (its line the place it
  // was added at), and the rule.
  std::optional<std::pair<std::string, CallRule>> resolve(const CallSite& site) const {
    // The table is built anew for each call, entries first and imports after them, so a tree can
    // be filled in any order.
    SymbolTable table;
    for (const SymbolEntry& e : entries_) table.add_entry(e);
    for (const auto& [file, imports] : imports_) table.add_imports(file, imports);
    // Relies on the table keeping the order of addition: its first entry is the first one the row
    // added, the caller.
    const auto reached = table.resolve_call(table.entries().front(), site);
    if (!reached) return std::nullopt;
    // The table answers with an entity id; the search turns it back into the tree's own entry so
    // that the place can be written out.
    for (const SymbolEntry& e : entries_)
      if (e.entity_id == reached->entity_id)
        return std::pair{fmt::format("{}:{}@{}", e.file_path, e.name, e.start_line), reached->rule};
    // Reached when the id matches no entry of the tree. ADD_FAILURE marks the test failed without
    // leaving the function, so a value still has to be returned.
    ADD_FAILURE() << "a target outside the table";
    return std::nullopt;
  }

 private:
  std::string language_;
  std::deque<SymbolEntry> entries_;  // the places of holders stay put
  std::vector<std::pair<std::string, std::vector<ImportInfo>>> imports_;
};

CallSite bare(std::string name) {
  CallSite site;
  site.name = std::move(name);
  return site;
}

CallSite on(Receiver receiver, std::string path, std::string name) {
  CallSite site = bare(std::move(name));
  site.receiver = receiver;
  site.path = std::move(path);
  return site;
}

// The path is a fixed "x" that no tree here declares, so the target can only come from the head: a
// type for Head::typed, a callee for Head::returned.
CallSite headed(Head head, std::string type, std::string call, std::string name) {
  CallSite site = on(Receiver::named, "x", std::move(name));
  site.head = head;
  site.type = std::move(type);
  site.call = std::move(call);
  return site;
}

// Fills only the middle member of TypeFacts, with pairs of an attribute's name and its type, such
// as "client" and "Client". The other two stay empty.
void attributes(SymbolEntry& type, std::vector<std::pair<std::string, std::string>> typed) {
  type.type_facts.facts = std::make_shared<const SymbolEntry::TypeFacts>(SymbolEntry::TypeFacts{{}, std::move(typed), {}});
}

// In the order of the rules, for the messages.
constexpr std::string_view kRuleNames[] = {"enclosing_function", "own_type_member",
                                           "file_top_level",     "imported",
                                           "included",           "project",
                                           "own_object",         "typed_receiver",
                                           "returned_receiver",  "imported_module",
                                           "named_type",         "project_module",
                                           "own_attribute",      "guess"};
// Checks the number of names, not their order. Two names swapped would still compile and make the
// messages name the wrong rule.
static_assert(std::size(kRuleNames) == kCallRuleCount);
std::string_view name_of(CallRule rule) { return kRuleNames[static_cast<std::size_t>(rule)]; }

// An empty target goes with an empty rule. A row with a target must name its rule, because the
// loop below dereferences it.
struct Row {
  const char* what;
  std::string language;
  std::function<void(Tree&)> tree;  // its first entry is the caller
  CallSite site;
  std::string target;  // "file:name@line"; empty: nothing reached
  std::optional<CallRule> rule;
};

TEST(CallResolutionTest, EachRuleReachesItsTargetInOrder) {
  using enum CallRule;
  const Row rows[] = {
      {"a function nested in the caller, before the file's top level", "python",
       [](Tree& t) {
         // The caller is 1, the nested function 2 and the top-level one 3, so "a.py:inner@2" says
         // that the nested one won.
         const SymbolEntry& outer = t.add("outer", "a.py");
         t.add("inner", "a.py", "function", &outer);
         t.add("inner", "a.py");
       },
       bare("inner"), "a.py:inner@2", enclosing_function},
      {"a member of the caller's type, where bare names reach members", "java",
       [](Tree& t) {
         // The caller has to be added first, before the type that holds it, and is therefore
         // placed in the type afterwards through the reference kept here.
         SymbolEntry& run = t.add("run", "Shop.java");
         const SymbolEntry& type = t.add("Shop", "Shop.java", "class");
         run.place_in(type.entity_id, "class", "Shop");
         t.add("helper", "Shop.java", "function", &type);
       },
       bare("helper"), "Shop.java:helper@3", own_type_member},
      {"the file's top level, before an import of the name", "python",
       [](Tree& t) {
         // Both the local function (2) and the imported one (3) fit the name; the expected 2 fixes
         // which rule comes first.
         t.add("main", "a.py");
         t.add("helper", "a.py");
         t.add("helper", "b.py");
         t.imports("a.py", {{"helper", "b", "helper", false}});
       },
       bare("helper"), "a.py:helper@2", file_top_level},
      {"what an import binds the name to", "python",
       [](Tree& t) {
         // The name exists in two files. The import's module "b.tax" corresponds to b/tax.py,
         // which rules out c/other.py.
         t.add("main", "a.py");
         t.add("apply_tax", "b/tax.py");
         t.add("apply_tax", "c/other.py");
         t.imports("a.py", {{"apply_tax", "b.tax", "apply_tax", false}});
       },
       bare("apply_tax"), "b/tax.py:apply_tax@2", imported},
      {"a star import brings the module's names", "python",
       [](Tree& t) {
         t.add("main", "a.py");
         t.add("apply_tax", "b/tax.py");
         t.imports("a.py", {{"*", "b.tax", std::nullopt, true}});
       },
       bare("apply_tax"), "b/tax.py:apply_tax@2", imported},
      {"a static function of a source file the caller's includes", "c",
       [](Tree& t) {
         t.add("main", "src/main.c");
         // A static C function is not visible to other source files by linkage, so the include
         // below is what makes it reachable.
         t.add("helper", "src/util.c").is_static = true;
         t.imports("src/main.c", {{"util.c", "util.c", "util.c", false}});
       },
       bare("helper"), "src/util.c:helper@2", included},
      {"a definition in another file of the caller's project", "c",
       [](Tree& t) {
         t.add("main", "src/main.c");
         t.add("helper", "src/util.c");
       },
       bare("helper"), "src/util.c:helper@2", project},
      {"self.f(): a member of the caller's type", "python",
       [](Tree& t) {
         // The file also has a top-level helper (4). A call on self must pass it by and take the
         // member (3).
         SymbolEntry& run = t.add("run", "a.py");
         const SymbolEntry& shop = t.add("Shop", "a.py", "class");
         run.place_in(shop.entity_id, "class", "Shop");
         t.add("helper", "a.py", "function", &shop);
         t.add("helper", "a.py");
       },
       on(Receiver::self, "", "helper"), "a.py:helper@3", own_object},
      {"x.f(), the code typing x", "python",
       [](Tree& t) {
         t.add("main", "a.py");
         const SymbolEntry& client = t.add("Client", "a.py", "class");
         t.add("get", "a.py", "function", &client);
       },
       headed(Head::typed, "Client", "", "get"), "a.py:get@3", typed_receiver},
      {"x.f(), x holding what a call returns", "python",
       [](Tree& t) {
         // Two steps: the callee make is found first, then the type it is recorded as returning,
         // Client, is searched for get.
         t.add("main", "a.py");
         const SymbolEntry& client = t.add("Client", "a.py", "class");
         t.add("get", "a.py", "function", &client);
         t.add("make", "a.py").returns = "Client";
       },
       headed(Head::returned, "", "make", "get"), "a.py:get@3", returned_receiver},
      {"x.f(), x an imported module: its top-level f", "python",
       [](Tree& t) {
         // The import binds the name tax to a module and not to a function, so the call is looked
         // up among the top-level names of b/tax.py.
         t.add("main", "a.py");
         t.add("apply", "b/tax.py");
         t.imports("a.py", {{"tax", "b.tax", std::nullopt, false}});
       },
       on(Receiver::named, "tax", "apply"), "b/tax.py:apply@2", imported_module},
      {"x.f(), x naming a type of the project", "java",
       [](Tree& t) {
         // No import is given: the receiver's name alone finds the class in another file.
         t.add("run", "src/Main.java");
         const SymbolEntry& util = t.add("Util", "src/Util.java", "class");
         t.add("parse", "src/Util.java", "function", &util);
       },
       on(Receiver::named, "Util", "parse"), "src/Util.java:parse@3", named_type},
      {"x::f(), x naming a namespace of the project", "cpp",
       [](Tree& t) {
         t.add("main", "src/main.cpp");
         const SymbolEntry& utils = t.add("utils", "src/utils.cpp", "namespace");
         t.add("helper", "src/utils.cpp", "function", &utils);
       },
       on(Receiver::named, "utils", "helper"), "src/utils.cpp:helper@3", project_module},
      {"self.x.f(), the class's body typing x", "python",
       [](Tree& t) {
         // The caller's class types the attribute client as Client, so the path "self.client"
         // leads to that class and its get, the fourth entry.
         SymbolEntry& run = t.add("run", "a.py");
         SymbolEntry& app = t.add("App", "a.py", "class");
         attributes(app, {{"client", "Client"}});
         run.place_in(app.entity_id, "class", "App");
         const SymbolEntry& client = t.add("Client", "a.py", "class");
         t.add("get", "a.py", "function", &client);
       },
       on(Receiver::named, "self.client", "get"), "a.py:get@4", own_attribute},
      {"a receiver the code does not identify: the one member so named", "python",
       [](Tree& t) {
         // Nothing says what the receiver is. The guess works here because the tree has a single
         // member called frobnicate.
         t.add("main", "a.py");
         const SymbolEntry& widget = t.add("Widget", "b.py", "class");
         t.add("frobnicate", "b.py", "function", &widget);
       },
       on(Receiver::expression, "", "frobnicate"), "b.py:frobnicate@3", guess},
      // What no rule reaches.
      {"a reference never takes the guess", "python",
       [](Tree& t) {
         // The same entries as in the row before, where a call did reach the member.
         t.add("main", "a.py");
         const SymbolEntry& widget = t.add("Widget", "b.py", "class");
         t.add("frobnicate", "b.py", "function", &widget);
       },
       [] {
         CallSite site = on(Receiver::named, "w", "frobnicate");
         site.head = Head::local;
         site.reference = true;
         return site;
       }(),
       "", std::nullopt},
      {"a call inside a lambda reaches no test function", "python",
       [](Tree& t) {
         // The two functions share a file, where a bare name would normally find the top-level
         // one; in_lambda together with the test function is what rules it out.
         t.add("run_all", "tests/test_app.py");
         t.add("test_it", "tests/test_app.py");
       },
       [] {
         CallSite site = bare("test_it");
         site.in_lambda = true;
         return site;
       }(),
       "", std::nullopt},
      {"the caller itself is no target", "python", [](Tree& t) { t.add("main", "a.py"); }, bare("main"), "",
       std::nullopt},
      {"a constant of the file decides, and is no callee", "c",
       [](Tree& t) {
         // The constant in the caller's own file hides the function in src/util.c. The search
         // stops at it instead of going on to the project.
         t.add("main", "src/main.c");
         t.add("buffer", "src/main.c", "constant");
         t.add("buffer", "src/util.c");
       },
       bare("buffer"), "", std::nullopt},
      {"a type from outside the tree: its members are none of the tree's", "python",
       [](Tree& t) {
         // Widget has the tree's only get, which a guess would take. The stated type
         // requests.Session is not in the tree, and that must rule the guess out.
         t.add("main", "a.py");
         const SymbolEntry& widget = t.add("Widget", "b.py", "class");
         t.add("get", "b.py", "function", &widget);
       },
       headed(Head::typed, "requests.Session", "", "get"), "", std::nullopt},
  };
  std::set<CallRule> reached;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree(row.language);
    row.tree(tree);
    const auto found = tree.resolve(row.site);
    if (row.target.empty()) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    // ASSERT leaves the whole test, not just the row: found must hold a value before the lines
    // below read it, and later rows are then not run.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, row.target);
    EXPECT_EQ(name_of(found->second), name_of(*row.rule));
    // Collects the rule that was really used, not the one the row expected, so the check at the
    // end counts actual coverage.
    reached.insert(found->second);
  }
  // Runs over all the values below kCallRuleCount, so a newly added rule fails here until a row
  // reaches it.
  for (std::size_t rule = 0; rule < kCallRuleCount; ++rule)
    EXPECT_TRUE(reached.contains(static_cast<CallRule>(rule))) << "no row reaches " << kRuleNames[rule];
}

// An alias naming a path through itself (typedef A::B A;, which a template's typedefs can give)
// names no type, and the lookup ends.
TEST(CallResolutionTest, AnAliasNamedThroughItselfReachesNothing) {
  Tree tree("cpp");
  tree.add("f", "a.cpp");
  // To know A the lookup needs the path A.B, whose first part is A again. A lookup that followed
  // aliases without a limit would not end.
  tree.add("A", "a.cpp", "type_alias").aliased = "A.B";
  EXPECT_EQ(tree.resolve(headed(Head::typed, "A", "", "run")), std::nullopt);
}

}  // namespace
}  // namespace larkspindle::parser
