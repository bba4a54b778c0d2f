#include "core/pipeline/cross_file_resolution.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/database/db_test_helpers.hpp"
#include "core/database/edit_scope.hpp"
#include "core/database/manifest.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;
using testing::LogCapture;
using testing::TempDir;

constexpr std::string_view kCalls =
    "SELECT count(*) FROM relationships WHERE relationship_type = 'calls' AND json_extract(metadata, '$.cross_file') = "
    "1";

// A tree indexed in full, a.py calling what b.py and c.py define, and the cross-file phase of an
// incremental run in which a.py alone changed, given what the phases before it would give.
struct AfterEditOfA {
  TempDir dir;
  fs::path root;
  std::string prefix, a;
  db::Database db;
  parser::TreeSitterParser parser = ok(parser::TreeSitterParser::create());
  PipelineConfig config;

  static db::Database index(const TempDir& dir) {
    dir.write("tree/a.py", "from b import helper\nfrom c import other\n\ndef main():\n    return helper() + other()\n");
    dir.write("tree/b.py", "def helper():\n    return 2\n");
    dir.write("tree/c.py", "def other():\n    return 3\n");
    return testing::index_in_full(dir.path() / "tree", dir.path() / "index.db");
  }
  AfterEditOfA()
      : root(canonical_root(dir.path() / "tree")),
        prefix(parser::path_text(root) + "/"),
        a(parser::path_text(root / "a.py")),
        db(index(dir)) {}

  std::int64_t calls() const { return ok(ok(db.pool().get())->query_value<std::int64_t>(kCalls)); }

  processing::FileEntry entry(const char* name) const { return {(root / name).string(), "py", 0, 0}; }

  // What discovery reads of a.py before the run stores over it.
  EditScope scope() const {
    EditScope out{{}, ok(db::load_stored_file_states(*ok(db.pool().get()), std::vector{a})), {}, calls() > 0};
    out.manifest_hashes.emplace(a, ok(db::load_scan_manifest_by_path(db.pool())).at(a).content_hash);
    return out;
  }

  // Phase 3 with a.py parsed again; gives the edges it stored.
  std::size_t resolve(std::vector<processing::FileEntry> unchanged, const EditScopeRead& scope) {
    const processing::ScannedRoot tree(root);
    SymbolsByFile symbols;
    parser::ParsedFile parsed = ok(parser.parse_file(tree, root / "a.py", "c"));
    symbols.emplace(a, symbols_of(parsed));
    const std::vector<std::string> changed{a}, removed;
    const EditFacts edit{true, false, true, false, changed, removed, scope, "c"};
    RunTarget target{db, std::nullopt};
    return ok(CrossFileResolution(config, parser, prefix).run(target, tree, std::move(symbols), std::move(unchanged), edit));
  }
};

// The unchanged files' symbols come from their stored rows: with them gone from the disk, the
// edges into them are found again, on the road that resolves the whole tree and on the edit's.
TEST(CrossFileResolution, TakesTheUnchangedFilesSymbolsFromTheIndex) {
  for (const bool scoped : {false, true}) {
    SCOPED_TRACE(scoped ? "the edit alone" : "the whole tree");
    AfterEditOfA run;
    const std::int64_t calls = run.calls();
    ASSERT_EQ(calls, 2);
    fs::remove(run.root / "b.py");
    fs::remove(run.root / "c.py");
    LogCapture log;
    run.resolve({run.entry("b.py"), run.entry("c.py")},
                scoped ? EditScopeRead(run.scope()) : std::unexpected(std::string("not read")));
    EXPECT_EQ(log.contains("names unchanged; re-resolving 1 changed files"), scoped);
    EXPECT_EQ(run.calls(), calls);
  }
}

// What it writes: the changed file's edges found again, those it no longer finds swept, the edges
// of the unchanged files untouched.
TEST(CrossFileResolution, SweepsTheEdgesTheChangedFileNoLongerFinds) {
  AfterEditOfA run;
  const std::int64_t calls = run.calls();
  std::ofstream(run.root / "a.py", std::ios::trunc) << "from b import helper\n\ndef main():\n    return helper()\n";
  EXPECT_EQ(run.resolve({run.entry("b.py"), run.entry("c.py")}, run.scope()), 2u);  // the calls edge and its reverse
  EXPECT_EQ(run.calls(), calls - 1);
}

// A changed file whose stored rows no complete run vouches for (a run stopped after storing it):
// its stored names cannot be trusted, so the whole tree is resolved, with the same edges.
TEST(CrossFileResolution, ResolvesTheWholeTreeAfterAnInterruptedStore) {
  AfterEditOfA run;
  const std::int64_t calls = run.calls();
  EditScope scope = run.scope();
  scope.manifest_hashes[run.a] = "0000000000000000";
  LogCapture log;
  run.resolve({run.entry("b.py"), run.entry("c.py")}, scope);
  EXPECT_TRUE(log.contains("was stored by a run that did not complete")) << log.text();
  EXPECT_FALSE(log.contains("re-resolving"));
  EXPECT_EQ(run.calls(), calls);
}

// The cross-file calls of a tree indexed in full, as "caller -> callee (callee's file)", the file
// relative to the root.
std::set<std::string> cross_file_calls(const fs::path& root) {
  TempDir dir;
  const db::Database database = testing::index_in_full(root, dir.path() / "index.db");
  const std::string prefix = parser::path_text(canonical_root(root)) + "/";
  auto conn = ok(database.pool().get());
  const auto rows = ok(conn->query_map(
      "SELECT s.name || ' -> ' || t.name || ' (' || substr(t.file_path, length(?1) + 1) || ')' "
      "FROM relationships r JOIN entities s ON s.id = r.source_id JOIN entities t ON t.id = r.target_id "
      "WHERE r.relationship_type = 'calls' AND json_extract(r.metadata, '$.cross_file') = 1",
      [](db::Row row) { return row.get<std::string>(0); }, prefix));
  const std::set<std::string> out(rows.begin(), rows.end());
  return out;
}

// A bare name that the caller's file neither defines nor imports reaches only the caller's project,
// and from library code not its tests or examples; imports reach wherever they point. Python's
// bare names reach no other file but through an import.
TEST(CrossFileResolution, BareNamesReachOnlyTheCallersProjectAndLibrariesNotTheirTests) {
  const std::string pyproject = "[project]\nname = \"p\"\n";
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::set<std::string> calls;
  };
  for (const Case& c : std::vector<Case>{
           {"two projects side by side defining the same name",
            {{"a/package.json", R"({"name": "a"})"},
             {"a/lib/render.js", "function render() {\n  return 1;\n}\n"},
             {"a/lib/main.js", "function main() {\n  render();\n  onlyB();\n}\n"},
             {"b/package.json", R"({"name": "b"})"},
             {"b/lib/render.js", "function render() {\n  return 2;\n}\n"},
             {"b/lib/only.js", "function onlyB() {\n  return 3;\n}\n"}},
            {"main -> render (a/lib/render.js)"}},
           {"packages of a monorepo, each its own project",
            {{"packages/core/pyproject.toml", pyproject},
             {"packages/core/core/engine.py", "def start():\n    return 1\n"},
             {"packages/core/core/util.py", "def helper():\n    return 2\n"},
             {"packages/app/pyproject.toml", pyproject},
             {"packages/app/app/main.py",
              "from core.engine import start\n\n\ndef main():\n    start()\n    helper()\n"}},
            {"main -> start (packages/core/core/engine.py)"}},
           {"packages of a workspace, one project",
            {{"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
             {"packages/core/package.json", R"({"name": "core"})"},
             {"packages/core/util.js", "function helper() {\n  return 1;\n}\n"},
             {"packages/app/package.json", R"({"name": "app"})"},
             {"packages/app/main.js", "function main() {\n  return helper();\n}\n"}},
            {"main -> helper (packages/core/util.js)"}},
           {"a library, its tests and its examples",
            {{"package.json", R"({"name": "clilib"})"},
             {"src/cli.js", "function run(ctx, code) {\n  ctx.exit(code);\n  showDemo();\n}\n"},
             {"tests/cli.test.js",
              "class Ctx {\n  exit(code) {\n    this.code = code;\n  }\n}\n\nfunction testRun() {\n  run(new Ctx(), "
              "2);\n}\n"},
             {"examples/demo.js", "function showDemo() {\n  return 1;\n}\n"}},
            // new Ctx() is a call of the test file's own class: an edge of the file's own.
            {"testRun -> run (src/cli.js)"}},
           {"files under no manifest, beside a project",
            {{"tools/gen.js", "function gen() {\n  helper();\n  render();\n}\n"},
             {"scripts/util.js", "function helper() {\n  return 1;\n}\n"},
             {"proj/package.json", R"({"name": "proj"})"},
             {"proj/render.js", "function render() {\n  return 2;\n}\n"}},
            {"gen -> helper (scripts/util.js)"}},
           {"Python reaches another file only through an import",
            {{"pyproject.toml", pyproject},
             {"pkg/util.py", "def helper():\n    return 1\n"},
             {"pkg/main.py", "from pkg.util import helper as assist\n\n\ndef main():\n    assist()\n    helper()\n"}},
            {"main -> helper (pkg/util.py)"}},
       }) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    for (const auto& [path, text] : c.files) tree.write("tree/" + path, text);
    EXPECT_EQ(cross_file_calls(tree.path() / "tree"), c.calls);
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
