// architecture-report, run as the built program: the three forms against golden texts, and the
// counts of real trees against the files git lists or a walk finds, and against sqlite3.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "cli/commands/golden_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

// The files of the tree argv[1] by an outside count, grouped by the report's extension rules and
// compared with the report's JSON (read from standard input); prints "True" or both sides. In a git
// work tree the files git lists, tracked or not, less those its ignore files exclude; elsewhere
// every regular file. Links are no files of their own either way.
constexpr const char* kOracle = R"(
import collections, json, os, subprocess, sys
root = sys.argv[1].encode()
if os.path.isdir(os.path.join(root, b'.git')):
    def listed(*args):
        out = subprocess.run(['git', '-C', root, 'ls-files', '-z', *args], capture_output=True, check=True).stdout
        return {p for p in out.split(b'\0') if p}
    found = listed('-co', '--exclude-standard') - listed('-ci', '--exclude-standard')
    found = [p for p in found if not os.path.islink(os.path.join(root, p))]
else:
    found = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
             if not os.path.islink(os.path.join(d, f))]
counts = collections.Counter()
for path in found:
    name = path.rsplit(b'/', 1)[-1]
    dot = name.rfind(b'.')
    ext = 'unknown'
    if dot > 0:
        try:
            ext = name[dot + 1:].decode('utf-8')
        except UnicodeDecodeError:
            pass
    counts[ext] += 1
report = json.loads(sys.stdin.read().splitlines()[-1])
ours = (report['extensions'], report['total_files'])
theirs = (dict(counts), len(found))
print(ours == theirs and list(report['extensions']) == sorted(counts) or (ours, theirs))
)";

// Overwrites the pages of the relationships table and its indexes: the database still opens, the
// count fails as "database disk image is malformed".
constexpr const char* kSpoilRelationships = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
pages = [r[0] for r in db.execute("SELECT rootpage FROM sqlite_master WHERE tbl_name = 'relationships'")]
size = db.execute('PRAGMA page_size').fetchone()[0]
db.close()
with open(sys.argv[1], 'r+b') as f:
    for page in pages:
        f.seek((page - 1) * size)
        f.write(b'\xff' * size)
)";

// A git work tree: sources (letter case of extensions kept, one deep below the root), files of other
// types and names, a hidden folder, a dependency folder, all counted; beside them the .git folder,
// a file the .gitignore excludes, and links, which are not followed.
void make_tree(const TempDir& dir) {
  ASSERT_EQ(run_process({"git", "init", "-q", (dir.path() / "project").string()}).status, 0);
  for (const char* file :
       {"src/main.cpp", "src/util.hpp", "src/more.cpp", "tools/Build.PY", "docs/guide.md", "1/2/3/4/5/6/deep.rs",
        "README", "notes.txt", "archive.tar.gz", "trailing.", ".hidden/notes.md", ".github/workflows/ci.yml",
        "node_modules/dep/index.js", "generated.py"})
    dir.write(fs::path("project") / file, "");
  dir.write("project/.gitignore", "generated.py\n");
  fs::create_directory_symlink("src", dir.path() / "project" / "linked_src");
  fs::create_symlink("src/main.cpp", dir.path() / "project" / "linked.cpp");
}

ProcessResult report(const fs::path& cwd, const fs::path& database, std::vector<std::string> args) {
  args.insert(args.begin(), {"architecture-report", "-d", database.string()});
  return run_cli(cwd, args);
}

TEST(ArchitectureReportGoldenTest, FormatsWithAndWithoutCounts) {
  const TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_tree(dir));
  fs::create_directory(dir.path() / "empty");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "empty", "--skip-embeddings", "-d", "index.db"}).status, 0);
  // A database whose counts cannot be read: the report goes on without them.
  ASSERT_EQ(run_cli(dir.path(), {"scan", "empty", "--skip-embeddings", "-d", "broken.db"}).status, 0);
  ASSERT_EQ(run_process({"/usr/bin/python3", "-c", kSpoilRelationships, (dir.path() / "broken.db").string()}).status,
            0);

  const struct {
    const char* golden;
    const char* database;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"architecture_text", "index.db", {"-p", "project"}, 0},
      {"architecture_markdown", "index.db", {"-p", "project", "--format", "markdown"}, 0},
      {"architecture_json", "index.db", {"-p", "project", "-f", "json"}, 0},
      {"architecture_text_no_counts", "broken.db", {"-p", "project"}, 0},
      {"architecture_markdown_no_counts", "broken.db", {"-p", "project", "--format", "markdown"}, 0},
      {"architecture_json_no_counts", "broken.db", {"-p", "project", "--format", "json"}, 0},
      {"architecture_empty", "index.db", {"-p", "empty"}, 0},
      {"architecture_output", "index.db", {"-p", "project", "--format", "json", "--output", "out.json"}, 0},
      {"architecture_not_a_directory", "index.db", {"-p", "project/README"}, 1},
      {"architecture_missing", "index.db", {"-p", "absent"}, 1},
      {"architecture_output_dangerous", "index.db", {"-p", "project", "-o", "../report.txt"}, 1},
      {"architecture_output_unwritable", "index.db", {"-p", "project", "-o", "no/such/report.txt"}, 1},
      {"architecture_no_database", "absent.db", {"-p", "project"}, 1},
  };
  const std::string folder = fs::canonical(dir.path()).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const auto r = report(dir.path(), c.database, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    expect_golden(c.golden, r, folder);
  }
  // The file holds the JSON line without a line feed, the same as printed.
  const auto printed = report(dir.path(), "index.db", {"-p", "project", "--format", "json"});
  EXPECT_EQ(read_file(dir.path() / "out.json") + "\n", printed.out);
}

// Unreadable folders are skipped with the scan's warning (run unprivileged so that the mode binds).
TEST(ArchitectureReportTest, SkipsUnreadableFolders) {
  const TempDir dir;
  dir.write("project/a.c", "");
  dir.write("project/locked/b.c", "");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() / "project", fs::perms::all);
  fs::permissions(dir.path() / "project" / "locked", fs::perms::none);
  fs::create_directory(dir.path() / "empty");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "empty", "--skip-embeddings", "-d", "index.db"}).status, 0);
  fs::permissions(dir.path() / "index.db", fs::perms::all);
  const auto r =
      run_cli(dir.path(), {"architecture-report", "-d", "index.db", "-p", "project", "-f", "json"}, "", true);
  fs::permissions(dir.path() / "project" / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(kBanner)) << r.err;
  EXPECT_NE(r.err.find("Error walking directory: " + (fs::canonical(dir.path()) / "project/locked").string() +
                       ": Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find(R"("extensions":{"c":1},)"), std::string::npos) << r.out;
}

// Every file of the project is counted but what version control keeps and its ignore files
// exclude, at any depth: the planted tree, a clone of this repository (git lists its files), a
// folder of system headers and an npm package with deep vendored sources (every file there).
TEST(ArchitectureReportTest, CountsEqualTheFilesGitListsOrTheWalkFinds) {
  const TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_tree(dir));
  const fs::path clone = dir.path() / "clone";
  const bool cloned = run_process({"git", "clone", "-q", source_dir().string(), clone.string()}).status == 0;
  const fs::path package = dir.path() / "tree-sitter";
  fs::copy(source_dir() / "third_party" / "node_modules" / "tree-sitter", package, fs::copy_options::recursive);
  const TempDir empty;
  ASSERT_EQ(run_cli(dir.path(), {"scan", empty.path().string(), "--skip-embeddings", "-d", "index.db"}).status, 0);
  for (const fs::path& tree : {dir.path() / "project", clone, fs::path("/usr/include/linux"), package}) {
    SCOPED_TRACE(tree.string());
    if (!fs::is_directory(tree)) {
      ADD_FAILURE() << "missing " << tree << (cloned ? "" : " (not a git checkout?)");
      continue;
    }
    const auto r = report(dir.path(), "index.db", {"-p", tree.string(), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto jq = run_process({"jq", "-e", ".project and .total_files > 0"}, r.out);
    EXPECT_EQ(jq.status, 0) << jq.err;
    const auto oracle = run_process({"/usr/bin/python3", "-c", kOracle, fs::canonical(tree).string()}, r.out);
    EXPECT_EQ(oracle.out, "True\n") << oracle.err;
  }
}

// The database section shows what sqlite3 counts in the same file.
TEST(ArchitectureReportTest, DatabaseCountsEqualSqlite) {
  const TempDir dir;
  dir.write("code/lib.py",
            "import os\n\nclass Shape:\n    def area(self):\n        return helper()\n\n"
            "def helper():\n    return os.sep\n");
  dir.write("code/main.js", "function run() { return go(); }\nfunction go() { return 1; }\n");
  const auto scan = run_cli(dir.path(), {"scan", "code", "--skip-embeddings", "-d", "index.db"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const auto r = report(dir.path(), "index.db", {"-p", "code", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ours = run_process({"jq", "-c", ".database | [.files_indexed, .entities, .relationships]"}, r.out);
  const auto theirs = run_process({"sqlite3", (dir.path() / "index.db").string(),
                                   "SELECT json_array((SELECT count(*) FROM files), (SELECT count(*) FROM entities),"
                                   " (SELECT count(*) FROM relationships))"});
  EXPECT_EQ(ours.out, theirs.out);
  EXPECT_NE(ours.out, "[0,0,0]\n");
}

}  // namespace
}  // namespace larkspindle::testing
