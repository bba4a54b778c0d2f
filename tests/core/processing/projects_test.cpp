// Which folders of a tree are projects, which manifests join them into one, and which files are
// tests, examples or benchmarks.
#include "core/processing/projects.hpp"

#include <gtest/gtest.h>

namespace larkspindle::processing {
namespace {

// The verdict comes from the path's text alone: its folder names, and the file name together with
// its extension. Nothing is created on disk. Many rows have a near miss further down, such as
// CartTest.java against Contest.java, or str_cat_test.cc against self_test.h, so a rule that is
// loosened for one language shows up as a wrong verdict in another.
TEST(ProjectsTest, TestFilesByFolderAndByName) {
  struct Case {
    const char* relative;
    bool test;
  };
  for (const Case& c : std::vector<Case>{
           {"tests/test_cli.py", true},
           {"src/pkg/tests/helpers.py", true},
           {"Tests/AppTests/AppTests.swift", true},
           {"examples/tutorial/flaskr/blog.py", true},
           {"crates/core/benches/search.rs", true},
           {"lib/__tests__/render.js", true},
           {"internal/testdata/sample.go", true},
           {"pkg/server_test.go", true},
           {"src/components/Button.test.tsx", true},
           {"src/app.spec.ts", true},
           {"spec/models/user_spec.rb", true},
           {"lib/parser_spec.rb", true},
           {"test_utils.py", true},
           {"src/conftest.py", true},
           // C and C++ by GoogleTest's and Check's names; JVM, .NET and Swift sets, projects and files.
           {"absl/strings/str_cat_test.cc", true},
           {"src/parser_unittest.cc", true},
           {"tests_dir/test_queue.c", true},
           {"lib/list_tests.c", true},
           {"lib/src/test/kotlin/LibraryTest.kt", true},
           {"core/src/jvmTest/kotlin/Clock.kt", true},
           {"core/src/commonTest/kotlin/Clock.kt", true},
           {"app/src/androidTest/java/Main.java", true},
           {"app/src/integrationTest/java/Main.java", true},
           {"Sources/App/Router.swift", false},
           {"Tests/AppTests/RouterTests.swift", true},
           {"Shop.Tests/CartTests.cs", true},
           {"Shop.UnitTests/Cart.cs", true},
           {"src/main/java/org/shop/CartTest.java", true},
           {"Shop/CartTests.cs", true},
           {"src/flask/cli.py", false},
           {"src/main/java/org/shop/Contest.java", false},
           {"absl/strings/str_cat.cc", false},
           {"include/self_test.h", false},
           // Names that only look like tests, in languages whose tools do not go by them.
           {"openssl/self_test.h", false},
           {"boost/mpl/aux_/arity_spec.hpp", false},
           {"src/contest.py", false},
           {"src/test.py", false},
           {"src/latest/index.js", false},
           {"src/attest_test.rs", false},
           // The file's own name is no folder.
           {"tests", false},
       }) {
    // Names the row in a failure, as the check below is the same line for the whole table.
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(is_test_path(c.relative), c.test);
  }
}

// Some manifests make a workspace by name alone, which is why go.work and pnpm-workspace.yaml have
// empty text here. For package.json the key "workspaces" must stand at the top level, as an array
// or an object; inside "config" it does not count. For Cargo.toml a workspace table is needed,
// which [workspace.package] also creates, while version.workspace is a key of the package. Text
// that cannot be parsed means no workspace, not an error.
TEST(ProjectsTest, WorkspaceManifestsByNameOrText) {
  struct Case {
    const char* name;
    const char* text;
    bool workspace;
  };
  for (const Case& c : std::vector<Case>{
           {"package.json", R"({"name": "app", "workspaces": ["packages/*"]})", true},
           {"package.json", R"({"name": "app", "workspaces": {"packages": ["apps/*"]}})", true},
           {"package.json", R"({"name": "app", "dependencies": {"left-pad": "1.0.0"}})", false},
           {"package.json", R"({"name": "app", "config": {"workspaces": ["x"]}})", false},
           {"package.json", R"({"workspaces": [)", false},
           {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n", true},
           {"Cargo.toml", "[workspace.package]\nversion = \"1.0.0\"\n", true},
           {"Cargo.toml", "[package]\nname = \"grep\"\nversion.workspace = true\n", false},
           {"Cargo.toml", "[package\nworkspace", false},
           {"go.work", "", true},
           {"pnpm-workspace.yaml", "", true},
           {"go.mod", "module example.com/app\n", false},
           {"pyproject.toml", "[tool.uv.workspace]\n", false},
       }) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    // Being a manifest depends on the name only, so the rows with broken text must pass this too.
    EXPECT_TRUE(is_project_manifest(c.name));
    EXPECT_EQ(is_workspace_manifest(c.name, c.text), c.workspace);
  }
  // App.csproj is known by its ending. The list of refused names shows that near names such as
  // package.json.bak and setup.pyc are not taken.
  for (const char* name : {"App.csproj", "Gemfile", "setup.py", "build.gradle.kts", "Package.swift"})
    EXPECT_TRUE(is_project_manifest(name)) << name;
  // C and C++ build files stand in every folder of one project.
  for (const char* name : {"Makefile", "CMakeLists.txt", "meson.build", "package.json.bak", "setup.pyc"})
    EXPECT_FALSE(is_project_manifest(name)) << name;
}

// The flag after a folder marks a workspace, which absorbs the projects below it. Project 0 is the
// root, and the others are numbered from 1 in the order of folders(): mono 1, left 2, inner 3, lib
// 4.
TEST(ProjectsTest, EachPathBelongsToTheNearestProjectAboveIt) {
  const ProjectLayout layout("/r", {{"/r", false},
                                    {"/r/npm/left", false},
                                    {"/r/npm/left/vendor/inner", false},
                                    {"/r/mono", true},
                                    {"/r/mono/packages/a", false},
                                    {"/r/mono/packages/b", false},
                                    {"/r/tests/fixtures/lib", false}});
  // The manifests were given in another order, and the result is sorted by path. The root is left
  // out, as are packages a and b, which mono absorbs.
  EXPECT_EQ(layout.folders(),
            (std::vector<std::string>{"/r/mono", "/r/npm/left", "/r/npm/left/vendor/inner", "/r/tests/fixtures/lib"}));
  struct Case {
    const char* path;
    std::size_t project;
    bool test;
  };
  // Folders are compared by whole components: "/r/npm/leftover.js" begins with the text
  // "/r/npm/left" but belongs to the root.
  for (const Case& c : std::vector<Case>{
           {"/r/main.py", 0, false},
           {"/r/tests/test_main.py", 0, true},
           {"/r/npm/left/index.js", 2, false},
           {"/r/npm/left/test/index.js", 2, true},
           {"/r/npm/leftover.js", 0, false},
           {"/r/npm/left/vendor/inner/lib.js", 3, false},
           // A workspace's packages are the workspace's project.
           {"/r/mono/packages/a/src/index.ts", 1, false},
           {"/r/mono/packages/b/src/b.test.ts", 1, true},
           // Only what lies below a project's folder makes its files tests.
           {"/r/tests/fixtures/lib/src/util.py", 4, false},
           {"/r/tests/fixtures/lib/tests/test_util.py", 4, true},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(layout.project_of(c.path), c.project);
    // Both calls must give one number, so that a caller may use either.
    EXPECT_EQ(layout.scope_of(c.path).project, c.project);
    EXPECT_EQ(layout.scope_of(c.path).test, c.test);
  }
  // Without manifests the whole tree is one project; without a root, paths are taken whole.
  EXPECT_EQ(ProjectLayout("/r", {}).project_of("/r/npm/left/index.js"), 0u);
  // The folder named tests lies above the root here, so it says nothing about main.py.
  EXPECT_FALSE(ProjectLayout("/srv/tests/r", {}).scope_of("/srv/tests/r/main.py").test);
  // A default layout has no root to strip, so the relative path is judged from its first
  // component.
  EXPECT_TRUE(ProjectLayout().scope_of("tests/test_main.py").test);
}

// Follows package names from the manifest's text, through read_manifest, to the lookups of a
// layout by npm name, by Go import path and by file.
TEST(ProjectsTest, ManifestsNameThePackagesOthersImport) {
  struct Case {
    const char* name;
    const char* text;
    PackageKind kind;
    const char* package;
    const char* entry;
  };
  using enum PackageKind;
  // A package.json without a string as its name gives no package, and its "main" is dropped too,
  // as the third row shows. In go.mod the keyword must be exactly "module", so "modulex" is passed
  // over, and quotes and a trailing comment are no part of the path.
  for (const Case& c : std::vector<Case>{
           {"package.json", R"({"name": "@vue/reactivity", "main": "index.js"})", npm, "@vue/reactivity", "index.js"},
           {"package.json", R"({"name": "element-ui", "workspaces": ["packages/*"]})", npm, "element-ui", ""},
           {"package.json", R"({"private": true, "main": "index.js"})", none, "", ""},
           {"package.json", R"({"name": 3})", none, "", ""},
           {"package.json", R"({"name": "x")", none, "", ""},
           {"go.mod", "module github.com/go-chi/chi/v5\n\ngo 1.20\n", go, "github.com/go-chi/chi/v5", ""},
           {"go.mod", "// a comment\nmodule \"example.com/app\" // the app\n", go, "example.com/app", ""},
           {"go.mod", "go 1.20\nmodulex other\n", none, "", ""},
           {"Cargo.toml", "[package]\nname = \"grep\"\n", none, "", ""},
       }) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    // True for Cargo.toml as well: its text names no package here, but it decides whether the
    // folder is a workspace.
    EXPECT_TRUE(manifest_text_matters(c.name));
    const ProjectManifest read = read_manifest("/r", c.name, c.text);
    EXPECT_EQ(read.package_kind, c.kind);
    EXPECT_EQ(read.package, c.package);
    EXPECT_EQ(read.entry, c.entry);
  }
  EXPECT_FALSE(manifest_text_matters("pyproject.toml"));

  // The root is a workspace, so its packages belong to one project, yet each keeps its own folder
  // for the lookups below. The second package named @vue/reactivity and the Go module nested in
  // another are there to force a choice.
  const ProjectLayout layout("/r", {{"/r", true, npm, "mono"},
                                    {"/r/packages/reactivity", false, npm, "@vue/reactivity", "index.js"},
                                    {"/r/packages/copy", false, npm, "@vue/reactivity"},
                                    {"/r/chi", false, go, "github.com/go-chi/chi/v5"},
                                    {"/r/chi/middleware/x", false, go, "github.com/go-chi/chi/v5/middleware/x"}});
  // Fatal on failure, because the next check dereferences the pointer.
  ASSERT_NE(layout.npm_package("@vue/reactivity"), nullptr);
  // Of two packages of one name, the first folder's.
  EXPECT_EQ(layout.npm_package("@vue/reactivity")->folder, "/r/packages/copy");
  EXPECT_EQ(layout.npm_package("@vue/shared"), nullptr);
  struct Import {
    const char* path;
    const char* folder;  // empty: no module of the tree
    const char* below;
  };
  // The longest module path that is a prefix by whole components wins. ".../v5/middleware/x/y"
  // fits both modules, so the deeper one is taken and "y" is left over. "v55" shares its text with
  // "v5" but is another component.
  for (const Import& i : std::vector<Import>{{"github.com/go-chi/chi/v5", "/r/chi", ""},
                                             {"github.com/go-chi/chi/v5/middleware", "/r/chi", "middleware"},
                                             {"github.com/go-chi/chi/v5/middleware/x/y", "/r/chi/middleware/x", "y"},
                                             {"github.com/go-chi/chi/v55", "", ""},
                                             {"net/http", "", ""}}) {
    SCOPED_TRACE(i.path);
    const auto module = layout.go_module(i.path);
    // An empty folder in the row must go with an empty optional. Stopping on a mismatch keeps the
    // lines below from reading a value that is not there.
    ASSERT_EQ(module.has_value(), *i.folder != '\0');
    if (!module) continue;
    EXPECT_EQ(module->first->folder, i.folder);
    EXPECT_EQ(module->second, i.below);
  }
  EXPECT_EQ(layout.package_folder_of("/r/packages/reactivity/src/ref.ts", npm),
            std::optional<std::string_view>("/r/packages/reactivity"));
  // Both Go modules lie above this file, and the nearest one is given.
  EXPECT_EQ(layout.package_folder_of("/r/chi/middleware/x/a.go", go), std::optional<std::string_view>("/r/chi/middleware/x"));
  EXPECT_EQ(layout.package_folder_of("/elsewhere/a.go", go), std::nullopt);
  // The packages are part of what the stored edges were resolved under.
  EXPECT_NE(layout.digest(), ProjectLayout("/r", {{"/r", true, npm, "mono"}}).digest());
  // Two layouts built separately from equal input agree, so a digest stored by one run can be
  // compared in another.
  EXPECT_EQ(ProjectLayout("/r", {{"/r/a", false}}).digest(), ProjectLayout("/r", {{"/r/a", false}}).digest());
}

}  // namespace
}  // namespace larkspindle::processing
