// Symbol entries, type-name extraction and the resolution order of the symbol table.
#include "core/parser/relations/symbol_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

using Names = std::vector<std::string>;

// Exercises the symbol table from entry to answer. Entities become entries holding the types,
// results and test marks their definitions state; entries and each file's imports go into a table;
// names and call sites are then resolved from a caller's file. The expected order is the same
// file, then imports, then anywhere within the caller's language family and project, then
// builtins. Many tests add the wrong candidate first, so that an answer taken from insertion order
// fails. Ids are random per entry, which makes an equal id proof of the entry chosen.
SymbolEntry entry(std::string name, std::string file, std::string language = "python", std::string type = "function") {
  return testing::symbol_entry(std::move(name), std::move(file), std::move(language), std::move(type));
}

// EXPECT_NE does not end the test, so a result of another kind falls through to a default id
// instead of a null dereference, and the caller's comparison then fails as well.
model::Uuid resolved_id(const SymbolResolution& r) {
  const auto* found = std::get_if<Resolved>(&r);
  EXPECT_NE(found, nullptr);
  return found ? found->entity_id : model::Uuid{};
}

TEST(RelationsSymbolTableTest, TypeNamesFollowThePatternWithoutWordBoundaries) {
  // A match may begin inside a word: getUser gives User, while the lowercase id gives nothing.
  EXPECT_EQ(extract_type_names("getUser(id: UserId)"), (Names{"User", "UserId"}));
  // What stands in the brackets is not reported, so String and Order are missing. On the next line
  // Option, Vec and List are left out too, and nothing remains.
  EXPECT_EQ(extract_type_names("HashMap<String, Order>"), (Names{"HashMap"}));
  EXPECT_EQ(extract_type_names("Option<User> Vec<User> List[User]"), Names{});
  EXPECT_EQ(extract_type_names("int string order"), Names{});
  // Repeats are kept here; dropping them is left to the caller.
  EXPECT_EQ(extract_type_names("Order Order"), (Names{"Order", "Order"}));
}

TEST(RelationsSymbolTableTest, EntriesCollectReferencedTypesPerKind) {
  model::Function f;
  f.name = "place";
  f.return_type = "Result<Order, Error>";
  f.parameters = "(order: Order, id: OrderId)";
  // A single space already counts as a body, whereas the struct below, with none set, has no body.
  f.body = " ";
  // The return type adds neither Result nor Error; the parameters alone account for both names.
  EXPECT_EQ(SymbolEntry::from_entity(model::Entity(f)).referenced_types, (Names{"Order", "OrderId"}));
  EXPECT_TRUE(SymbolEntry::from_entity(model::Entity(f)).has_body);

  model::Struct s;
  // Field names are searched as well as field types: Count comes from a name, User from a type,
  // and owner and int have no capital to match.
  s.fields = nlohmann::json::array({{{"name", "owner"}, {"type", "User"}}, {{"name", "Count"}, {"type", "int"}}});
  const SymbolEntry se = SymbolEntry::from_entity(model::Entity(s));
  EXPECT_EQ(se.referenced_types, (Names{"User", "Count"}));
  EXPECT_EQ(se.entity_type, "struct");
  EXPECT_FALSE(se.has_body);

  model::Table t;
  // Owner would match the pattern, but a table's fields are not taken as type references.
  t.fields = nlohmann::json::array({"Owner"});
  EXPECT_TRUE(SymbolEntry::from_entity(model::Entity(t)).referenced_types.empty());

  model::Interface i;
  // User occurs in both signatures and is listed once, so an entry drops the repeats that
  // extract_type_names keeps.
  i.methods = Names{"get(): User", "put(u: User, a: Account)"};
  EXPECT_EQ(SymbolEntry::from_entity(model::Entity(i)).referenced_types, (Names{"User", "Account"}));
}

// What a definition states of itself that others' resolution reads: its result type, from its
// signature or its docstring, and a test runner's annotation; each changes the entry's facts.
TEST(RelationsSymbolTableTest, EntriesReadWhatTheirDefinitionStates) {
  model::Function f;
  f.name = "make_client";
  f.language = "python";
  // The arrow, the module prefix and the Optional wrapper all have to go before TestClient is
  // left.
  f.return_type = "-> t.Optional[TestClient]";
  f.body = "def make_client():\n    return TestClient()\n";
  const SymbolEntry annotated = SymbolEntry::from_entity(model::Entity(f));
  EXPECT_EQ(annotated.returns, "TestClient");
  EXPECT_FALSE(annotated.returns_in_prose);
  // With no annotation left, the docstring's :rtype: is read instead. Only the last part of the
  // dotted path is kept, and the entry is marked as resting on prose.
  f.return_type.reset();
  f.body = "def make_client():\n    \"\"\"A client.\n\n    :rtype: requests.adapters.BaseAdapter\n    \"\"\"\n";
  const SymbolEntry prose = SymbolEntry::from_entity(model::Entity(f));
  EXPECT_EQ(prose.returns, "BaseAdapter");
  EXPECT_TRUE(prose.returns_in_prose);
  EXPECT_NE(resolution_facts(annotated), resolution_facts(prose));

  model::Function test;
  test.name = "awaitItem";
  test.language = "kotlin";
  // The annotation must be the whole word in front of the function: other annotations may follow
  // it, @TestInstance merely starts alike, and an @Test inside a string in the body does not
  // count.
  for (const auto& [head, is_test] : std::vector<std::pair<std::string, bool>>{
           {"@Test fun awaitItem() {}", true},
           {"@Test\n  @Timeout(5)\n  fun awaitItem() {}", true},
           {"@TestInstance fun awaitItem() {}", false},
           {"fun awaitItem() { check(\"@Test\") }", false}}) {
    test.body = head;
    EXPECT_EQ(SymbolEntry::from_entity(model::Entity(test)).is_test, is_test) << head;
  }
}

// Two entries resolve alike for others when their resolution facts compare equal: each fact tells
// them apart; a type's facts compare by what they hold, none as empty ones; where an entry starts
// and the call sites it holds are no facts of it.
TEST(RelationsSymbolTableTest, ResolutionFactsDifferByEachFactAlone) {
  // Each call allocates a new object, so two results never share a pointer even when their
  // contents are equal.
  const auto types = [](std::vector<std::string> bases, std::vector<std::pair<std::string, std::string>> attributes) {
    return ResolutionFacts::SharedTypeFacts{
        std::make_shared<const ResolutionFacts::TypeFacts>(ResolutionFacts::TypeFacts{bases, attributes})};
  };
  // Each row changes one field of a copy of the plain entry, so a fact missing from the comparison
  // fails under its own name. A new fact is covered only once it has a row here.
  const std::pair<const char*, std::function<void(SymbolEntry&)>> facts[] = {
      {"holder", [](SymbolEntry& e) { e.holder = SymbolEntry::Holder::type; }},
      {"owner", [](SymbolEntry& e) { e.owner = "Server"; }},
      {"owner_in_head", [](SymbolEntry& e) { e.owner_in_head = true; }},
      {"is_private", [](SymbolEntry& e) { e.is_private = true; }},
      {"is_static", [](SymbolEntry& e) { e.is_static = true; }},
      {"self_parameter", [](SymbolEntry& e) { e.self_parameter = true; }},
      {"is_test", [](SymbolEntry& e) { e.is_test = true; }},
      {"returns", [](SymbolEntry& e) { e.returns = "Client"; }},
      {"returns_in_prose", [](SymbolEntry& e) { e.returns_in_prose = true; }},
      {"bases", [&](SymbolEntry& e) { e.type_facts = types({"Base"}, {}); }},
      {"attributes", [&](SymbolEntry& e) { e.type_facts = types({}, {{"client", "Client"}}); }},
  };
  SymbolEntry plain;
  plain.name = "run";
  for (const auto& [what, change] : facts) {
    SymbolEntry other = plain;
    change(other);
    EXPECT_NE(resolution_facts(plain), resolution_facts(other)) << what;
  }
  SymbolEntry same = plain;
  same.type_facts = types({}, {});
  same.start_line = 9;
  same.call_sites.emplace();
  EXPECT_EQ(resolution_facts(plain), resolution_facts(same));
  // Equal contents behind different pointers: comparing the pointers instead of what they hold
  // would fail here.
  SymbolEntry one = plain, another = plain;
  one.type_facts = types({"Base"}, {{"client", "Client"}});
  another.type_facts = types({"Base"}, {{"client", "Client"}});
  EXPECT_EQ(resolution_facts(one), resolution_facts(another));
}

// A receiver holding what a call returns is of the type the callee's definition states: in the
// caller's file, or (a docstring's loose word) anywhere in its project; a call inside a lambda
// reaches no test function.
TEST(RelationsSymbolTableTest, ResultsTypeReceiversAndLambdasReachNoTests) {
  SymbolTable table;
  SymbolEntry client = entry("Client", "src/app.py", "python", "class");
  SymbolEntry get = entry("get", "src/app.py");
  get.start_line = 2;
  SymbolEntry mailer = entry("Mailer", "src/app.py", "python", "class");
  mailer.start_line = 4;
  SymbolEntry other_get = entry("get", "src/app.py");
  other_get.start_line = 5;
  SymbolEntry make = entry("make", "src/app.py");
  make.start_line = 7;
  make.returns = "Client";
  SymbolEntry loose = entry("loose", "src/app.py");
  loose.start_line = 9;
  loose.returns = "Mailer";
  loose.returns_in_prose = true;
  SymbolEntry caller = entry("use", "src/app.py");
  caller.start_line = 11;
  SymbolEntry test = entry("test_it", "tests/test_app.py");
  SymbolEntry runner = entry("run_all", "tests/test_app.py");
  runner.start_line = 5;
  // Owners are set before the loop below, because its braced list copies the entries; a later
  // change would not reach the table.
  get.place_in(client.entity_id, "class", "Client");
  other_get.place_in(mailer.entity_id, "class", "Mailer");
  for (const SymbolEntry& e : {client, get, mailer, other_get, make, loose, caller, test, runner}) table.add_entry(e);
  // Builds the site of a call such as make().get(): the name is the method called, and call names
  // the function whose result is the receiver.
  const auto returned = [](std::string call) {
    CallSite site;
    site.name = "get";
    site.receiver = Receiver::expression;
    site.head = Head::returned;
    site.call = std::move(call);
    return site;
  };
  EXPECT_EQ(table.resolve_call(caller, returned("make")), (CallTarget{get.entity_id, CallRule::returned_receiver}));
  EXPECT_EQ(table.resolve_call(caller, returned("loose")), (CallTarget{other_get.entity_id, CallRule::returned_receiver}));
  // The site still names make as its call, yet with a typed head the stated type decides, so
  // Client's get is not chosen.
  CallSite outside = returned("make");
  outside.head = Head::typed;
  outside.type = "requests.Session";  // no type of the tree: nothing, not the one get of a guess
  EXPECT_EQ(table.resolve_call(caller, outside), std::nullopt);

  CallSite bare;
  bare.name = "test_it";
  EXPECT_EQ(table.resolve_call(runner, bare), (CallTarget{test.entity_id, CallRule::file_top_level}));
  // Caller, name and file stay the same; the lambda flag alone turns the match into no answer.
  bare.in_lambda = true;
  EXPECT_EQ(table.resolve_call(runner, bare), std::nullopt);
}

// Of two entries of one name in the file, the one starting first, whichever was added first: an
// incremental run may leave a file's rows in another order than its parse.
TEST(RelationsSymbolTableTest, SameFileWinsThenTheEntryStartingFirst) {
  SymbolTable table;
  const SymbolEntry other = entry("helper", "src/other.py");
  SymbolEntry first = entry("helper", "src/app.py");
  SymbolEntry second = entry("helper", "src/app.py");
  first.start_line = 3;
  second.start_line = 9;
  // The wanted entry goes in last, so neither the first one added nor the other file can win by
  // insertion order.
  for (const auto& e : {other, second, first}) table.add_entry(e);
  // The import points at src/other.py, which has a helper too, and the file's own entry still
  // comes first.
  table.add_imports("src/app.py", {{"helper", "src.other", std::nullopt, false}});
  EXPECT_EQ(resolved_id(table.resolve_symbol("helper", "src/app.py")), first.entity_id);
  // Paths are compared component by component.
  EXPECT_EQ(resolved_id(table.resolve_symbol("helper", "src//./app.py/")), first.entity_id);
}

TEST(RelationsSymbolTableTest, ImportsPreferTheModuleTailAndElseAreExternal) {
  SymbolTable table;
  const SymbolEntry elsewhere = entry("render", "src/other/render.py");
  const SymbolEntry in_views = entry("render", "src/pkg/views.py");
  // The entry that does not fit the module goes in first. The tail pkg.views matches the end of
  // src/pkg/views.py, and that picks the second.
  table.add_entry(elsewhere);
  table.add_entry(in_views);
  table.add_entry(entry("main", "src/main.py"));
  // An import gives the name used in the file, its module and, where stated, the original name.
  // Without an original name, an external result carries the name used in the file, as print does
  // below.
  table.add_imports("src/main.py", {{"render", "pkg.views", std::nullopt, false},
                                    {"Widget", "crate::ui::Widget", "crate::ui::Widget", false},
                                    {"print", "mylib", std::nullopt, false}});
  EXPECT_EQ(resolved_id(table.resolve_symbol("render", "src/main.py")), in_views.entity_id);
  EXPECT_EQ(table.resolve_symbol("Widget", "src/main.py"),
            SymbolResolution(External{"crate::ui::Widget", "crate::ui::Widget"}));
  // An import decides before the builtin list is consulted.
  EXPECT_EQ(table.resolve_symbol("print", "src/main.py"), SymbolResolution(External{"mylib", "print"}));

  SymbolTable empty_of_render;
  empty_of_render.add_imports("a.py", {{"render", "pkg.views", std::nullopt, false}});
  EXPECT_EQ(empty_of_render.resolve_symbol("render", "a.py"), SymbolResolution(External{"pkg.views", "render"}));
}

TEST(RelationsSymbolTableTest, AnywherePrefersTheLanguageOfTheFile) {
  SymbolTable table;
  const SymbolEntry rust = entry("parse", "lib.rs", "rust");
  const SymbolEntry python = entry("parse", "util.py", "python");
  table.add_entry(rust);
  table.add_entry(python);
  // This entry is what gives main.py its language; without it the lookup below would have no
  // reason to prefer python over the rust entry added first.
  table.add_entry(entry("main", "main.py", "python"));
  EXPECT_EQ(resolved_id(table.resolve_symbol("parse", "main.py")), python.entity_id);
  // A file without entries has no language to keep to.
  EXPECT_EQ(resolved_id(table.resolve_symbol("parse", "unknown.py")), rust.entity_id);
  // With no entry and no import for print, the builtin list answers under the module name
  // __builtin__. A name missing there too stays unresolved.
  EXPECT_EQ(table.resolve_symbol("print", "main.py"), SymbolResolution(External{"__builtin__", "print"}));
  EXPECT_EQ(table.resolve_symbol("nothing_here", "main.py"), SymbolResolution(Unresolved{}));
}

TEST(RelationsSymbolTableTest, NamesResolveOnlyWithinTheCallersLanguageFamily) {
  struct Case {
    std::string caller_file, caller_language, target_file, target_language;
    bool resolves;
  };
  // C and C++, JavaScript and TypeScript, and Kotlin and Java reach each other; JavaScript and
  // Java do not, despite their names.
  for (const auto& c : std::vector<Case>{{"cmd/flags.go", "go", "third_party/gtest-all.cc", "cpp", false},
                                         {"src/fs.rs", "rust", "tests/fixtures/io.rb", "ruby", false},
                                         {"pkg/core.py", "python", "native/src/lib.rs", "rust", false},
                                         {"pkg/core.py", "python", "docs/guide.md", "markdown", false},
                                         {"src/app.js", "javascript", "src/lib.java", "java", false},
                                         {"src/main.c", "c", "include/util.hpp", "cpp", true},
                                         {"src/app.js", "javascript", "src/util.ts", "typescript", true},
                                         {"src/App.kt", "kotlin", "src/Util.java", "java", true}}) {
    SCOPED_TRACE(c.caller_file + " -> " + c.target_file);
    SymbolTable table;
    const SymbolEntry target = entry("Join", c.target_file, c.target_language);
    table.add_entry(target);
    // Without an entry the caller's file would have no language, and nothing would hold the lookup
    // to a family.
    table.add_entry(entry("caller", c.caller_file, c.caller_language));
    // The file says Joined for what the module calls Join, so the lookup has to go by the original
    // name.
    table.add_imports(c.caller_file, {{"Joined", "strings", "Join", false}});
    EXPECT_EQ(table.resolve_symbol("Join", c.caller_file),
              c.resolves ? SymbolResolution(Resolved{target.entity_id}) : SymbolResolution(Unresolved{}));
    // An imported name is held to the family too, and is then from outside the indexed symbols.
    EXPECT_EQ(table.resolve_symbol("Joined", c.caller_file),
              c.resolves ? SymbolResolution(Resolved{target.entity_id}) : SymbolResolution(External{"strings", "Join"}));
  }
}

TEST(RelationsSymbolTableTest, TiesGoToTheNearestFileWhateverTheOrderOfAddition) {
  struct Case {
    std::string caller;
    std::vector<std::string> candidates;
    std::string nearest;
  };
  // Folders are compared from the front of the path: /other/lib/c.py gains nothing from also
  // having a lib folder. For core.py no candidate shares a folder, and b.py wins by lying in the
  // same one, though a/a.py sorts before it.
  for (const auto& c : std::vector<Case>{
           {"src/pkg/core.py", {"tests/test_core.py", "examples/demo.py", "src/pkg/util.py"}, "src/pkg/util.py"},
           // A subfolder of the folder shares all of it.
           {"src/pkg/core.py", {"tests/pkg/util.py", "src/pkg/sub/util.py", "src/util.py"}, "src/pkg/sub/util.py"},
           {"src/pkg/core.py", {"tests/util.py", "src/other/util.py"}, "src/other/util.py"},
           {"/repo/lib/a.py", {"/repo/tools/b.py", "/other/lib/c.py"}, "/repo/tools/b.py"},
           {"core.py", {"tests/t.py", "b.py", "a/a.py"}, "b.py"}}) {
    std::vector<std::string> order = c.candidates;
    // next_permutation reports found as false once it wraps around to sorted order, so starting
    // sorted makes the loop cover every order: six for three candidates, two for two.
    std::ranges::sort(order);
    do {
      SCOPED_TRACE(c.caller + " among " + order.front() + ", ...");
      SymbolTable table;
      model::Uuid expected{};
      for (const auto& file : order) {
        const SymbolEntry candidate = entry("helper", file);
        // Ids are new on each pass, so the expected one must be picked up while the entries are
        // made.
        if (file == c.nearest) expected = candidate.entity_id;
        table.add_entry(candidate);
      }
      table.add_entry(entry("main", c.caller));
      EXPECT_EQ(resolved_id(table.resolve_symbol("helper", c.caller)), expected);
      // An import whose module names none of the files falls to the same order.
      table.add_imports(c.caller, {{"helper", "nowhere", std::nullopt, false}});
      EXPECT_EQ(resolved_id(table.resolve_symbol("helper", c.caller)), expected);
    } while (std::ranges::next_permutation(order).found);
  }
}

// The anywhere step keeps to the caller's project and, from library code, out of the tests, with
// projects set before or after the entries; the same file and imports are not held to either.
TEST(RelationsSymbolTableTest, AnywhereKeepsToTheCallersProjectAndLibrariesOutOfTheirTests) {
  const processing::ProjectLayout layout("/r", {{"/r/a", false}, {"/r/b", false}});
  // Setting the projects last requires the table to place entries it already holds.
  for (const bool projects_first : {true, false}) {
    SCOPED_TRACE(projects_first ? "projects set first" : "projects set last");
    SymbolTable table;
    if (projects_first) table.set_projects(layout);
    const SymbolEntry in_b = entry("parse", "/r/b/parse.py");
    const SymbolEntry in_tests = entry("fixture", "/r/a/tests/conftest.py");
    const SymbolEntry library = entry("main", "/r/a/src/main.py");
    for (const auto& e : {in_b, in_tests, library, entry("test_main", "/r/a/tests/test_main.py")}) table.add_entry(e);
    table.add_imports("/r/a/src/main.py", {{"parse", "b.parse", std::nullopt, false}});
    if (!projects_first) table.set_projects(layout);
    // This lookup does not consult imports, and the only parse lies in project b, so it finds
    // nothing; the full resolution below reaches it through the import.
    EXPECT_EQ(table.find_prefer_local("parse", "/r/a/src/main.py"), nullptr);
    EXPECT_EQ(resolved_id(table.resolve_symbol("parse", "/r/a/src/main.py")), in_b.entity_id);
    EXPECT_EQ(table.resolve_symbol("fixture", "/r/a/src/main.py"), SymbolResolution(Unresolved{}));
    EXPECT_EQ(resolved_id(table.resolve_symbol("fixture", "/r/a/tests/test_main.py")), in_tests.entity_id);
    // The barrier runs one way: a test may reach library code in its project, while library code
    // may not reach the tests.
    EXPECT_EQ(resolved_id(table.resolve_symbol("main", "/r/a/tests/test_main.py")), library.entity_id);
    EXPECT_EQ(table.resolve_symbol("main", "/r/b/parse.py"), SymbolResolution(Unresolved{}));
    // A file without entries is placed by its path alone.
    EXPECT_EQ(table.resolve_symbol("fixture", "/r/a/src/new.py"), SymbolResolution(Unresolved{}));
    EXPECT_EQ(resolved_id(table.resolve_symbol("fixture", "/r/a/tests/new.py")), in_tests.entity_id);
  }
}

TEST(RelationsSymbolTableTest, SecondImportListReplacesTheFirst) {
  SymbolTable table;
  table.add_imports("a.py", {{"x", "m1", std::nullopt, false}});
  // Both spellings name the same file, so the second list takes the place of the first instead of
  // adding to it. A file's imports must therefore be passed in one call.
  table.add_imports("./a.py", {{"y", "m2", std::nullopt, false}});
  EXPECT_EQ(table.resolve_symbol("x", "a.py"), SymbolResolution(Unresolved{}));
  EXPECT_EQ(table.resolve_symbol("y", "a.py"), SymbolResolution(External{"m2", "y"}));
}

}  // namespace
}  // namespace larkspindle::parser
