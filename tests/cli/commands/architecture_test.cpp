// architecture-report, run as the built program: the three forms against golden texts, and the
// counts of real trees against the files a scan of them lists, and against sqlite3.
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

// The paths a scan's manifest lists (the database file, argv[2]), grouped by the report's extension
// rules and compared with the report's JSON (read from standard input); prints "True" or both sides.
constexpr const char* kOracle = R"(
import collections, json, sqlite3, sys
root, database = sys.argv[1], sys.argv[2]
con = sqlite3.connect(database)
con.text_factory = bytes
found = [row[0] for row in con.execute('SELECT path FROM scan_manifest')]
counts = collections.Counter()
for path in found:
    assert not path.startswith(root.encode() + b'/.git/'), path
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

// A git work tree with files a scan indexes (letter case of extensions kept, one deep below the
// root) beside what it leaves out: files of other types and names, the .git folder, a hidden
// folder, an ignored file, a dependency folder, and links, which are not followed.
void make_tree(const TempDir& dir) {
  for (const char* file :
       {"src/main.cpp", "src/util.hpp", "src/more.cpp", "tools/Build.PY", "docs/guide.md", "1/2/3/4/5/6/deep.rs",
        "README", "notes.txt", "archive.tar.gz", "trailing.", ".hidden/notes.md", ".git/HEAD",
        ".git/hooks/pre-commit.sh", "node_modules/dep/index.js", "generated.py"})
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
  make_tree(dir);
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

// The files counted are those a scan of the same folder lists in its manifest: in the planted
// tree, a folder of system headers and an npm package with deep vendored sources.
TEST(ArchitectureReportTest, CountsEqualWhatAScanIndexes) {
  const TempDir dir;
  make_tree(dir);
  std::size_t number = 0;
  for (const fs::path& tree : {dir.path() / "project", fs::path("/usr/include/linux"),
                               source_dir() / "third_party" / "node_modules" / "tree-sitter"}) {
    SCOPED_TRACE(tree.string());
    if (!fs::is_directory(tree)) GTEST_SKIP() << "missing " << tree;
    const fs::path database = dir.path() / fmt::format("index{}.db", number++);
    ASSERT_EQ(run_cli(dir.path(), {"scan", tree.string(), "--skip-embeddings", "-d", database.string()}).status, 0);
    const auto r = report(dir.path(), database, {"-p", tree.string(), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto jq = run_process({"jq", "-e", ".project and .total_files > 0"}, r.out);
    EXPECT_EQ(jq.status, 0) << jq.err;
    const auto oracle =
        run_process({"/usr/bin/python3", "-c", kOracle, fs::canonical(tree).string(), database.string()}, r.out);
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
