/*
 * Checks how a project folder is turned into ranked languages, and how those are turned into
 * servers that are ready, installable or blocked. The detection tests build small trees of empty
 * files and compare the summary of the result with expected confidences, while one test compares
 * the extension counts with those of find on large real trees. The last test runs analyze_project
 * twice on one manager, so its second half depends on the cache filled by the first. It sets HOME,
 * PATH and the system root and clears GOPATH, to keep the machine's own tools out of the outcome.
 */
#include "lsp/architecture/architecture.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lsp/manager/discovery_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::LogCapture;
using larkspindle::testing::run_shell;
using larkspindle::testing::source_dir;
using larkspindle::testing::TempDir;
using testing::ScopedEnv;
using testing::write_script;

// (language, confidence) in result order.
std::vector<std::pair<std::string, float>> summary(const std::vector<DetectedLanguage>& languages) {
  // The order is kept, so comparing summaries checks the ranking as well as the scores.
  std::vector<std::pair<std::string, float>> out;
  for (const auto& l : languages) out.emplace_back(l.language_id, l.confidence);
  return out;
}

// Cargo.toml alone gives 0.5, a .py file alone 0.3, and a marker with a matching source file 0.8.
// Cargo.lock and a second .rs file beside those bring rust to 1.0. The pair pyproject.toml and
// setup.py also reaches 1.0, with no other .py file present.
TEST(DetectLanguages, MarkersAndExtensionsGiveTheTableConfidences) {
  using Summary = std::vector<std::pair<std::string, float>>;
  struct Case {
    std::vector<std::string> files;
    Summary expected;
  };
  // Equal scores keep a fixed order that the comparison relies on: rust stands before python at
  // 0.8 each, but python moves ahead once it reaches 1.0. One file can also speak for two
  // languages, as Solution.sln does for csharp and fsharp.
  const std::vector<Case> cases{
      {{}, {}},
      {{"Cargo.toml"}, {{"rust", 0.5F}}},
      {{"package.json", "src/index.js"}, {{"typescript", 0.8F}}},
      {{"Cargo.toml", "Cargo.lock", "src/main.rs", "src/lib.rs"}, {{"rust", 1.0F}}},
      {{"a/b/c/x.py"}, {}},  // depth 4: not counted
      {{"a/b/x.py"}, {{"python", 0.3F}}},
      {{"src/App.csproj"}, {}},  // markers are looked for in the root only
      {{"README.PY"}, {{"python", 0.3F}}},
      {{".py", "name."}, {}},
      {{"Cargo.toml", "x.rs", "pyproject.toml", "y.py"}, {{"rust", 0.8F}, {"python", 0.8F}}},
      {{"Cargo.toml", "x.rs", "pyproject.toml", "setup.py"}, {{"python", 1.0F}, {"rust", 0.8F}}},
      {{"App.csproj", "tsconfig.base.json"}, {{"typescript", 0.5F}, {"csharp", 0.5F}}},
      {{"Solution.sln"}, {{"csharp", 0.5F}, {"fsharp", 0.5F}}},
      {{"index.html", "run.sh", "q.sql"}, {}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no file of an earlier case is counted.
    TempDir dir;
    // The files are empty, so their names alone must decide.
    for (const auto& file : c.files) dir.write(file, "");
    EXPECT_EQ(summary(LspArchitectureManager::detect_languages(dir.path())), c.expected)
        << ::testing::PrintToString(c.files);
  }
  TempDir dir;
  dir.write("Cargo.toml", "");
  dir.write("App.csproj", "");
  // Cargo.toml and App.csproj both score 0.5, so the indexes below rely on the order of equal
  // scores.
  const auto detected = LspArchitectureManager::detect_languages(dir.path());
  ASSERT_EQ(detected.size(), 2U);
  EXPECT_EQ(detected[0].indicator_files, std::vector<fs::path>{dir.path() / "Cargo.toml"});
  EXPECT_EQ(detected[0].suggested_servers, std::vector<std::string>{"rust-analyzer"});
  EXPECT_EQ(detected[1].indicator_files, std::vector<fs::path>{dir.path() / "App.csproj"});
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(LspArchitectureManager::detect_languages(dir.path() / "missing").empty());
}

// Only x.kt may count. If either link were followed, a .go file would add go to the result; if the
// root were read as a glob pattern, proj[1] would match a folder named proj1 and not this one.
TEST(DetectLanguages, LinksAreNotFollowedAndGlobCharactersInTheRootAreLiteral) {
  TempDir dir;
  dir.write("elsewhere/deep.go", "");
  dir.write("proj[1]/x.kt", "");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "proj[1]/link");
  fs::create_symlink(dir.path() / "elsewhere/deep.go", dir.path() / "proj[1]/file.go");
  EXPECT_EQ(summary(LspArchitectureManager::detect_languages(dir.path() / "proj[1]")),
            (std::vector<std::pair<std::string, float>>{{"kotlin", 0.8F}}));
}

// Extension counts of the walk against find's view of the same tree.
TEST(DetectLanguages, ExtensionCountsEqualFindOnRealTrees) {
  std::vector<fs::path> roots{source_dir() / "third_party/test/node_modules/pyright", source_dir()};
  for (const auto* python : {"/usr/lib/python3.11", "/usr/lib/python3"})
    if (fs::exists(python)) roots.emplace_back(python);
  for (const auto& root : roots) {
    if (!fs::exists(root)) continue;
    // The options of find mirror the walk: three levels, regular files, and no links followed
    // except a root that is itself a link (-H). The script takes the text after the last dot in
    // lower case, so README.PY counts as py, .py has no extension because its dot stands first,
    // and "name." counts under the empty extension. Names that are not valid UTF-8 are left out.
    const auto found = run_shell("find -H '" + root.string() +
                                 "' -mindepth 1 -maxdepth 3 -type f -printf '%f\\n' | /usr/bin/python3 -c '"
                                 "import sys, json, collections\n"
                                 "c = collections.Counter()\n"
                                 "for n in sys.stdin.buffer.read().split(b\"\\n\"):\n"
                                 "    i = n.rfind(b\".\")\n"
                                 "    if n and i > 0:\n"
                                 "        try: c[n[i+1:].decode().lower()] += 1\n"
                                 "        except UnicodeDecodeError: pass\n"
                                 "print(json.dumps(c))'");
    ASSERT_EQ(found.status, 0) << found.err;
    const auto expected = nlohmann::json::parse(found.out).get<std::map<std::string, std::size_t>>();
    EXPECT_EQ(count_extensions(root), expected) << root;
  }
  const auto pyright = LspArchitectureManager::detect_languages(source_dir() / "third_party/test/node_modules/pyright");
  ASSERT_FALSE(pyright.empty());
  EXPECT_EQ(pyright[0].language_id, "typescript");
  EXPECT_FLOAT_EQ(pyright[0].confidence, 0.8F);  // package.json and .js files
  const auto ours = summary(LspArchitectureManager::detect_languages(source_dir()));
  EXPECT_NE(std::ranges::find(ours, std::pair<std::string, float>{"cpp", 1.0F}),
            ours.end());  // CMakeLists.txt, Makefile
}

// In the first run clangd resolves and gopls lacks Go. Before the second run the clangd file is
// removed and a go program appears, so clangd must come from the cache and gopls must move from
// missing_prerequisites to needs_install.
TEST(AnalyzeProject, ResolvedServersAreCachedAndUnresolvedOnesSortedByPrerequisites) {
  TempDir home;
  TempDir bin;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv gopath("GOPATH", std::nullopt);
  TempDir no_system_folders;  // gopls and Go only where the test puts them
  ScopedEnv system_root("LARKSPINDLE_TEST_SYSTEM_ROOT", no_system_folders.path().string());
  TempDir project;
  project.write("go.mod", "");
  project.write("main.c", "");
  project.write("CMakeLists.txt", "");
  TempDir managed;
  managed.write("clangd/bin/clangd", "");  // a managed clangd resolves whatever is on the machine
  LspArchitectureManager manager(LspResolver(managed.path(), bin.path()));
  {
    // The bin folder does not exist yet, so no go program is found through PATH. The old PATH
    // comes back at the end of the block.
    ScopedEnv path("PATH", (bin.path() / "bin").string());
    const auto result = manager.analyze_project(project.path());
    ASSERT_EQ(summary(result.detected_languages),
              (std::vector<std::pair<std::string, float>>{{"cpp", 0.8F}, {"go", 0.5F}}));
    ASSERT_EQ(result.resolved_servers.size(), 1U);
    EXPECT_EQ(result.resolved_servers[0].server_id, "clangd");
    EXPECT_EQ(result.resolved_servers[0].source.kind, LspSource::Kind::Installed);
    ASSERT_EQ(result.missing_prerequisites.size(), 1U);
    EXPECT_EQ(result.missing_prerequisites[0].server_id, "gopls");
    EXPECT_EQ(result.missing_prerequisites[0].prerequisites.missing.at(0).name, "Go");
    EXPECT_TRUE(result.needs_install.empty());
  }
  fs::remove_all(managed.path() / "clangd");  // cached: still resolved
  // The script reports 1.22.1, which is above the 1.20.0 that gopls asks for.
  write_script(bin, "bin/go", "echo go version go1.22.1 linux/amd64");
  ScopedEnv path("PATH", (bin.path() / "bin").string());
  // Capturing starts after the first run, so the cache message found below belongs to the second.
  LogCapture log;
  const auto again = manager.analyze_project(project.path());
  ASSERT_EQ(again.resolved_servers.size(), 1U);
  EXPECT_EQ(again.resolved_servers[0].source.kind, LspSource::Kind::Installed);
  EXPECT_NE(log.text().find("Using cached resolution for clangd"), std::string::npos) << log.text();
  ASSERT_EQ(again.needs_install.size(), 1U);
  EXPECT_EQ(again.needs_install[0].server_id, "gopls");
  EXPECT_EQ(again.needs_install[0].prerequisites.satisfied.size(), 1U);
  EXPECT_TRUE(again.missing_prerequisites.empty());
}

}  // namespace
}  // namespace larkspindle::lsp
