// The mcp command as a client starts it: the handshake on standard input and output, and where
// the server puts its database when no --database is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_run.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The helper's handshake text under a shorter name, since it is a reference and not a copy. Tests
// append further requests to it, each ending in a newline because the session is read as one JSON
// message per line.
const std::string& kHandshake = larkspindle::testing::kMcpHandshake;

// `larkspindle [args] mcp` reading `input`; `env` as for run_cli (a shell redirect may stand in it).
ProcessResult mcp_session(const TempDir& dir, const std::vector<std::string>& args, const std::string& input,
                          const std::string& env = "", bool unprivileged = false) {
  const auto input_file = dir.write("session.jsonl", input);
  // The mode is opened to all so that the file can still be read when the run happens under
  // another user.
  fs::permissions(input_file, fs::perms::all);
  std::vector<std::string> argv = args;
  argv.push_back("mcp");
  // The redirect travels behind the environment settings in the same string, so the shell applies
  // it; quoting keeps the path a single word.
  return run_cli(dir.path(), argv, env + " < " + shell_quote(input_file.string()), unprivileged);
}

// A final newline adds no empty last entry, and empty text gives an empty vector: "a\nb\n" yields
// two lines. Blank lines in between are kept, so a stray one changes the counts the tests compare.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(McpCommandTest, InputClosedBeforeInitializeFailsWithNothingOnStdout) {
  const TempDir dir;
  const auto r = mcp_session(dir, {"-d", "index.db"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  int error_lines = 0;
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test. Other lines on standard error are allowed, but exactly one must carry this
  // prefix.
  for (const auto& line : lines_of(r.err)) error_lines += line.rfind("Error: MCP server error: ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(error_lines, 1) << r.err;
}

TEST(McpCommandTest, HandshakeThenPingThenEndOfInputSucceeds) {
  const TempDir dir;
  // The folder "sub" does not exist beforehand, so the run has to create the parent folder as well
  // as the database.
  const auto r = mcp_session(dir, {"-d", "sub/index.db"},
                             kHandshake + R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                          "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // One reply for initialize (id 0) and one for ping (id 1). Anything else on standard output,
  // such as a log line, would break the protocol and this count. The assertion stops the test here
  // because both lines are indexed below.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const json init = json::parse(lines[0]);
  EXPECT_EQ(init["id"], 0);
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["result"]["serverInfo"], json({{"name", "larkspindle"}, {"version", "1.3.1"}}));
  EXPECT_EQ(init["result"]["capabilities"], json({{"tools", json::object()}}));
  const std::string instructions = init["result"]["instructions"];
  // This pins only the length of the instructions, so an edit to that text that changes its length
  // needs a new number here.
  EXPECT_EQ(instructions.size(), 342u);
  EXPECT_EQ(json::parse(lines[1]), json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", json::object()}}));
  EXPECT_TRUE(fs::exists(dir.path() / "sub/index.db"));
}

// A database file that does not open: the client still gets its handshake, and each answer says why
// (the health report as unhealthy, every tool as its error), with the way out; nothing is written.
TEST(McpCommandTest, ADatabaseThatDoesNotOpenIsReportedByEveryAnswer) {
  const TempDir dir;
  const auto junk = dir.write("junk.db", "not a database\n");
  const auto r =
      mcp_session(dir, {"-d", "junk.db"},
                  mcp_tool_calls({{"health_check", json::object()},
                                  {"search_functions", {{"query", "f"}}},
                                  {"add_context_note", {{"note_type", "adr"}, {"title", "t"}, {"content", "c"}}},
                                  {"get_document_symbols", {{"file_path", "a.py"}}}}));
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(json::parse(lines[0])["result"]["serverInfo"]["name"], "larkspindle");
  const auto answers = mcp_tool_answers(r.out, 4);
  const std::string error = "Database error: file is not a database\n" + kDamagedDatabaseWayOut;
  const json health = json::parse(mcp_answer_text(answers[0]));
  EXPECT_EQ(health["status"], "unhealthy");
  // The whole object is compared, so an added key fails too. The path is expected as it was given
  // on the command line, not made absolute.
  EXPECT_EQ(health["database"], json({{"connected", false}, {"error", error}, {"path", "junk.db"}}));
  // Starts at 1 because the health check in answer 0 succeeds and carries the error inside its
  // report, while the other three calls fail with it as their JSON-RPC error.
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i]["error"]["message"], error) << answers[i];
  }
  EXPECT_EQ(read_file(junk), "not a database\n");
}

TEST(McpCommandTest, AClientThatStopsReadingEndsTheConnectionNotTheProcess) {
  const TempDir dir;
  const auto input = dir.write("in.jsonl", kHandshake + R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                                        "\n");
  // Standard output is a pipe whose reading end is already closed: every write fails with EPIPE.
  const auto r =
      run_process({"/usr/bin/python3", "-c",
                   "import os, subprocess, sys\n"
                   "r, w = os.pipe()\n"
                   "os.close(r)\n"
                   "sys.exit(subprocess.run(sys.argv[1:-1], stdin=open(sys.argv[-1]), stdout=w).returncode)",
                   program_path().string(), "-d", (dir.path() / "index.db").string(), "mcp", input.string()});
  // Python starts its child with the default SIGPIPE action, so a server that did not deal with
  // the signal itself would be killed by the first write, and the script would exit with a nonzero
  // status.
  EXPECT_EQ(r.status, 0) << r.err;
}

// A temporary tree everyone may write to, so that an unprivileged run meets only the modes set.
struct LocationTree {
  // Must stay the first member: the three paths below are initialised from it, in order of
  // declaration.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path xdg = dir.path() / "xdg";
  fs::path tmp = dir.path() / "tmp";

  LocationTree() {
    for (const auto& folder : {home, xdg, tmp}) fs::create_directories(folder);
    // Set separately because the process umask limits the modes that folder creation gives. The
    // root of the tree is included so that another user can create entries there.
    for (const auto& folder : {dir.path(), home, xdg, tmp}) fs::permissions(folder, fs::perms::all);
  }
  std::string env(bool with_xdg = true) const {
    // Unsetting the variable keeps a value from the developer's own environment out of the run.
    // The -u option of env has to stand before the assignments, so this part comes first.
    return (with_xdg ? "XDG_DATA_HOME=" + shell_quote(xdg.string()) : std::string("-u XDG_DATA_HOME")) +
           " HOME=" + shell_quote(home.string()) + " TMPDIR=" + shell_quote(tmp.string());
  }
  ProcessResult run(const std::string& env, bool unprivileged = false) const {
    // No -d is passed, so the server has to choose the place itself; the input ends after the
    // handshake, which ends the run.
    return mcp_session(dir, {}, kHandshake, env, unprivileged);
  }
};

TEST(McpCommandTest, DefaultDatabaseGoesToTheFirstUsableCandidate) {
  struct Case {
    const char* label;
    bool with_xdg;
    bool unprivileged;
    const char* expected;  // under the tree
  };
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME first", true, false, "xdg/larkspindle/default.db"},
      {"else the home's data folder", false, false, "home/.local/share/larkspindle/default.db"},
      {"unprivileged the same", true, true, "xdg/larkspindle/default.db"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case, so a database left by one cannot satisfy the check of the next.
    const LocationTree tree;
    const auto r = tree.run(tree.env(c.with_xdg), c.unprivileged);
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_TRUE(fs::exists(tree.dir.path() / c.expected)) << c.label;
  }
}

TEST(McpCommandTest, FoldersThisProcessCannotWriteArePassedOver) {
  for (const bool unprivileged : {false, true}) {
    const LocationTree tree;
    fs::create_directories(tree.xdg / "larkspindle");
    // Root can write here whatever the mode says, so when the tests run as root the first pass
    // holds only if the server looks at the mode bits and does not merely try to write.
    fs::permissions(tree.xdg / "larkspindle", fs::perms(0555));  // no write bit at all
    const auto r = tree.run(tree.env(), unprivileged);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(tree.xdg / "larkspindle/default.db"));
    // With XDG_DATA_HOME set, the database lands in .larkspindle under the home, not in
    // .local/share as it does when the variable is unset.
    EXPECT_TRUE(fs::exists(tree.home / ".larkspindle/default.db")) << unprivileged;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs a second user";
  const LocationTree tree;
  fs::create_directories(tree.xdg / "larkspindle");
  // The opposite case to 0555: a write bit is present but does not apply to the unprivileged user,
  // so checking for just any write bit would wrongly accept this folder.
  fs::permissions(tree.xdg / "larkspindle", fs::perms(0755));  // a write bit, but root's
  const auto r = tree.run(tree.env(), true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(tree.xdg / "larkspindle/default.db"));
  EXPECT_TRUE(fs::exists(tree.home / ".larkspindle/default.db"));
}

// With every candidate failing (the home is a file), the database goes to a private temporary folder.
TEST(McpCommandTest, TemporaryFallbackIsPrivateAndRefusesPlantedFolders) {
  const auto without_home = [](const LocationTree& tree) {
    // The home is still an empty folder here, which is all that a plain remove can delete. With a
    // file in its place, nothing can be created beneath it, even by root.
    fs::remove(tree.home);
    std::ofstream(tree.home) << "not a folder";
    // The language-server install folder must still be creatable: start-up ends without it.
    const auto cache = tree.dir.path() / "cache";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::all);
    return tree.env(false) + " XDG_CACHE_HOME=" + shell_quote(cache.string());
  };
  {
    const LocationTree tree;
    const auto r = tree.run(without_home(tree));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(tree.tmp / ".larkspindle/default.db"));
    struct stat info {};
    ASSERT_EQ(::stat((tree.tmp / ".larkspindle").c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(r.err.find("falling back to temp: " + (tree.tmp / ".larkspindle").string()), std::string::npos) << r.err;
  }
  {
    const LocationTree tree;
    fs::create_directories(tree.dir.path() / "elsewhere");
    // A link to a writable folder looks like a usable folder to any check that follows links, so
    // the server must examine the link itself.
    fs::create_directory_symlink(tree.dir.path() / "elsewhere", tree.tmp / ".larkspindle");
    const auto r = tree.run(without_home(tree));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(tree.dir.path() / "elsewhere/default.db"));
    // When the plain name is refused, the folder name gains the effective user id. This run keeps
    // the test's own user, so the id can be taken from here.
    const auto per_user = tree.tmp / (".larkspindle-" + std::to_string(::geteuid()));
    EXPECT_TRUE(fs::exists(per_user / "default.db"));
    EXPECT_NE(r.err.find(per_user.string()), std::string::npos) << r.err;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs a second user";
  const LocationTree tree;
  fs::create_directories(tree.tmp / ".larkspindle");
  // The unprivileged user could write here, so only the ownership gives a reason to refuse it.
  fs::permissions(tree.tmp / ".larkspindle", fs::perms::all);  // root's, open to all
  const auto r = tree.run(without_home(tree), true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(tree.tmp / ".larkspindle/default.db"));
  // The suffix is the id of the user the server runs as, not that of the root test process.
  EXPECT_TRUE(fs::exists(tree.tmp / ".larkspindle-65534/default.db"));
}

}  // namespace
}  // namespace larkspindle::testing
