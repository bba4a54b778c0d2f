// Which folders of a tree are projects, which manifests join them into one, and which files are
// tests, examples or benchmarks.
#include "core/processing/projects.hpp"

#include <gtest/gtest.h>

namespace larkspindle::processing {
namespace {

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
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(is_test_path(c.relative), c.test);
  }
}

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
    EXPECT_TRUE(is_project_manifest(c.name));
    EXPECT_EQ(is_workspace_manifest(c.name, c.text), c.workspace);
  }
  for (const char* name : {"App.csproj", "Gemfile", "setup.py", "build.gradle.kts", "Package.swift"})
    EXPECT_TRUE(is_project_manifest(name)) << name;
  // C and C++ build files stand in every folder of one project.
  for (const char* name : {"Makefile", "CMakeLists.txt", "meson.build", "package.json.bak", "setup.pyc"})
    EXPECT_FALSE(is_project_manifest(name)) << name;
}

TEST(ProjectsTest, EachPathBelongsToTheNearestProjectAboveIt) {
  const ProjectLayout layout("/r", {{"/r", false},
                                    {"/r/npm/left", false},
                                    {"/r/npm/left/vendor/inner", false},
                                    {"/r/mono", true},
                                    {"/r/mono/packages/a", false},
                                    {"/r/mono/packages/b", false},
                                    {"/r/tests/fixtures/lib", false}});
  EXPECT_EQ(layout.folders(),
            (std::vector<std::string>{"/r/mono", "/r/npm/left", "/r/npm/left/vendor/inner", "/r/tests/fixtures/lib"}));
  struct Case {
    const char* path;
    std::size_t project;
    bool test;
  };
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
    EXPECT_EQ(layout.scope_of(c.path).project, c.project);
    EXPECT_EQ(layout.scope_of(c.path).test, c.test);
  }
  // Without manifests the whole tree is one project; without a root, paths are taken whole.
  EXPECT_EQ(ProjectLayout("/r", {}).project_of("/r/npm/left/index.js"), 0u);
  EXPECT_FALSE(ProjectLayout("/srv/tests/r", {}).scope_of("/srv/tests/r/main.py").test);
  EXPECT_TRUE(ProjectLayout().scope_of("tests/test_main.py").test);
}

}  // namespace
}  // namespace larkspindle::processing
