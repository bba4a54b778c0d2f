// The cross-file analyzer on in-memory file texts: layers, languages, imports and their
// resolution, entity references, clusters, cycles, recommendations and findings.
#include "core/analysis/cross_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace larkspindle::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Only the name and the path are set; the remaining fields keep the defaults of model::Function.
model::Function function(const std::string& name, const std::string& file) {
  model::Function f;
  f.name = name;
  f.file_path = file;
  return f;
}

// A count of zero gives an empty string. The strength test relies on this when it asks for uses -
// 1 further lines and uses is 1.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A stored edge from a file into a function or class of another.
db::CrossFileEdge call(std::string from, std::string to, std::string name, std::string type = "function") {
  // The initializer follows the field order of CrossFileEdge, where the type comes before the
  // name. The parameters are the other way round, so that the type can be left out for functions.
  return {std::move(from), std::move(to), std::move(type), std::move(name)};
}

// Keeps only the two ends of each dependency, in the given order and with duplicates, so a test on
// the pairs also notices a dependency recorded twice.
std::vector<std::pair<std::string, std::string>> edges(const std::vector<FileDependency>& dependencies) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& d : dependencies) out.emplace_back(d.source_file, d.target_file);
  return out;
}

// Builds a record by hand for the tests that skip analyze(). The default strength of 0.5 is what
// an import gets when its module name is not used any further.
FileDependency dependency(std::string from, std::string to, double strength = 0.5) {
  FileDependency d;
  d.source_file = std::move(from);
  d.target_file = std::move(to);
  d.dependency_type = "import";
  d.strength = strength;
  return d;
}

// With no target given, the whole path is classified. Case is ignored, but a folder counts only
// with a slash before it: "src/View/Main.js" is presentation while "view/main.js" is other. The
// order of the rules shows where two could match: "src/api/user_test.py" is api although its name
// marks a test, and "config.json" is infrastructure while "package.json" falls through to config.
TEST(CrossFileLayers, PathAndNameRulesInTableOrder) {
  const CrossFileAnalyzer analyzer;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/View/Main.js", "presentation"},
      {"view/main.js", "other"},
      {"app/config/settings.py", "infrastructure"},
      {"config.json", "infrastructure"},
      {"package.json", "config"},
      {"README.md", "docs"},
      {"src/api/user_test.py", "api"},
      {"src/models/..", "other"},
      {"src/db/..", "data"},
      {"lib/order_service.py", "business"},
      {"tests/test_user.py", "tests"},
      {"x/y/z.rs", "other"},
  };
  for (const auto& [path, layer] : cases) EXPECT_EQ(analyzer.classify_file_layer(path), layer) << path;
}

// The folder the project sits in must not decide every file's layer.
TEST(CrossFileLayers, OnlyThePathBelowTheTargetCounts) {
  // The folders are created first because canonical() fails on a path that does not exist. The
  // keys use the canonical spelling, so that they still lie below the target when the temporary
  // folder is reached through a symbolic link.
  const larkspindle::testing::TempDir dir;
  const auto root = dir.path() / "data" / "www" / "app";
  std::filesystem::create_directories(root / "api");
  const std::string base = std::filesystem::canonical(root).string();
  const FileContents files = {{base + "/api/routes.py", ""}, {base + "/main.py", ""}, {base + "/test/x.py", ""}};

  // Without a target the folders above the project take part in the match and pull all three files
  // into one layer, even api/routes.py, which lands in "api" below.
  const auto whole = CrossFileAnalyzer().analyze({}, {}, {}, files);
  EXPECT_EQ(whole.layers.size(), 1U);
  EXPECT_EQ(whole.layers.begin()->first, "presentation");

  // The same texts as before; the target is the only difference, so any change of layer comes from
  // cutting the path at the project folder.
  const auto below =
      CrossFileAnalyzer(std::make_shared<const AnalysisTarget>(root.string())).analyze({}, {}, {}, files);
  ASSERT_EQ(below.layers.size(), 3U);
  EXPECT_THAT(below.layers.at("api"), ElementsAre(base + "/api/routes.py"));
  EXPECT_THAT(below.layers.at("other"), ElementsAre(base + "/main.py"));
  EXPECT_THAT(below.layers.at("tests"), ElementsAre(base + "/test/x.py"));
}

TEST(CrossFileLanguages, ExtensionThenShebangThenFirstContentLine) {
  // The name decides before the content does: "x.DockerFile" is a dockerfile although it holds
  // "print(1)". Only a file name without an extension goes on to the content, and the dot in the
  // folder of "src/lib.old/run" is not taken for one.
  const CrossFileAnalyzer analyzer;
  struct Case {
    std::string path, content;
    std::optional<std::string> language;
  };
  // The shebang may have spaces around it and a carriage return behind it. If there is none, blank
  // lines and comments are skipped and the first line left decides alone: "FROM debian" makes a
  // dockerfile after "# c" but not after "echo hi". A file that matches no rule has no language,
  // which differs from an empty name.
  const std::vector<Case> cases = {
      {"build/Dockerfile", "", "dockerfile"},
      {"x.DockerFile", "print(1)", "dockerfile"},
      {"script.PY", "", "python"},
      {"a.tsx", "", "typescript"},
      {"inc/x.h", "", "c"},
      {"notes.txt", "", std::nullopt},
      {"src/lib.old/run", "#!/bin/sh\n", "bash"},
      {"run", "  #!/usr/bin/env python3  \r\nx", "python"},
      {"run", "#!/usr/bin/python3.11\n", "python"},
      {"run", "#!/usr/local/bin/python\n", std::nullopt},
      {"run", "#!/usr/bin/env node\n", "javascript"},
      {"run", "#!/usr/bin/perl -w\n", "perl"},
      {"run", "#!/usr/bin/ruby\n", "ruby"},
      {"Makefile", "# top\n\nall: build\n", "makefile"},
      {"mk", ".PHONY: x\n", "makefile"},
      {"img", "\n# c\nFROM debian\n", "dockerfile"},
      {"img", "echo hi\nFROM debian\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(analyzer.detect_file_language(c.path, c.content), c.language) << c.path;
}

// The import stands behind another statement on its line, so a match tied to the start of a line
// would miss it. The recorded statement leaves out both "const x = 1;" and the closing semicolon,
// and the imported item is the module as written, not the name u. The metadata is compared as
// text, which works because nlohmann::json sorts the keys of an object.
TEST(CrossFileImports, RelativeScriptImportWithItsRecord) {
  const FileContents files = {{"src/app.js", "// app\nconst x = 1; import { u } from './utils';\n"},
                              {"src/utils.js", "export const u = 1;\n"}};
  const auto report = CrossFileAnalyzer().analyze({}, {}, {}, files);
  ASSERT_EQ(report.dependencies.size(), 1U);
  const auto& d = report.dependencies[0];
  EXPECT_EQ(d.source_file, "src/app.js");
  EXPECT_EQ(d.target_file, "src/utils.js");
  EXPECT_EQ(d.dependency_type, "import");
  EXPECT_THAT(d.imported_items, ElementsAre("./utils"));
  EXPECT_EQ(d.strength, 0.5);
  // The name starts in the middle of line 2, which counts as line 3.
  EXPECT_EQ(d.metadata.dump(),
            R"({"import_statement":"import { u } from './utils'","language":"javascript","line_number":3})");
}

// The expected strength rises in steps with the number of times "helpers" occurs in the importing
// file: one or two uses give 0.6, three to five give 0.7 and six give 0.8. The cases sit on both
// sides of each step, so a shifted limit fails one of them.
TEST(CrossFileImports, StrengthGrowsWithTheModuleNameUses) {
  // The statement itself names the module once; the dotted prefix is not the module name.
  const std::vector<std::pair<int, double>> cases = {{1, 0.6}, {2, 0.6}, {3, 0.7}, {5, 0.7}, {6, 0.8}};
  for (const auto& [uses, strength] : cases) {
    // The import line itself is the first use, so only uses - 1 calls are added. For uses = 3 the
    // text is the import and two calls, which gives 0.7.
    const FileContents files = {{"/r/main.py", "import pkg.helpers\n" + repeat("helpers.x()\n", uses - 1)},
                                {"/r/pkg/helpers.py", ""}};
    const auto report = CrossFileAnalyzer().analyze({}, {}, {}, files);
    ASSERT_EQ(report.dependencies.size(), 1U) << uses;
    EXPECT_EQ(report.dependencies[0].strength, strength) << uses;
  }
  // A relative script name keeps its "/", which rarely follows a word character.
  const FileContents scripts = {{"a.js", "require('./b'); b(); b();"}, {"b.js", ""}};
  // The two calls of b() add nothing, since the name that is counted is "./b", so the strength
  // stays at the 0.5 of a bare import.
  EXPECT_EQ(CrossFileAnalyzer().analyze({}, {}, {}, scripts).dependencies[0].strength, 0.5);
}

// Python imports count on every line, not only at the very start of the file.
TEST(CrossFileImports, PythonImportsAfterACommentOrDocstring) {
  // The file d.py exists among the texts, so a wrongly accepted import of d would show up as a
  // third edge. It is named once in a trailing comment and once on an indented line, and neither
  // counts.
  const FileContents files = {
      {"/p/a.py", "\"\"\"Doc.\"\"\"\n# comment\nimport b\nfrom c import thing\nx = 1  # import d\n    import d\n"},
      {"/p/b.py", ""},
      {"/p/c.py", ""},
      {"/p/d.py", ""}};
  const auto report = CrossFileAnalyzer().analyze({}, {}, {}, files);
  EXPECT_THAT(edges(report.dependencies),
              UnorderedElementsAre(std::pair<std::string, std::string>{"/p/a.py", "/p/b.py"},
                                   std::pair<std::string, std::string>{"/p/a.py", "/p/c.py"}));
  // The import of b stands on the third line of the text and is recorded as 4, that of c on the
  // fourth and is recorded as 5. This is the same counting as for a name in the middle of a line.
  for (const auto& d : report.dependencies) {
    EXPECT_EQ(d.metadata["line_number"], d.target_file == "/p/b.py" ? 4 : 5);
  }
}

TEST(CrossFileImports, EveryPathOfAGoImportBlock) {
  // The block mixes a plain path, a path with the alias u and a standard package, and a single
  // import follows after it. "fmt" matches none of the texts and so leaves no dependency.
  const FileContents files = {
      {"cmd/main.go", "package main\n\nimport (\n\t\"fmt\"\n\tu \"./util\"\n\t\"./store\"\n)\nimport \"./log\"\n"},
      {"cmd/util.go", ""},
      {"cmd/store.go", ""},
      {"cmd/log.go", ""}};
  const auto report = CrossFileAnalyzer().analyze({}, {}, {}, files);
  std::vector<std::string> items;
  // at(0) throws if a dependency carries no item, so the test fails there instead of reading past
  // the end.
  for (const auto& d : report.dependencies) items.push_back(d.imported_items.at(0));
  EXPECT_THAT(items, UnorderedElementsAre("./util", "./store", "./log"));
  for (const auto& d : report.dependencies) {
    // "./store" is on the sixth line of the text, which is recorded as 7. The number belongs to
    // the path's own line inside the block and not to the line of the import keyword, the third.
    if (d.imported_items[0] == "./store") {
      EXPECT_EQ(d.metadata["line_number"], 7);
    }
  }
}

// Each case has one importer and at most one right target. A relative script path starts from the
// importer's folder, so "../lib/x" in src/app leads to src/lib/x.js. A quoted include is tried
// beside the file and also from the project folder, which is how src/core/a.c reaches
// include/api.h. Dotted names start at the project folder: "pkg.sub" in tools/run.py leads to the
// package's __init__.py. A file that names itself, as "./main" does, gets no dependency.
TEST(CrossFileImports, ResolutionBeyondDotSlashPlusSuffix) {
  const larkspindle::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "proj");
  const std::string root = std::filesystem::canonical(dir.path() / "proj").string();
  // The analyzer needs the project folder here, because several cases resolve from it and not from
  // the folder of the importer.
  const auto target = std::make_shared<const AnalysisTarget>(root);
  struct Case {
    std::string importer, text, target;  // target empty: resolves to nothing
  };
  const std::string r = root + "/";
  const std::vector<Case> cases = {
      {r + "src/app/main.js", "require('../lib/x')", r + "src/lib/x.js"},
      {r + "src/app/main.js", "require('./x.js')", r + "src/app/x.js"},
      {r + "src/app/main.js", "require('./main')", ""},
      {r + "src/core/a.c", "#include \"a_impl.h\"", r + "src/core/a_impl.h"},
      {r + "src/core/a.c", "#include \"include/api.h\"", r + "include/api.h"},
      {r + "src/core/a.c", "#include <stdio.h>", ""},
      {r + "tools/run.py", "import pkg.sub.mod", r + "pkg/sub/mod.py"},
      {r + "tools/run.py", "from pkg.sub import thing", r + "pkg/sub/__init__.py"},
      {r + "tools/run.py", "import os.path", ""},
      {r + "src/app/Main.java", "import com.acme.Util;", r + "com/acme/Util.java"},
      {r + "src/app/main.php", "require 'helpers.php';", r + "src/app/helpers.php"},
  };
  for (const auto& c : cases) {
    FileContents files = {{c.importer, c.text + "\n"}};
    // All candidates are present in every case, so the resolver has to pick the right one among
    // them. Only the project folder exists on disk; the files are mere keys of the map, which
    // shows that a target is looked up among the texts.
    for (const auto* key : {"src/lib/x.js", "src/app/x.js", "src/core/a_impl.h", "include/api.h", "pkg/sub/mod.py",
                            "pkg/sub/__init__.py", "com/acme/Util.java", "src/app/helpers.php"}) {
      files.emplace(r + key, "");
    }
    const auto report = CrossFileAnalyzer(target).analyze({}, {}, {}, files);
    if (c.target.empty()) {
      EXPECT_THAT(report.dependencies, IsEmpty()) << c.text;
    } else {
      ASSERT_EQ(report.dependencies.size(), 1U) << c.text;
      EXPECT_EQ(report.dependencies[0].target_file, c.target) << c.text;
    }
  }
}

// The strengths fit 0.3 for the first edge and 0.1 for each further one, up to a limit of 1.0:
// three edges give 0.3 + 0.2 = 0.5, and thirteen would give 1.5 but stay at 1.0. The text names
// parse just once in each case, so the count comes from the edges and not from the text.
TEST(CrossFileReferences, EdgesIntoAFunctionOfAnotherFile) {
  for (const auto& [calls, strength] : std::vector<std::pair<int, double>>{{1, 0.3}, {3, 0.5}, {13, 1.0}}) {
    std::vector<db::CrossFileEdge> stored(calls, call("a.py", "b.py", "parse"));
    const auto report = CrossFileAnalyzer().analyze({}, {}, stored, {{"a.py", "parse()\n"}});
    ASSERT_EQ(report.dependencies.size(), 1U);
    const auto& d = report.dependencies[0];
    EXPECT_EQ(d.target_file, "b.py");
    EXPECT_EQ(d.dependency_type, "entity_reference");
    // Every edge into a function adds its item again, so three edges give three equal items in one
    // dependency. Classes are treated differently, as the next test shows.
    EXPECT_EQ(d.imported_items, std::vector<std::string>(calls, "function:parse"));
    // Adding up tenths can miss the exact value by a rounding error, hence the comparison with a
    // tolerance.
    EXPECT_DOUBLE_EQ(d.strength, strength);
    EXPECT_EQ(d.metadata.dump(), R"({"detected_in_content":true,"entity_name":"parse","reference_type":"function"})");
  }
}

// Functions first, then classes, each class once; edges into anything else, or from a file whose
// text is not at hand, are none.
TEST(CrossFileReferences, FunctionsThenClassesOnce) {
  // A class edge stands first in the list, so lib.py can only come out first if functions are
  // gathered before classes. The second Order edge must not add an item, the edge to the constant
  // is dropped for its type, and the one from gone.py because that file has no text.
  const std::vector<db::CrossFileEdge> stored = {
      call("a.py", "model.py", "Order", "class"), call("a.py", "lib.py", "run"),
      call("a.py", "model.py", "Order", "class"), call("a.py", "config.py", "LIMIT", "constant"),
      call("gone.py", "lib.py", "run")};
  const auto report = CrossFileAnalyzer().analyze({}, {}, stored, {{"a.py", ""}});
  ASSERT_EQ(report.dependencies.size(), 2U);
  EXPECT_EQ(report.dependencies[0].target_file, "lib.py");
  EXPECT_THAT(report.dependencies[1].imported_items, ElementsAre("class:Order"));
  EXPECT_EQ(report.dependencies[1].target_file, "model.py");
}

// A file's text naming another file's function is no dependency when no edge says the call
// reaches it: the index resolved `exit` in the library to nothing of its tests.
TEST(CrossFileReferences, OnlyEdgesThatExist) {
  const FileContents files = {{"/r/src/cli.py", "ctx.exit(1)\n"}, {"/r/tests/test_cli.py", "def exit(): pass\n"}};
  // The analyzer is even told of the function exit in the test file, and the library's text names
  // it. With an empty list of edges neither is enough for a dependency.
  const auto report = CrossFileAnalyzer().analyze({function("exit", "/r/tests/test_cli.py")}, {}, {}, files);
  EXPECT_THAT(report.dependencies, IsEmpty());
}

// Later uses of a target join its dependency however many targets came in between.
TEST(CrossFileReferences, OneDependencyPerTargetInFirstUseOrder) {
  // The forty targets are followed by one more use of the first and one of the last. Both have to
  // find the dependency that already exists, the first across 39 others.
  std::vector<db::CrossFileEdge> stored;
  for (int i = 0; i < 40; ++i) stored.push_back(call("a.py", "t" + std::to_string(i) + ".py", "f" + std::to_string(i)));
  stored.push_back(call("a.py", "t0.py", "f0"));
  stored.push_back(call("a.py", "t39.py", "f39"));
  const auto report = CrossFileAnalyzer().analyze({}, {}, stored, {{"a.py", ""}});
  ASSERT_EQ(report.dependencies.size(), 40U);
  for (int i = 0; i < 40; ++i) {
    const auto& d = report.dependencies[i];
    // The position has to equal the number of the target: a repeated use extends the old record
    // and does not move it to the end.
    EXPECT_EQ(d.target_file, "t" + std::to_string(i) + ".py");
    EXPECT_EQ(d.imported_items.size(), i == 0 || i == 39 ? 2U : 1U) << i;
  }
}

TEST(CrossFileClusters, CohesionCouplingAndCounts) {
  const FileContents files = {{"a.py", "import b\nb.x\n"}, {"b.py", "import a\n\n"}, {"c.py", "x\ny"}};
  const auto report = CrossFileAnalyzer().analyze({}, {}, {}, files);
  ASSERT_EQ(report.clusters.size(), 1U);
  const auto& cluster = report.clusters[0];
  EXPECT_EQ(cluster.id, 0U);
  EXPECT_THAT(cluster.files, UnorderedElementsAre("a.py", "b.py"));
  EXPECT_DOUBLE_EQ(cluster.cohesion, (0.6 + 0.6) / 2);
  EXPECT_EQ(cluster.coupling, 0.0);
  // Two lines come from each file: a final newline does not start another line, but the blank line
  // in b.py counts.
  EXPECT_EQ(cluster.metadata.dump(), R"({"file_count":2,"total_lines":4})");
  EXPECT_THAT(cluster.characteristics, ElementsAre("Same language: py"));
  EXPECT_THAT(report.circular_dependencies, ElementsAre(std::pair<std::string, std::string>{"a.py", "b.py"},
                                                        std::pair<std::string, std::string>{"b.py", "a.py"}));
  EXPECT_EQ(report.circular_dependency_count, 2U);
  EXPECT_EQ(report.total_files, 3U);
  EXPECT_THAT(report.recommendations,
              ElementsAre("🔄 Found 2 circular dependencies. Consider refactoring to break cycles."));
}

TEST(CrossFileClusters, Characteristics) {
  const auto characteristics = [](std::vector<std::string> files) {
    FileContents contents;
    std::vector<db::CrossFileEdge> stored;
    for (const auto& f : files) contents.emplace(f, "");
    // The first file calls every other file's function.
    for (std::size_t i = 1; i < files.size(); ++i) stored.push_back(call(files[0], files[i], "f_" + std::to_string(i)));
    const auto report = CrossFileAnalyzer().analyze({}, {}, stored, contents);
    // ASSERT_EQ would return without a value, which a lambda with a result does not allow. The
    // check therefore goes on after a failure, and the next line must not touch a cluster that is
    // missing.
    EXPECT_EQ(report.clusters.size(), 1U);
    return report.clusters.empty() ? std::vector<std::string>{} : report.clusters[0].characteristics;
  };
  EXPECT_THAT(characteristics({"src/alpha.py", "src/beta.py"}),
              ElementsAre("Common directory: src/", "Same language: py"));
  // The common directory is the longest shared start of the paths, character by character, and is
  // not cut back to a slash: "src/a1.py" and "src/a2.py" share "src/a".
  EXPECT_THAT(characteristics({"src/a1.py", "src/a2.py"}), ElementsAre("Common directory: src/a", "Same language: py"));
  EXPECT_THAT(characteristics({"UserTest.java", "OrderTest.java"}), ElementsAre("Same language: java", "Test files"));
  EXPECT_THAT(characteristics({"UserController.ts", "OrderController.ts"}),
              ElementsAre("Same language: ts", "Controller files"));
  // The language is compared by extension, so ts and tsx differ here although a .tsx file is
  // detected as typescript.
  EXPECT_THAT(characteristics({"x/UserService.ts", "y/test_a.tsx"}), IsEmpty());
  // A trait has to hold for every file of the cluster. One test and one controller give neither
  // "Test files" nor "Controller files".
  EXPECT_THAT(characteristics({"x/UserTest.ts", "y/OrderController.ts"}), ElementsAre("Same language: ts"));
}

TEST(CrossFileClusters, ATargetOutsideTheTextsJoinsWithNoLines) {
  const FileContents files = {{"a.py", "helper()\nmore\n"}};
  // The target gone.py has no text, yet it joins the cluster as a second file. The two lines come
  // from a.py alone.
  const auto report = CrossFileAnalyzer().analyze({}, {}, {call("a.py", "gone.py", "helper")}, files);
  ASSERT_EQ(report.clusters.size(), 1U);
  EXPECT_EQ(report.clusters[0].metadata.dump(), R"({"file_count":2,"total_lines":2})");
  // 0.3 over 2 x 1; one end of nothing outside.
  EXPECT_DOUBLE_EQ(report.clusters[0].cohesion, 0.15);
  EXPECT_THAT(report.recommendations,
              ElementsAre("📦 1 clusters have low cohesion. Review if files in these clusters belong together.",
                          "✅ No circular dependencies detected. Good architecture!",
                          "📉 Dependencies are generally weak. Good for modularity."));
}

TEST(CrossFileCycles, DepthFirstEdgesOfEveryCycle) {
  // a -> b -> c -> a, and c -> d -> b: both cycles close on the walk a, b, c, (a), d, (b).
  const std::vector<FileDependency> deps = {dependency("a", "b"), dependency("b", "c"), dependency("c", "a"),
                                            dependency("c", "d"), dependency("d", "b"), dependency("e", "a"),
                                            dependency("a", "b")};
  using E = std::pair<std::string, std::string>;
  // The walk meets a again from c, which yields the first three edges. From d it meets b, which is
  // still on the path, and this adds c -> d and d -> b; b -> c is known already and is not
  // repeated. The second a -> b adds nothing, and e -> a only leads into a cycle without being
  // part of one.
  EXPECT_THAT(detect_circular_dependencies(deps),
              ElementsAre(E{"a", "b"}, E{"b", "c"}, E{"c", "a"}, E{"c", "d"}, E{"d", "b"}));
  EXPECT_THAT(detect_circular_dependencies({dependency("x", "y"), dependency("y", "z")}), IsEmpty());
}

// A chain far deeper than any call stack would bear.
TEST(CrossFileCycles, AVeryLongChainNeedsNoRecursion) {
  constexpr int kFiles = 100'000;
  std::vector<FileDependency> deps;
  // The remainder turns the chain into a ring: the last file, f99999, points back to f0. The cycle
  // is closed only after every file has been put on the path, and each of the 100,000 edges
  // belongs to it.
  for (int i = 0; i < kFiles; ++i)
    deps.push_back(dependency("f" + std::to_string(i), "f" + std::to_string((i + 1) % kFiles)));
  EXPECT_EQ(detect_circular_dependencies(deps).size(), static_cast<std::size_t>(kFiles));
}

TEST(CrossFileRecommendations, EachUnderItsCondition) {
  EXPECT_THAT(CrossFileAnalyzer().analyze({}, {}, {}, {}).recommendations,
              ElementsAre("✅ No circular dependencies detected. Good architecture!"));

  // A test file using a service eleven times, and prose that names it (no edge): one layer
  // violation, in one cluster of two that holds together.
  const std::vector<db::CrossFileEdge> serves(11, call("/t/tests/test_user.py", "/t/lib/user_service.py", "serve"));
  // The eleven edges join one dependency of strength 1.0, so the test file is not reported for
  // having more than ten. Cohesion is 1.0 over 2 x 1, or 0.5, which does not count as low.
  const auto layered = CrossFileAnalyzer().analyze({}, {}, serves,
                                                   {{"/t/tests/test_user.py", repeat("serve()\n", 11)},
                                                    {"/t/lib/user_service.py", ""},
                                                    {"/t/docs/README.md", "serve()"}});
  EXPECT_THAT(layered.recommendations,
              ElementsAre("🏗️ Found 1 potential layer violations. Review architectural boundaries.",
                          "✅ No circular dependencies detected. Good architecture!"));
  // With a weak dependency beside it the cluster holds together less.
  std::vector<db::CrossFileEdge> loose = serves;
  // The third file raises the number of ordered pairs to 3 x 2 while adding a strength of only
  // 0.3: 1.3 over 6 is about 0.22, which counts as low. The number of layer violations stays at
  // one, so this new call is not among them.
  loose.push_back(call("/t/docs/build.py", "/t/lib/user_service.py", "serve"));
  const auto loosened = CrossFileAnalyzer().analyze({}, {}, loose,
                                                    {{"/t/tests/test_user.py", repeat("serve()\n", 11)},
                                                     {"/t/lib/user_service.py", ""},
                                                     {"/t/docs/build.py", "serve()"}});
  EXPECT_THAT(loosened.recommendations,
              ElementsAre("📦 1 clusters have low cohesion. Review if files in these clusters belong together.",
                          "🏗️ Found 1 potential layer violations. Review architectural boundaries.",
                          "✅ No circular dependencies detected. Good architecture!"));

  // Eleven imports of one file, each a record of its own.
  const FileContents files = {{"/t/x/a.py", repeat("import b\n", 11)}, {"/t/x/b.py", ""}};
  const auto coupled = CrossFileAnalyzer().analyze({}, {}, {}, files);
  // Unlike the edges above, repeated imports are not merged. The eleven records point to a single
  // file and still push a.py over the limit of ten.
  ASSERT_EQ(coupled.dependencies.size(), 11U);
  EXPECT_THAT(coupled.recommendations,
              ElementsAre("🔗 1 files have more than 10 dependencies. Consider breaking them into smaller modules.",
                          "✅ No circular dependencies detected. Good architecture!"));
}

TEST(CrossFileFindings, CyclesFirstThenFilesWithMoreThanTenDependencies) {
  CrossFileReport report;
  report.circular_dependencies = {{"a", "b"}, {"b", "a"}};
  // Ten dependencies are the most a file may have without a finding, so "ten" must not appear
  // among the results.
  for (int i = 0; i < 10; ++i) report.dependencies.push_back(dependency("ten", "t" + std::to_string(i)));
  // All eleven go to the same target: the records are counted, not the distinct files.
  for (int i = 0; i < 11; ++i) report.dependencies.push_back(dependency("eleven", "same"));
  const auto findings = report.to_findings();
  ASSERT_EQ(findings.size(), 3U);
  EXPECT_EQ(findings[0].title, "Circular dependency: a -> b");
  EXPECT_EQ(findings[1].title, "Circular dependency: b -> a");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(findings[i].severity, Severity::High);
    EXPECT_EQ(findings[i].entity_name, "circular_dependency");
    EXPECT_EQ(findings[i].entity_type, "dependency");
    EXPECT_EQ(findings[i].suggestion, "Refactor to break the circular dependency cycle");
    // The description is left unset at this level. In the finding of a finished job it appears as
    // an empty string.
    EXPECT_FALSE(findings[i].description);
    EXPECT_EQ(findings[i].line_number, 1U);
  }
  EXPECT_EQ(findings[2].title, "High coupling: eleven has 11 dependencies");
  EXPECT_EQ(findings[2].severity, Severity::Medium);
  EXPECT_EQ(findings[2].entity_name, "eleven");
  EXPECT_EQ(findings[2].entity_type, "file");
  EXPECT_EQ(findings[2].suggestion, "Consider breaking the file into smaller, more focused modules");
}

}  // namespace
}  // namespace larkspindle::analysis
