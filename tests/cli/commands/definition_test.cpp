// `definition` and `references` against clangd: the printed form beside Python's json.tool, the
// declaration switch, the configuration fallback with its warning, and the request error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_run.hpp"
#include "support/scoped_env.hpp"

namespace larkspindle::testing {
namespace {

using nlohmann::json;

// Runs definition and references as the built program against clangd, reading the answer from
// standard output and warnings from standard error. Workspace writes a server configuration and
// one C file, and names that configuration in LARKSPINDLE_LSP_CONFIG for as long as it lives, so
// it must outlive the runs. Lines and characters count from zero and point into kSource, so an
// edit to that text moves the numbers the tests ask for and expect. The last test puts a small
// Python script in clangd's place to bring about a failed write.
constexpr std::string_view kConfig = R"([workspace]
roots = ["."]

[[lsp_servers]]
language_id = "c"
command = "clangd"
args = ["--background-index=false", "--log=error"]
extensions = ["c", "h"]
)";

// "once" is declared once (line 0, character 19) and called once (line 1, character 24).
constexpr std::string_view kSource =
    "/* \u00e9 */ static int once(int x) { return x; }\nint main(void) { return once(2); }\n";

// A project with its own server configuration, which its user trusts by naming it.
struct Workspace {
  TempDir dir;
  // Declared after dir because its value is built from dir.path(), and members are initialized in
  // the order of declaration. The file itself is written in the constructor body, before any run
  // reads it.
  ScopedEnv trusted{"LARKSPINDLE_LSP_CONFIG", (dir.path() / "larkspindle-lsp.toml").string()};
  Workspace() {
    dir.write("larkspindle-lsp.toml", kConfig);
    dir.write("m.c", kSource);
  }
};

// Parses standard output alone and throws if it is not valid JSON. The banner has to be the very
// start of standard error: rfind from position 0 can match only there.
json printed_json(const ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
  return json::parse(r.out);
}

TEST(DefinitionCommand, PrintsPrettyJsonAsJsonToolWritesIt) {
  Workspace w;
  const auto r = run_cli(w.dir.path(), {"definition", "m.c", "--line", "1", "--character", "24", "-d", "missing.db"});
  const auto printed = printed_json(r);
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(printed["locations"].size(), 1u);
  // The é before the name counts as one character: once starts at 19, though at 20 in UTF-8 bytes.
  EXPECT_EQ(printed["locations"][0]["range"]["start"], (json{{"line", 0}, {"character", 19}}));
  const auto tool = run_process({"/usr/bin/python3", "-m", "json.tool", "--indent", "2", "--no-ensure-ascii"}, r.out);
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(r.out, tool.out);                                          // key order kept, two spaces, one line end
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "missing.db"));  // no index is opened
}

TEST(DefinitionCommand, ReferencesWithoutTheDeclarationListOneFewer) {
  Workspace w;
  // This position is the declaration itself, not the call.
  const std::vector<std::string> ask = {"references", "m.c", "--line", "0", "--character", "19"};
  const auto all = printed_json(run_cli(w.dir.path(), ask));
  auto without = ask;
  without.push_back("--no-include-declaration");
  const auto calls = printed_json(run_cli(w.dir.path(), without));
  EXPECT_EQ(all["locations"].size(), 2u);
  ASSERT_EQ(calls["locations"].size(), 1u);
  EXPECT_EQ(calls["locations"][0]["range"]["start"], (json{{"line", 1}, {"character", 24}}));
}

// clangd reads m.c with default flags: the answer is followed by a warning saying so, until the
// project has a compile database.
TEST(DefinitionCommand, WithoutACompileDatabaseTheAnswerIsFollowedByAWarning) {
  Workspace w;
  const std::vector<std::string> ask = {"definition", "m.c", "--line", "1", "--character", "24"};
  const auto without = run_cli(w.dir.path(), ask);
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_THAT(without.err, ::testing::EndsWith("Warning: No compile_commands.json or compile_flags.txt for m.c: clangd "
                                               "reads it with default flags, so names may resolve to headers installed "
                                               "on this machine rather than the project's.\n"));
  // Added to the same workspace between two runs of the same question, so the file is the only
  // difference between them.
  w.dir.write("compile_flags.txt", "-std=c11\n");
  const auto with = run_cli(w.dir.path(), ask);
  ASSERT_EQ(with.status, 0) << with.err;
  // The warning names compile_flags.txt, so the absence of that name shows that the warning is
  // gone.
  EXPECT_THAT(with.err, ::testing::Not(::testing::HasSubstr("compile_flags.txt")));
}

TEST(DefinitionCommand, BrokenExplicitConfigurationWarnsAndFallsBack) {
  Workspace w;
  // The table header is never closed, so this is not valid TOML. The command must still answer
  // with status 0 and only warn.
  w.dir.write("broken.toml", "[workspace");
  const auto r = run_cli(w.dir.path(), {"definition", "m.c", "--line", "1", "--character", "24"},
                         "LARKSPINDLE_LSP_CONFIG=broken.toml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("Warning: ignoring the language-server configuration: Configuration error: Failed to parse config"),
      std::string::npos)
      << r.err;
}

TEST(DefinitionCommand, FileNoServerHandlesIsARequestFailure) {
  Workspace w;
  // The configuration lists the extensions c and h only, so no server is there to be asked.
  w.dir.write("notes.xyz", "text\n");
  const auto r = run_cli(w.dir.path(), {"definition", "notes.xyz", "--line", "0", "--character", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kBanner +
                       "Error: definition request failed: No LSP server available for file: No LSP server for extension: .xyz\n");
}

// A server that answers the handshake, then closes its input and stays: the next write of the
// client meets a closed pipe.
constexpr std::string_view kDeafServer = R"(import json, os, sys, time
def read():
    length = 0
    while True:
        line = sys.stdin.buffer.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode().partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    return json.loads(sys.stdin.buffer.read(length))
request = read()
body = json.dumps({"jsonrpc": "2.0", "id": request["id"], "result": {"capabilities": {"definitionProvider": True}}})
sys.stdout.buffer.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body.encode()))
sys.stdout.buffer.flush()
read()
os.close(0)
time.sleep(20)
)";

// The script answers the first request, reads one more message and closes its input, so a later
// write meets a closed pipe. By default SIGPIPE would then kill the program; status 1 with a
// message shows that it got the error and reported it.
TEST(DefinitionCommand, ServerThatStopsReadingIsAWriteFailureNotASignal) {
  // Workspace is not used because its configuration names clangd.
  TempDir dir;
  dir.write("deaf.py", kDeafServer);
  const auto config = dir.write("larkspindle-lsp.toml",
                                "[workspace]\nroots = [\".\"]\n\n[[lsp_servers]]\nlanguage_id = \"c\"\n"
                                "command = \"/usr/bin/python3\"\nargs = [\"deaf.py\"]\nextensions = [\"c\"]\n");
  const ScopedEnv trusted("LARKSPINDLE_LSP_CONFIG", config.string());
  dir.write("m.c", kSource);
  // Both commands are tried because each puts its own name in the message.
  for (const char* command : {"definition", "references"}) {
    const auto r = run_cli(dir.path(), {command, "m.c", "--line", "1", "--character", "24"});
    EXPECT_EQ(r.status, 1) << command << ": " << r.err;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_THAT(r.err, ::testing::HasSubstr(std::string("Error: ") + command + " request failed: "));
    // The system's text for EPIPE, so the failure is that of the write and not of a timeout or a
    // missing answer.
    EXPECT_THAT(r.err, ::testing::HasSubstr("Failed to write: Broken pipe"));
  }
}

}  // namespace
}  // namespace larkspindle::testing
