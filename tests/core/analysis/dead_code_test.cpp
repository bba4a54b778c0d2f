// Dead-code detection on a real database: which edges count, the entry-point rules (the path rule
// read below the job's target), public access from the stored modifiers, and the findings; and over
// the fixture of every shape (tests/fixtures/analysis/dead_code_shapes, which bench/dead_code_oracle.py
// judges too), the uses the index holds and the calls the language and the test runners make.
#include "core/analysis/dead_code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/analysis/analysis_fixture.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/index_fixture.hpp"

namespace larkspindle::analysis {
namespace {

namespace fs = std::filesystem;
using testing::AnalysisDb;
using testing::ok;

// Tests of the detector through its public entry, mostly over rows written by hand. A test puts
// entities and edges into the temporary index with the helpers of `AnalysisDb`, calls `run`, and
// compares what `titles` gives with the titles it expects. Rows must be in place before `run`,
// since the job reads the database when it is called. A row that states no type or language is
// taken as a Python function, as the finding's metadata below shows.
class DeadCodeTest : public AnalysisDb {
 protected:
  // Runs the analysis as a job on `target` and returns the titles of its findings.
  AnalysisResults run(const std::string& target = "/proj") const {
    // The api is built anew for each call over the fixture's own database, so it sees every row
    // the test has inserted so far and `run` keeps no state between calls.
    const AnalysisApi api(database());
    return ok(api.analyze(target, AnalysisType::DeadCode, Severity::Info));
  }
  // One title per finding, in the order of the findings and with duplicates kept, so a test can
  // compare the whole list or count how often one title occurs.
  static std::vector<std::string> titles(const AnalysisResults& r) {
    std::vector<std::string> out;
    for (const auto& f : r.findings) out.push_back(f->title);
    return out;
  }
};

// Goes through `JobManager` directly, not through `run`, and checks two separate things: that a
// job over no rows succeeds with zero counts, and that a report with nothing in it gives the
// all-clear text.
TEST_F(DeadCodeTest, AnEmptyIndexIsClean) {
  auto jobs = JobManager::with_config(database(), AnalysisLimits{});
  // Creating the job only yields its id; the analysis happens in `execute_job`, which takes that
  // id.
  const auto id = jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  const auto r = ok(jobs->execute_job(id));
  EXPECT_EQ(r.summary.total_findings, 0u);
  EXPECT_EQ(r.summary.entities_analyzed, 0u);
  // A fresh report, not the one of the job above: the text depends only on the report's own lists,
  // and with all of them empty exactly one line is expected.
  DeadCodeReport report;
  report.generate_recommendations();
  EXPECT_EQ(report.recommendations, std::vector<std::string>{"No dead code detected - your codebase is clean!"});
}

// Each edge type gets a target of its own, reached by one edge from `caller`, so whether that
// target is reported depends on the type of that edge alone.
TEST_F(DeadCodeTest, OnlyTheTargetsOfTheFiveForwardEdgeTypesAreReferenced) {
  insert({.id = "caller", .name = "caller"});
  insert({.id = "Widget", .name = "Widget", .type = "class"});
  edge("caller", "Widget", "calls");  // a class reached by a call is used
  // `referenced` says whether an edge of this type makes its target used; the finding is expected
  // exactly when it is false.
  struct Case {
    std::string type;
    bool referenced;
  };
  // Six rows count as a use: the five forward types, and `CALLS` to show that case does not
  // matter. The other twelve do not: the reverse names, which point from the used entity back to
  // its user, the membership and override types, and a type nobody defines.
  const std::vector<Case> cases = {
      {"calls", true},       {"CALLS", true},         {"inherits", true},        {"implements", true},
      {"uses", true},        {"references", true},    {"calledby", false},       {"called_by", false},
      {"used_by", false},    {"inherited_by", false}, {"implemented_by", false}, {"referenced_by", false},
      {"method_of", false},  {"has_method", false},   {"overrides", false},      {"overridden_by", false},
      {"related_to", false}, {"no_such_type", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The edge is made by id and the finding is titled by name, so the two are kept apart: for i =
    // 6 (`calledby`) the edge goes to `t6`, and the title looked for is "Unused function:
    // target_6".
    const std::string id = "t" + std::to_string(i);
    insert({.id = id, .name = "target_" + std::to_string(i)});
    edge("caller", id, cases[i].type);
  }
  const auto r = run();
  const auto reported = titles(r);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Compares whole titles, so `target_1` is not mistaken for `target_10`. Asking for exactly one
    // also means that a target reported twice would not pass as listed.
    const bool listed = std::ranges::count(reported, "Unused function: target_" + std::to_string(i)) == 1;
    EXPECT_EQ(listed, !cases[i].referenced) << cases[i].type;
  }
  // The source of edges is not thereby used.
  EXPECT_EQ(std::ranges::count(reported, "Unused function: caller"), 1);
  EXPECT_EQ(std::ranges::count(reported, "Unused class: Widget"), 0);
  // The 18 targets plus `caller` and `Widget` make 20: entities found to be in use are counted as
  // analyzed as well.
  EXPECT_EQ(r.summary.entities_analyzed, cases.size() + 2);
}

// Calls `is_entry_point` without a database. The path is under /lib, which the path rule does not
// match, so each result comes from the name alone even though the entity is public.
TEST(DeadCodeEntryPoints, NameAndMarkerRules) {
  struct Case {
    std::string name;
    bool entry;
  };
  // The cases fix the edges of the rule. A name after `::` counts like a bare one
  // (`Server::main`), but only as a whole, so `running` is no `run`. `Main` is accepted while
  // `Service::Run` is not, so case is not ignored throughout. A decorator or annotation kept in
  // front of the name counts too, and there `@APP.ROUTE` shows that upper case matches.
  for (const auto& c : std::vector<Case>{{"main", true},
                                         {"Main", true},
                                         {"__main__", true},
                                         {"Service::run", true},
                                         {"Server::main", true},
                                         {"Service::Run", false},
                                         {"running", false},
                                         {"handler", true},
                                         {"@APP.ROUTE('/x') index", true},
                                         {"@GetMapping list", true},
                                         {"helper", false}}) {
    // The last value in the braces is public access. The second argument is the path the path rule
    // reads, given apart from the entity's own path.
    EXPECT_EQ(is_entry_point({"id", c.name, "/lib/x.py", 1, "python", true}, "/lib/x.py"), c.entry) << c.name;
  }
}

// One entity is tried under several paths, then once more without public access. `/Controllers/`
// matches with its capital, and the private twin fails on the very path that made the public one
// an entry point.
TEST(DeadCodeEntryPoints, ThePathRuleNeedsPublicAccess) {
  const EntityInfo info{"id", "list_users", "/proj/api/users.py", 1, "python", true};
  EXPECT_TRUE(is_entry_point(info, "/api/users.py"));
  EXPECT_TRUE(is_entry_point(info, "/Controllers/users.py"));
  EXPECT_FALSE(is_entry_point({"id", "list_users", "/proj/api/users.py", 1, "python", false}, "/api/users.py"));
  // The entity's own path still holds /api/ here, yet the answer is false: only the path passed as
  // the second argument is read, so the caller must pass the one below the target.
  EXPECT_FALSE(is_entry_point(info, "/lib/users.py"));
}

TEST_F(DeadCodeTest, ThePathRuleReadsThePathBelowTheTarget) {
  // A project whose own folder names look like entry points ("server-app"): only the path below
  // the target decides, so a public helper in lib/ is still reported.
  std::filesystem::create_directories(dir_.path() / "server-app" / "lib");
  // `canonical` fails on a path that does not exist, so the folders are made first. It also
  // resolves symbolic links in the temporary directory, so that the stored paths and the target
  // begin with the same text. The source files themselves are never written; the rows alone stand
  // for them.
  const auto project = std::filesystem::canonical(dir_.path() / "server-app");
  const auto inside = (project / "lib" / "util.py").string();
  const auto api_file = (project / "api" / "users.py").string();
  // A row whose path is not below the target. The job must leave it out, although its name and
  // modifiers are like those of the helper that is reported.
  const std::string outside = "/srv/app/lib/util.py";
  const std::string pub = R"({"access_modifiers":"public"})";
  insert({.id = "a", .name = "helper", .file_path = inside, .data = pub});
  insert({.id = "b", .name = "list_users", .file_path = api_file, .data = pub});
  insert({.id = "c", .name = "outside_helper", .file_path = outside, .data = pub});
  const auto reported = titles(run(project.string()));
  // Of three public functions one is left. Below the target `helper` is at lib/util.py, which no
  // rule matches; `list_users` is at api/users.py and so is an entry point; `outside_helper` does
  // not belong to the target.
  EXPECT_EQ(reported, std::vector<std::string>{"Unused function: helper"});
}

// Access shows in the confidence of a finding: 0.5 for a public entity, which code outside the
// index may call, and 0.9 for the others. None of these paths looks like an entry point, so public
// access lowers the confidence here but does not drop the finding.
TEST_F(DeadCodeTest, PublicAccessComesFromTheStoredModifiers) {
  struct Case {
    std::string data;
    double confidence;
  };
  // The modifiers may be a string or an array, and case is ignored. The match is on part of the
  // text, which is why `republic` counts as public. An object without the key and a JSON null both
  // count as not public. The `pub(crate)` row needs the delimiter `j`, because its `)"` would end
  // a plain raw string too early.
  const std::vector<Case> cases = {{R"({"access_modifiers":"public"})", 0.5},
                                   {R"({"access_modifiers":"Public static"})", 0.5},
                                   {R"j({"access_modifiers":"pub(crate)"})j", 0.5},
                                   {R"({"access_modifiers":["static","public"]})", 0.5},
                                   {R"({"access_modifiers":"private"})", 0.9},
                                   {R"({"access_modifiers":"republic"})", 0.5},
                                   {R"({})", 0.9},
                                   {"null", 0.9}};
  // The line number carries the index of the case, plus one so that lines start at 1. A finding
  // can then be traced to its case whatever order the findings come in.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    insert({.id = "e" + std::to_string(i),
            .name = "fn" + std::to_string(i),
            .line = static_cast<std::uint32_t>(i + 1),
            .data = cases[i].data});
  }
  const auto r = run();
  // Every case must be reported before the loop means anything: with a finding missing, the loop
  // would pass over its case without a word.
  ASSERT_EQ(r.findings.size(), cases.size());
  for (const auto& f : r.findings) {
    const std::size_t i = f->line_number.value() - 1;
    EXPECT_EQ(f->metadata->at("confidence"), cases[i].confidence) << cases[i].data;
  }
}

// The four rows are functions that nothing uses and would be reported in another language. Only
// the Python class is, and the count of 1 shows that the others are left out when the entities are
// loaded, not merely dropped from the findings.
TEST_F(DeadCodeTest, MarkupAndSchemaLanguagesAreNeverRead) {
  for (const auto* language : {"graphql", "html", "css", "sql"}) {
    // Only the id and the language differ between these rows; the id is built from the language
    // because the shared name and path would not tell them apart.
    insert({.id = std::string("x-") + language, .name = "f", .file_path = "/proj/a", .language = language});
  }
  insert({.id = "py", .name = "kept", .type = "class"});
  const auto r = run();
  EXPECT_EQ(titles(r), std::vector<std::string>{"Unused class: kept"});
  EXPECT_EQ(r.summary.entities_analyzed, 1u);
}

// Pins each field of one finding, so a change to a wording, the severity or the metadata shows up
// here first.
TEST_F(DeadCodeTest, TheFindingOfAnUnusedFunction) {
  insert({.id = "f",
          .name = "parse_args",
          .file_path = "/proj/lib/cli.py",
          .line = 12,
          .data = R"({"access_modifiers":"public"})"});
  const auto r = run();
  // Stops the test before `findings[0]` is read from an empty list.
  ASSERT_EQ(r.findings.size(), 1u);
  const auto& f = *r.findings[0];
  EXPECT_EQ(f.analysis_type, AnalysisType::DeadCode);
  EXPECT_EQ(f.severity, Severity::Medium);
  EXPECT_EQ(f.title, "Unused function: parse_args");
  EXPECT_EQ(f.description, "No incoming calls or references");
  EXPECT_EQ(f.file_path, "/proj/lib/cli.py");
  EXPECT_EQ(f.line_number, 12u);
  // The finding has no entity id; the entity can be known from the metadata, the path and the
  // line.
  EXPECT_FALSE(f.entity_id);
  // Compares the serialized text, so the set of keys, their alphabetical order and the way the
  // number is written are all fixed. The confidence is 0.5 because the row is public.
  EXPECT_EQ(f.metadata->dump(),
            R"({"confidence":0.5,"entity_name":"parse_args","entity_type":"function","language":"python",)"
            R"("reason":"No incoming calls or references"})");
}

// A function a package re-exports, called only through `from pkg import f` and `pkg.f()`, is used,
// though a class of the package has a method of its name.
TEST_F(DeadCodeTest, AFunctionUsedThroughTheImportsOfItsPackageIsUsed) {
  dir_.write("proj/pyproject.toml", "[project]\nname = \"site\"\n");
  dir_.write("proj/pkg/__init__.py", "from .helpers import url_for as url_for\n");
  dir_.write("proj/pkg/helpers.py", "def url_for(endpoint):\n    return endpoint\n");
  // The method that shares the function's name. Nothing calls it, so it shows whether a call is
  // tied to the imported function or to anything named `url_for`.
  dir_.write("proj/pkg/app.py", "class App:\n    def url_for(self, endpoint):\n        return endpoint\n");
  dir_.write("proj/site/views.py", "from pkg import url_for\n\n\ndef show():\n    return url_for(\"x\")\n");
  dir_.write("proj/site/more.py", "import pkg\n\n\ndef other():\n    return pkg.url_for(\"y\")\n");
  pipeline::PipelineConfig config;
  // The pipeline writes to the same database file the fixture reads, so the `run` below sees the
  // entities and edges parsed from these sources. Indexing has to finish before that call.
  config.database_config.path = database_path().string();
  ok(ok(pipeline::CodebasePipeline::create(config)).analyze_directory(dir_.path() / "proj"));
  std::vector<std::string> unused;
  // The loop reads a data member of the temporary that `run` returns, which keeps the whole result
  // alive until the loop ends. The file name is put before the title because both functions would
  // have the same title, "Unused function: url_for".
  for (const auto& f : run((dir_.path() / "proj").string()).findings)
    if (f->file_path) unused.push_back(fs::path(*f->file_path).filename().string() + " " + f->title);
  EXPECT_EQ(std::ranges::count(unused, "helpers.py Unused function: url_for"), 0) << ::testing::PrintToString(unused);
  // The method must still be reported. Without this check, a detector that took every `url_for` as
  // used would pass the line above.
  EXPECT_EQ(std::ranges::count(unused, "app.py Unused function: url_for"), 1) << ::testing::PrintToString(unused);
}

// Drives the detector step by step instead of through a job. The two find calls take no arguments
// and answer from what the three calls before them stored in the detector, so the rows, the edges
// and the entry points have to be loaded first.
TEST_F(DeadCodeTest, DetectorListsKeepRowOrderAndRecommendationsCount) {
  insert({.id = "a", .name = "one"});
  insert({.id = "b", .name = "two"});
  insert({.id = "c", .name = "C", .type = "class"});
  edge("a", "c", "inherits");
  DeadCodeDetector detector(database().pool());
  ok(detector.load_entities());
  ok(detector.build_relationship_graphs());
  // Takes the target because the path rule reads each path below it.
  ok(detector.identify_entry_points(AnalysisTarget("/proj")));
  DeadCodeReport report;
  report.unused_functions = detector.find_unused_functions();
  report.unused_classes = detector.find_unused_classes();
  ASSERT_EQ(report.unused_functions.size(), 2u);
  EXPECT_EQ(report.unused_functions[0].name, "one");
  EXPECT_EQ(report.unused_functions[1].name, "two");
  // The `inherits` edge from `a` makes the class used. `a` is still in the list of functions,
  // since being the source of an edge is no use.
  EXPECT_TRUE(report.unused_classes.empty());
  // Works from the lists just filled in: two functions give the number in the text, and the empty
  // class list adds no line of its own.
  report.generate_recommendations();
  EXPECT_EQ(report.recommendations,
            std::vector<std::string>{"Consider removing 2 unused functions to reduce code maintenance burden"});
}

// A row that cannot be read must fail the whole job, not be skipped, since leaving an entity out
// quietly would make the findings incomplete.
TEST_F(DeadCodeTest, AnUnreadableRowFailsTheRunAndAddsNothing) {
  insert({.id = "a", .name = "one"});
  // Set by SQL because the insert helper takes an unsigned line number and cannot express -1.
  sql("UPDATE entities SET start_line = -1");
  auto jobs = JobManager::with_config(database(), AnalysisLimits{});
  const auto id = jobs->create_job("/proj", AnalysisType::DeadCode, Severity::Info);
  // The failure comes back as a value, so it is kept whole here and not unwrapped; the check below
  // makes sure there is an error to read.
  const auto failed = jobs->execute_job(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Database);
  // The job can still be looked up after it failed. Its progress stays at 0.1, the point it had
  // reached, and does not move on to completion.
  const auto job = jobs->get_job(id);
  EXPECT_EQ(job->message, "Failed");
  EXPECT_EQ(job->progress, 0.1);
}

// One expectation about the fixture tree. `file` and `title` together form the key that is looked
// up; `what` only names the shape when the check fails.
struct Shape {
  std::string what;
  std::string file;   // below the fixture's folder
  std::string title;  // of the finding, "Unused function: name": every entity of the name in the file
  bool reported;
};

// Indexes real source files and not rows written by hand, so the parsers, the edges they store and
// the rules of the detector are tested together. It needs nothing from `DeadCodeTest` and builds a
// database of its own.
TEST(DeadCodeShapes, WhatTheIndexUsesTheRuntimeCallsOrAFrameworkLoadsIsNotReported) {
  // Most groups set shapes that must stay silent beside planted ones that must be reported, so
  // neither a detector that reports nothing nor one that reports everything can pass. A row with
  // false holds whenever its key is absent, so a new row has to spell the file and the name
  // exactly as the fixture does.
  const std::vector<Shape> shapes = {
      // Uses the index holds.
      {"an overload stub shares its definition's calls", "python/pkg/core.py", "Unused function: locate", false},
      {"so does a typing.overload stub", "python/pkg/core.py", "Unused function: pick", false},
      {"an override of a method called on its base", "python/pkg/core.py", "Unused function: render", false},
      {"a method no call reaches, beside it", "python/pkg/core.py", "Unused function: shout", true},
      {"a function called from its module's top level", "python/pkg/core.py", "Unused function: module_level_only",
       false},
      {"a callback passed by keyword", "python/pkg/passed.py", "Unused function: _set_app", false},
      {"a handler appended to a list", "python/pkg/passed.py", "Unused function: on_error", false},
      {"a method used as a decorator without parentheses", "python/pkg/passed.py", "Unused function: app_url_defaults",
       false},
      {"a function returned by name", "python/pkg/passed.py", "Unused function: decorator", false},
      {"a function nothing names", "python/pkg/passed.py", "Unused function: never_passed", true},
      {"a nested function returned over the parameter it rebinds", "python/pkg/passed.py", "Unused function: finalize",
       false},
      {"a method called on a value of no stated type", "python/pkg/duck.py", "Unused function: process", false},
      {"a method of its class no call names", "python/pkg/duck.py", "Unused function: unparsed", true},
      {"a factory another module's top level calls", "python/pkg/factory.py", "Unused function: create_app", false},
      {"one no module calls", "python/pkg/factory.py", "Unused function: create_other_app", true},
      // What the language calls.
      {"a data-model method", "python/pkg/core.py", "Unused function: __eq__", false},
      {"a constructor", "python/pkg/core.py", "Unused function: __init__", false},
      {"a context manager's hooks", "python/pkg/core.py", "Unused function: __exit__", false},
      {"a property and its setter", "python/pkg/core.py", "Unused function: name", false},
      {"a property whose decorator line has a comment", "python/pkg/core.py", "Unused function: title", false},
      {"a descriptor named after property", "python/pkg/core.py", "Unused function: logger", false},
      {"a plain method nothing calls", "python/pkg/core.py", "Unused function: never_called", true},
      // What a package exports.
      {"a name its __init__.py lists in __all__", "python/pkg/shown.py", "Unused function: public_name", false},
      {"one it does not list", "python/pkg/shown.py", "Unused function: not_listed", true},
      {"a name an __init__.py without __all__ imports", "python/pkg/plain/impl.py", "Unused function: reexported",
       false},
      {"one it does not import", "python/pkg/plain/impl.py", "Unused function: internal_only", true},
      // What the test runners call.
      {"a pytest test function", "python/tests/test_core.py", "Unused function: test_draw", false},
      {"a test method of a test class", "python/tests/test_core.py", "Unused function: test_again", false},
      {"the class holding it", "python/tests/test_core.py", "Unused class: TestDraw", false},
      {"a set-up hook", "python/tests/test_core.py", "Unused function: setup_method", false},
      {"a pytest fixture with arguments", "python/tests/test_core.py", "Unused function: text", false},
      {"a fixture of conftest.py", "python/tests/conftest.py", "Unused function: session", false},
      {"a pytest hook", "python/tests/conftest.py", "Unused function: pytest_configure", false},
      {"a test file's helper", "python/tests/test_core.py", "Unused function: helper_never_used", true},
      {"a test class's helper method", "python/tests/test_core.py", "Unused function: unused_method_helper", true},
      {"a library function named like a test", "python/pkg/core.py", "Unused function: test_connection", true},
      {"Go's TestX", "go/lib_test.go", "Unused function: TestAdd", false},
      {"Go's BenchmarkX", "go/lib_test.go", "Unused function: BenchmarkAdd", false},
      {"Go's ExampleX", "go/lib_test.go", "Unused function: ExampleAdd", false},
      {"a Go name Test does not begin as a word", "go/lib_test.go", "Unused function: Testify", true},
      {"a Go test file's helper", "go/lib_test.go", "Unused function: unusedGoHelper", true},
      {"JUnit's @Test", "java/src/test/java/CalcTest.java", "Unused function: adds", false},
      {"JUnit's @ParameterizedTest under another annotation", "java/src/test/java/CalcTest.java",
       "Unused function: addsMany", false},
      {"the JUnit class", "java/src/test/java/CalcTest.java", "Unused class: CalcTest", false},
      {"a JUnit class's helper", "java/src/test/java/CalcTest.java", "Unused function: unusedJavaHelper", true},
      {"Kotlin's @Test", "kotlin/src/test/kotlin/CalcTest.kt", "Unused function: adds", false},
      {"a Kotlin test class's helper", "kotlin/src/test/kotlin/CalcTest.kt", "Unused function: unusedKotlinHelper",
       true},
      {"Rust's #[test]", "rust/src/lib.rs", "Unused function: adds", false},
      {"an async runtime's #[tokio::test]", "rust/src/lib.rs", "Unused function: adds_later", false},
      {"a Rust test module's helper", "rust/src/lib.rs", "Unused function: unused_rust_helper", true},
      // What a decorator or an annotation registers.
      {"a command", "python/pkg/registered.py", "Unused function: greet", false},
      {"a route", "python/pkg/registered.py", "Unused function: index", false},
      {"a hook implementation", "python/pkg/registered.py", "Unused function: pytest_addoption", false},
      {"a pytest hookimpl with arguments", "python/pkg/registered.py", "Unused function: collect_modifications", false},
      {"a function under a plain wrapper", "python/pkg/registered.py", "Unused function: cached_but_unused", true},
      {"a static method", "python/pkg/registered.py", "Unused function: static_but_unused", true},
      {"a class a decorator registers", "python/pkg/registered.py", "Unused class: ToolsAdmin", false},
      {"a dataclass", "python/pkg/registered.py", "Unused class: PlainData", true},
      {"a decorated TypeScript method", "ts/cats.controller.ts", "Unused function: findAll", false},
      {"an undecorated one", "ts/cats.controller.ts", "Unused function: plantedUnusedTs", true},
      {"a TypeScript class nothing names", "ts/cats.controller.ts", "Unused class: PlantedUnusedTsClass", true},
      {"a Spring mapping", "java/src/main/java/app/Jobs.java", "Unused function: list", false},
      {"a scheduled method", "java/src/main/java/app/Jobs.java", "Unused function: tick", false},
      {"a Java method nothing calls", "java/src/main/java/app/Jobs.java", "Unused function: plantedUnusedJava", true},
      {"a Java class nothing names", "java/src/main/java/app/Jobs.java", "Unused class: PlantedUnusedJavaClass", true},
      {"an injected Kotlin method", "kotlin/src/main/kotlin/Service.kt", "Unused function: configure", false},
      {"a Kotlin method nothing calls", "kotlin/src/main/kotlin/Service.kt", "Unused function: plantedUnusedKotlin",
       true},
      {"a Kotlin class nothing names", "kotlin/src/main/kotlin/Service.kt", "Unused class: PlantedUnusedKotlinClass",
       true},
      // Classes named as values.
      {"a class passed to a function", "python/pkg/values.py", "Unused class: Widget", false},
      {"a class passed to a method", "python/pkg/values.py", "Unused class: Api", false},
      {"a class whose method is called", "python/pkg/values.py", "Unused class: Maker", false},
      {"a class isinstance tests", "python/pkg/values.py", "Unused class: Kind", false},
      {"a class stored in a dict", "python/pkg/values.py", "Unused class: RowSplitter", false},
      {"a class named by annotations and attributes", "python/pkg/values.py", "Unused class: ColorType", false},
      {"a method read from a receiver of no stated type", "python/pkg/values.py", "Unused function: on_done", false},
      {"a class nothing names", "python/pkg/values.py", "Unused class: NeverNamed", true},
      // Inheritance across files.
      {"a class extended in another file", "python/pkg/views/base.py", "Unused class: BaseView", false},
      {"an override of a method called on its base in another file", "python/pkg/views/pages.py",
       "Unused function: handle", false},
      {"an override of a base method nothing calls", "python/pkg/views/pages.py", "Unused function: unused_hook", true},
      // Overrides of a base outside the tree.
      {"HTMLParser.handle_starttag", "python/pkg/outside.py", "Unused function: handle_starttag", false},
      {"NodeVisitor.visit_Name", "python/pkg/outside.py", "Unused function: visit_Name", false},
      {"Handler.emit", "python/pkg/outside.py", "Unused function: emit", false},
      {"a method of an exception, which calls none", "python/pkg/outside.py", "Unused function: unused_detail", true},
      {"Comparable.compareTo", "java/src/main/java/app/Jobs.java", "Unused function: compareTo", false},
      // The program's own dispatch.
      {"a method a getattr's literal prefix reaches", "python/pkg/dispatch.py", "Unused function: visit_Const", false},
      {"a method of that hierarchy it does not", "python/pkg/dispatch.py", "Unused function: other_unused", true},
      {"a method chosen by a conditional", "python/pkg/dispatch.py", "Unused function: default_on_error", false},
      {"a method a class body names", "python/pkg/dispatch.py", "Unused function: _simple", false},
      {"a getter a class body passes to property", "python/pkg/dispatch.py", "Unused function: _get_depth", false},
      {"an exception class raised by name", "python/pkg/dispatch.py", "Unused class: StopDraining", false},
      {"an exception class caught as a name", "python/pkg/dispatch.py", "Unused class: StopCounting", false},
      // Code no one maintains.
      {"a minified file", "js/app-min.js", "Unused function: minifiedOther", false},
      {"a file of lines too long for a person", "js/packed.js", "Unused function: packedHelper", false},
      {"a bundle", "js/editor.bundle.js", "Unused function: bundledHelper", false},
      {"a library's banner", "js/banner.js", "Unused function: bannerHelper", false},
      {"a maintained script's function nothing calls", "js/main.js", "Unused function: plantedUnusedJs", true},
      {"its class nothing names", "js/main.js", "Unused class: PlantedUnusedJsClass", true},
      // What a framework loads by its place, or finds by a name in text.
      {"a migration", "python/app/migrations/0001_initial.py", "Unused class: Migration", false},
      {"a management command", "python/app/management/commands/seed.py", "Unused class: Command", false},
      {"its handle", "python/app/management/commands/seed.py", "Unused function: handle", false},
      {"a template tag library's function", "python/app/templatetags/shop_tags.py", "Unused function: format_cents",
       false},
      {"an Alembic revision", "python/alembic/versions/1a2b_add_checks.py", "Unused function: upgrade", false},
      {"an application's configuration", "python/app/apps.py", "Unused class: ShopConfig", false},
      {"a model's inner Meta", "python/app/models.py", "Unused class: Meta", false},
      {"a view named only as a receiver", "python/app/views.py", "Unused class: CheckDetail", false},
      {"a view no route names", "python/app/views.py", "Unused class: UnroutedView", true},
      {"a method list_display names", "python/app/admin.py", "Unused function: get_status", false},
      {"an admin action", "python/app/admin.py", "Unused function: mark_done", false},
      {"a class a dotted path names", "python/app/backends.py", "Unused class: EmailBackend", false},
      {"a class no path names", "python/app/backends.py", "Unused class: UnlistedBackend", true},
      {"a method a template names", "python/app/reports.py", "Unused function: get_label", false},
      {"one no template names", "python/app/reports.py", "Unused function: never_shown", true},
      {"a FastAPI route", "python/api/main.py", "Unused function: list_items", false},
      {"a response model named only as a value", "python/api/main.py", "Unused class: ItemOut", false},
      {"a Pydantic validator", "python/api/main.py", "Unused function: name_not_empty", false},
      {"a model named only by an annotation", "python/api/main.py", "Unused class: ItemIn", false},
      // Go's interfaces and API.
      {"a method of an interface of the tree", "go/internal/bind/bind.go", "Unused function: Bind", false},
      {"a method of fmt.Stringer", "go/internal/bind/bind.go", "Unused function: String", false},
      {"a method of http.ResponseWriter", "go/internal/bind/bind.go", "Unused function: WriteHeader", false},
      {"a method of http.Flusher", "go/internal/bind/bind.go", "Unused function: Flush", false},
      {"an exported method of an internal package", "go/internal/bind/bind.go", "Unused function: PlantedUnused", true},
      {"an unexported function", "go/internal/bind/bind.go", "Unused function: plantedUnusedGo", true},
      {"an exported function of a library package", "go/lib.go", "Unused function: Scale", false},
      {"an exported function of package main", "go/cmd/tool/main.go", "Unused function: Exported", true},
      // Ruby's names and frameworks.
      {"a Thor command", "ruby/lib/cli.rb", "Unused function: hello", false},
      {"a controller action", "ruby/app/controllers/users_controller.rb", "Unused function: index", false},
      {"a before_action's symbol", "ruby/app/controllers/users_controller.rb", "Unused function: authenticate_user!",
       false},
      {"alias_method", "ruby/lib/dispatch.rb", "Unused function: say_hello", false},
      {"send(:name)", "ruby/lib/dispatch.rb", "Unused function: shout", false},
      {"respond_to?(:name)", "ruby/lib/dispatch.rb", "Unused function: loud?", false},
      {"method(:name)", "ruby/lib/dispatch.rb", "Unused function: whisper", false},
      {"a Ruby method nothing names", "ruby/lib/dispatch.rb", "Unused function: planted_unused_ruby", true},
      {"a Ruby class nothing names", "ruby/lib/dispatch.rb", "Unused class: PlantedUnusedRubyClass", true},
  };
  // The canonical path serves both as the root that is indexed and as the target, so the two
  // agree, and the paths of the findings can be made relative to it.
  const fs::path tree = fs::canonical(larkspindle::testing::fixtures_dir() / "analysis" / "dead_code_shapes");
  // Keeps the index out of the fixture tree. It is declared before the database so that it is
  // destroyed after it, when the file in the folder is no longer open.
  larkspindle::testing::TempDir dir;
  const db::Database database = larkspindle::testing::index_in_full(tree, dir.path() / "index.db");
  const AnalysisResults results = ok(AnalysisApi(database).analyze(tree.string(), AnalysisType::DeadCode, Severity::Info));
  // Several entities of one file can share a title, and each finding is kept. The lookup below
  // asks only whether the key occurs at all, so one reported entity of that name is enough to
  // break a row that expects silence.
  std::multiset<std::string> reported;
  // Builds keys such as "python/pkg/core.py Unused function: shout". `generic_string` writes
  // forward slashes on every platform, as the table does. A finding without a file cannot match
  // any row and is left out.
  for (const auto& f : results.findings)
    if (f->file_path) reported.insert(fs::relative(*f->file_path, tree).generic_string() + " " + f->title);
  for (const Shape& shape : shapes) {
    // Does not stop at the first mismatch, so one run names every shape that went wrong, and the
    // tree is indexed only once for all of them.
    EXPECT_EQ(reported.contains(shape.file + " " + shape.title), shape.reported) << shape.what;
  }
}

}  // namespace
}  // namespace larkspindle::analysis
