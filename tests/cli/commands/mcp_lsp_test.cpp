// `mcp` with language servers: the configuration file, the servers that apply to the workspace,
// going on without them, and a rename on a real C project through the SDK client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/cli_run.hpp"
#include "mcp/unified_server/server.hpp"
#include "support/scoped_env.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the MCP SDK and, under .bin, the language servers that are npm packages. Tests that need
// one of them skip when it is absent.
const fs::path kModules = source_dir() / "third_party" / "test" / "node_modules";

// One SDK client session in `workspace` with extra environment `env` (VAR=value words), making the
// tool `calls`, with `binary` started as the server.
json sdk_session(const fs::path& workspace, const std::string& env, const json& calls = json::array(),
                 const fs::path& binary = program_path()) {
  // `env` goes into the shell line as it stands, so its values must already be quoted; the other
  // parts are quoted here. Node is named by its full path because `env` may replace PATH. The
  // script's arguments are the server binary, the modules folder, the workspace and the calls as
  // one JSON text.
  const auto r = run_shell("cd " + shell_quote(workspace.string()) + " && env " + env + " /usr/bin/node " +
                           shell_quote((source_dir() / "tests/mcp/sdk_lsp_session.mjs").string()) + " " +
                           shell_quote(binary.string()) + " " + shell_quote(kModules.string()) + " " +
                           shell_quote(workspace.string()) + " " + shell_quote(calls.dump()));
  EXPECT_EQ(r.status, 0) << r.err;
  // A failed session is reported by the expectation above and yields an empty object, so the
  // unparsed output never reaches the JSON parser.
  return r.status == 0 ? json::parse(r.out) : json::object();
}

// A home and cache of the test's own, so no server installed for the user is found.
std::string isolated_env(const TempDir& dir, const std::string& path) {
  // Builds the words for sdk_session's `env`. PATH is replaced rather than extended, so a server
  // has to be in `path` or named by its full path in the configuration to be started.
  return "HOME=" + shell_quote(dir.path().string()) +
         " XDG_CACHE_HOME=" + shell_quote((dir.path() / "cache").string()) +
         " XDG_DATA_HOME=" + shell_quote((dir.path() / "data").string()) + " PATH=" + shell_quote(path);
}

// The workspace's "larkspindle-lsp.toml" trusted, as its user does by naming it.
std::string trusting(const fs::path& workspace) {
  // The leading space lets this be appended directly to the text of isolated_env.
  return " LARKSPINDLE_LSP_CONFIG=" + shell_quote((workspace / "larkspindle-lsp.toml").string());
}

TEST(McpLanguageServers, ABrokenConfigurationEndsStartUpBeforeAnyOutput) {
  const TempDir dir;
  // The table header lacks its closing bracket, so the file cannot be parsed as TOML.
  const auto file = dir.write("larkspindle-lsp.toml", "[workspace\n");
  const ScopedEnv trusted("LARKSPINDLE_LSP_CONFIG", file.string());
  // Standard input is at its end from the start, so a server that wrongly came up would stop
  // instead of hanging the test.
  const auto r = run_cli(dir.path(), {"-d", "index.db", "mcp"}, "< /dev/null");
  EXPECT_EQ(r.status, 1);
  // Standard output carries the protocol's messages to the client, so a start-up error has to stay
  // off it.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Failed to parse config: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("MCP server error"), std::string::npos) << r.err;
}

TEST(McpLanguageServers, WithoutAnyServerStartedEveryToolIsStillListed) {
  if (!fs::exists(kModules / "@modelcontextprotocol/sdk")) GTEST_SKIP() << "the MCP SDK is not installed";
  const TempDir dir;
  const auto project = dir.path() / "crate";
  dir.write("crate/Cargo.toml", "[package]\nname = \"x\"\nversion = \"0.1.0\"\n");
  dir.write("crate/src/main.rs", "fn main() {}\n");
  dir.write("bin/rust-analyzer", "#!/bin/sh\necho 'rust-analyzer: no toolchain here' >&2\nexit 1\n");
  fs::permissions(dir.path() / "bin/rust-analyzer", fs::perms::owner_all);
  // The stub's folder comes first in PATH, ahead of any rust-analyzer in the system folders.
  const auto session = sdk_session(project, isolated_env(dir, (dir.path() / "bin").string() + ":/usr/bin:/bin"));
  // Tools that rely on a language server are listed too; the list does not shrink when none could
  // be started.
  EXPECT_EQ(session["tools"], mcp::tool_count());
  const std::string err = session.value("stderr", "");
  EXPECT_NE(err.find("No language server could be started (All 1 LSP servers failed to initialize: rust ("),
            std::string::npos)
      << err;
  // What the server itself wrote on standard error is passed on, so the user sees the cause and
  // not just the failed handshake.
  EXPECT_NE(err.find("rust-analyzer: no toolchain here"), std::string::npos) << err;
  EXPECT_NE(err.find("Run `lsp_arch_setup` (or `larkspindle lsp setup`) to install the servers this project needs."),
            std::string::npos);
}

TEST(McpLanguageServers, APolyglotWorkspaceStartsFourServers) {
  const fs::path bin = kModules / ".bin";
  for (const char* server : {"pyright-langserver", "typescript-language-server", "bash-language-server"}) {
    if (!fs::exists(bin / server)) GTEST_SKIP() << server << " is not installed (make test installs it)";
  }
  if (!fs::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  const TempDir dir;
  const auto root = dir.path() / "workspace";
  // Each language has a subfolder of its own, with its marker file there and not at the root, so
  // the markers must be looked for below the workspace root.
  dir.write("workspace/native/CMakeLists.txt", "project(native C)\nadd_executable(app main.c)\n");
  dir.write("workspace/native/compile_commands.json",
            json::array({{{"directory", (root / "native").string()}, {"file", "main.c"}, {"command", "cc -c main.c"}}})
                .dump());
  dir.write("workspace/native/main.c", "int main(void) { return 0; }\n");
  dir.write("workspace/service/pyproject.toml", "[project]\nname = \"service\"\n");
  dir.write("workspace/service/service/__init__.py", "def run():\n    return 1\n");
  dir.write("workspace/web/package.json", "{\"name\": \"web\"}\n");
  dir.write("workspace/web/tsconfig.json", "{}\n");
  dir.write("workspace/web/index.ts", "export const x: number = 1;\n");
  dir.write("workspace/scripts/build.sh", "#!/bin/sh\necho build\n");
  // The workspace has no node_modules, so the TypeScript server is told through its initialization
  // options where tsserver is.
  const auto tsserver = kModules / "typescript/lib/tsserver.js";
  // Three entries name a marker file that exists in the tree. The shellscript entry has none and
  // still counts among the four applicable servers.
  dir.write("workspace/larkspindle-lsp.toml",
            "[workspace]\nroots = [\".\"]\n\n"
            "[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"/usr/bin/clangd\"\nextensions = [\"c\", \"h\"]\n"
            "heuristics = { markers = [\"compile_commands.json\"] }\n\n"
            "[[lsp_servers]]\nlanguage_id = \"python\"\ncommand = \"" +
                (bin / "pyright-langserver").string() +
                "\"\nargs = [\"--stdio\"]\nextensions = [\"py\"]\nheuristics = { markers = [\"pyproject.toml\"] }\n\n"
                "[[lsp_servers]]\nlanguage_id = \"typescript\"\ncommand = \"" +
                (bin / "typescript-language-server").string() +
                "\"\nargs = [\"--stdio\"]\nextensions = [\"ts\"]\nheuristics = { markers = [\"tsconfig.json\"] }\n"
                "initialization_options = { tsserver = { path = \"" +
                tsserver.string() +
                "\" } }\n\n"
                "[[lsp_servers]]\nlanguage_id = \"shellscript\"\ncommand = \"" +
                (bin / "bash-language-server").string() + "\"\nargs = [\"start\"]\nextensions = [\"sh\"]\n");
  const auto session = sdk_session(root, isolated_env(dir, "/usr/bin:/bin") + trusting(root));
  const std::string err = session.value("stderr", "");
  // The first message counts the servers chosen for the workspace, the second those that came up;
  // a server that was chosen but failed would make the two differ.
  EXPECT_NE(err.find("Attempting to spawn 4 applicable LSP server(s)..."), std::string::npos) << err;
  EXPECT_NE(err.find("Proceeding with 4 LSP server(s)"), std::string::npos) << err;
  EXPECT_EQ(session["tools"], mcp::tool_count());
  // Checks the processes themselves and not just the log. The names are then searched in the whole
  // dumped list, because the order of the children is not fixed.
  ASSERT_EQ(session["children"].size(), 4U) << session["children"].dump();
  std::string children = session["children"].dump();
  for (const char* name : {"clangd", "pyright-langserver", "typescript-language-server", "bash-language-server"}) {
    EXPECT_NE(children.find(name), std::string::npos) << name << " in " << children;
  }
}

// A tool call's answer as JSON; null for an error.
json answer_of(const json& call) {
  // A protocol error has no "content", and a tool error has "isError" set; both become null, so
  // callers can tell them from an answer with is_object(). The answer is JSON written as text
  // inside the first content item, hence the second parse.
  if (!call.contains("content") || call.value("isError", false)) return json();
  return json::parse(call["content"][0]["text"].get<std::string>());
}

// Three starts of a running server: each replaced server is ended and waited for.
TEST(McpLanguageServers, StartingARunningServerAgainLeavesNoZombie) {
  if (!fs::exists(kModules / "@modelcontextprotocol/sdk")) GTEST_SKIP() << "the MCP SDK is not installed";
  if (!fs::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  const TempDir dir;
  const auto root = dir.path() / "workspace";
  dir.write("workspace/main.c", "int main(void) { return 0; }\n");
  dir.write("workspace/compile_commands.json",
            json::array({{{"directory", root.string()}, {"file", "main.c"}, {"command", "cc -c main.c"}}}).dump());
  dir.write("workspace/larkspindle-lsp.toml",
            "[workspace]\nroots = [\".\"]\n\n"
            "[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"/usr/bin/clangd\"\nextensions = [\"c\"]\n"
            "heuristics = { markers = [\"compile_commands.json\"] }\n");
  // The language id must match the one in the configuration above. The server is already started
  // with the session, so even the first of the three calls replaces a running one.
  const json start = {{"name", "start_server"}, {"arguments", {{"language_id", "c"}}}};
  const auto session = sdk_session(root, isolated_env(dir, "/usr/bin:/bin") + trusting(root), json::array({start, start, start}));
  ASSERT_EQ(session["calls"].size(), 3U) << session.dump();
  for (const auto& call : session["calls"]) EXPECT_EQ(answer_of(call)["success"], true) << call.dump();
  // The child processes as listed once the calls were done. A server that ended but was not waited
  // for shows up as `<defunct>`; one that was never ended would make the list longer than one.
  const auto& after = session["children_after"];
  EXPECT_EQ(
      std::count_if(after.begin(), after.end(),
                    [](const json& line) { return line.get<std::string>().find("<defunct>") != std::string::npos; }),
      0)
      << after.dump();
  EXPECT_EQ(after.size(), 1U) << after.dump();
}

// Two renames in a row, the second of the name the first wrote. A server answers from what it holds
// of each file: unless it is told of the first rename's writes, the second renames in the file it
// is asked about alone, and the other keeps the name the first gave it. pyright watches the files
// and is told they changed; clangd watches none and is sent the other file.
TEST(McpRename, ASecondRenameEditsEveryFileTheFirstDid) {
  if (!fs::exists(kModules / "@modelcontextprotocol/sdk")) GTEST_SKIP() << "the MCP SDK is not installed";
  struct Case {
    const char* name;
    std::string server;  // the [[lsp_servers]] entry
    std::vector<std::pair<std::string, std::string>> files;
    std::string renamed;  // the file the renames are asked in, at line 0, character 4
    std::string check;    // a shell command in the workspace that succeeds only with both files renamed
  };
  const fs::path pyright = kModules / ".bin/pyright-langserver";
  // Both definitions start with a word of three letters and a space, `def ` or `int `, so
  // character 4 is the first letter of `compute_total` in either language.
  const std::vector<Case> cases = {
      {"pyright",
       "[[lsp_servers]]\nlanguage_id = \"python\"\ncommand = \"" + pyright.string() +
           "\"\nargs = [\"--stdio\"]\nextensions = [\"py\"]\nheuristics = { markers = [\"pyproject.toml\"] }\n",
       {{"pyproject.toml", "[project]\nname = \"shop\"\n"},
        {"util.py", "def compute_total(a, b):\n    return a + b\n"},
        {"main.py", "from util import compute_total\n\nTOTAL = compute_total(1, 2)\n"}},
       "util.py",
       "/usr/bin/python3 -c 'import main; assert main.TOTAL == 3'"},
      {"clangd",
       "[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"/usr/bin/clangd\"\nargs = [\"--log=error\"]\n"
       "extensions = [\"c\"]\nheuristics = { markers = [\"compile_commands.json\"] }\n",
       {{"calc.c", "int compute_total(int a, int b) { return a + b; }\n"},
        {"main.c", "int compute_total(int a, int b);\n\nint main(void) { return compute_total(1, 2) - 3; }\n"}},
       "calc.c",
       "/usr/bin/gcc -o app calc.c main.c && ./app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto root = dir.path() / "workspace";
    for (const auto& [name, text] : c.files) dir.write("workspace/" + name, text);
    // Compile commands are collected for C files alone. In the pyright case the array stays empty
    // and no compile_commands.json is written.
    auto commands = json::array();
    for (const auto& [name, text] : c.files) {
      if (name.ends_with(".c"))
        commands.push_back({{"directory", root.string()}, {"file", name}, {"command", "cc -c " + name}});
    }
    if (!commands.empty()) dir.write("workspace/compile_commands.json", commands.dump());
    dir.write("workspace/larkspindle-lsp.toml", "[workspace]\nroots = [\".\"]\n\n" + c.server);
    json calls = json::array();
    // The second rename can use the same position as the first: only the text after column 4 of
    // that line changes, so the name still starts there.
    for (const char* new_name : {"sum_of", "add_up"}) {
      calls.push_back(
          {{"name", "rename_symbol"},
           {"arguments",
            {{"file_path", (root / c.renamed).string()}, {"line", 0}, {"character", 4}, {"new_name", new_name}}}});
    }
    // Both calls go through one session, so the same server process has to answer the second with
    // the first one's edits in mind.
    const auto session = sdk_session(root, isolated_env(dir, "/usr/bin:/bin") + trusting(root), calls);
    ASSERT_EQ(session["calls"].size(), calls.size()) << session.dump();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto answer = answer_of(session["calls"][i]);
      // A set of file names, so several edits in one file count once; the size must be two for
      // either rename.
      std::set<std::string> changed;
      for (const auto& change : answer["changes"])
        changed.insert(fs::path(change["file_path"].get<std::string>()).filename().string());
      EXPECT_EQ(changed.size(), 2U) << "rename " << i << ": " << session["calls"][i].dump();
    }
    // The last two entries of `files` are the sources in both cases, which leaves pyproject.toml
    // out. `-w` matches whole names and `sort -u` folds repeats, so the output is one line exactly
    // when no earlier name is left in either file.
    const auto names =
        run_shell("cd " + shell_quote(root.string()) + " && grep -rhow -e compute_total -e sum_of -e add_up " +
                  (c.files.end() - 2)->first + " " + (c.files.end() - 1)->first + " | sort -u");
    EXPECT_EQ(names.out, "add_up\n");
    // Running the project shows that the definition and its use still agree: python imports the
    // renamed function, and the C program returns 3 - 3, which is 0.
    const auto checked = run_shell("cd " + shell_quote(root.string()) + " && " + c.check + " 2>&1");
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
}

// An agent's session on a small TypeScript project through the SDK client: constants holding arrow
// functions addressed by name, a rename by name and a second rename of the name it wrote without a
// scan between, and every way out of the workspace refused, for reading and for indexing.
TEST(McpAgentSession, NamesRenamesAndTheWorkspaceBoundary) {
  if (!fs::exists(kModules / "@modelcontextprotocol/sdk")) GTEST_SKIP() << "the MCP SDK is not installed";
  const fs::path server = kModules / ".bin/typescript-language-server";
  if (!fs::exists(server)) GTEST_SKIP() << "typescript-language-server is not installed (make test installs it)";
  const TempDir dir;
  const auto root = dir.path() / "workspace";
  dir.write("workspace/tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})");
  // Four constants holding arrow functions, one of them with its value on the next line, and one
  // ordinary function for comparison.
  dir.write("workspace/src/helpers.ts",
            "export const isIntegerKey = (key: string) => /^\\d+$/.test(key);\n"
            "export const hasChanged = (value: number, old: number): boolean => !Object.is(value, old);\n"
            "export const toNumber = (text: string) => Number(text);\n"
            "export const isObject =\n  (value: unknown) => value !== null && typeof value === \"object\";\n"
            "export function looseEqual(a: number, b: number) { return a === b; }\n");
  dir.write("workspace/src/uses.ts",
            "import { isIntegerKey, hasChanged, toNumber, isObject, looseEqual } from \"./helpers\";\n"
            "export const checks = [isIntegerKey(\"1\"), hasChanged(1, 2), looseEqual(toNumber(\"3\"), 3)];\n"
            "export const more = isObject({}) && hasChanged(3, 4);\n");
  dir.write("workspace/larkspindle-lsp.toml",
            "[workspace]\nroots = [\".\"]\n\n[[lsp_servers]]\nlanguage_id = \"typescript\"\ncommand = \"" +
                server.string() + "\"\nargs = [\"--stdio\"]\nextensions = [\"ts\"]\n" +
                "initialization_options = { tsserver = { path = \"" +
                (kModules / "typescript/lib/tsserver.js").string() + "\" } }\n");
  // Lies beside the workspace, not in it. Its string value occurs nowhere else in the project, so
  // finding it in an answer proves that the file was read.
  const auto secret = dir.write("secret.ts", "export const apiKey = \"hunter2\";\n");
  dir.write("aside/secret.ts", "export const apiKey = \"hunter2\";\n");
  // The two links are inside the workspace but lead out of it, so a check of the written path
  // alone would accept them.
  fs::create_directory_symlink(dir.path() / "aside", root / "folder_link");
  fs::create_symlink(secret, root / "file_link.ts");
  const std::string ws = root.string();
  const std::vector<std::string> routes = {
      secret.string(),
      ws + "/../secret.ts",
      "../secret.ts",
      "folder_link/secret.ts",
      "file_link.ts",
      "/proc/self/root" + secret.string(),
      "/proc/self/cwd/../secret.ts",
      "file://" + secret.string(),
      "file://" + ws + "/../secret.ts",
      "file://" + ws + "/file_link.ts",
      "file:///proc/self/root" + secret.string(),
  };
  const std::vector<std::string> readers = {"get_document_symbols", "get_hover",     "get_diagnostics",
                                            "get_symbols",          "describe_file", "get_file_context",
                                            "validate_file_edit"};
  const std::vector<std::string> names = {"isIntegerKey", "hasChanged", "toNumber", "isObject", "looseEqual"};

  // The order of the calls is relied on below, where answers are read by position: one scan, five
  // definitions, two renames, 7 x 11 = 77 reads through outside routes, then four calls with an
  // outside project or path. That makes 89.
  json calls = json::array({{{"name", "scan_codebase"}, {"arguments", {{"path", ws}}}}});
  for (const auto& name : names) calls.push_back({{"name", "get_definition"}, {"arguments", {{"name", name}}}});
  // The second pair starts from the name the first rename wrote, which the scan at the start never
  // saw.
  for (const auto& [from, to] : {std::pair{"hasChanged", "hasChanged2"}, std::pair{"hasChanged2", "hasChanged3"}})
    calls.push_back({{"name", "rename_symbol"}, {"arguments", {{"name", from}, {"new_name", to}}}});
  for (const auto& tool : readers) {
    for (const auto& route : routes) {
      // One set of arguments serves the seven tools: each gets the position as well, whether it is
      // about a place in the file or the whole file.
      calls.push_back({{"name", tool}, {"arguments", {{"file_path", route}, {"line", 0}, {"character", 0}}}});
    }
  }
  calls.push_back({{"name", "get_project_files"}, {"arguments", {{"project_name", "../../"}}}});
  // These take a folder to index or watch; the root of the file system contains the workspace but
  // is not within it.
  for (const auto* tool : {"scan_codebase", "start_analysis", "start_watching"})
    calls.push_back({{"name", tool}, {"arguments", {{"path", "/"}}}});

  const auto session = sdk_session(root, isolated_env(dir, "/usr/bin:/bin") + trusting(root), calls);
  ASSERT_EQ(session["calls"].size(), calls.size()) << session.dump();
  // Starts after the scan's answer at index 0, and runs on through the definitions, the renames
  // and the outside calls, so each loop has to consume exactly its own share.
  std::size_t at = 1;
  std::size_t found = 0;
  for (const auto& name : names) {
    const auto& call = session["calls"][at++];
    const auto definition = answer_of(call);
    const auto locations = definition.is_object() ? definition.value("locations", json::array()) : json::array();
    // Exactly one location is accepted, in helpers.ts. The import in uses.ts mentions the same
    // names, and reporting it as a second definition would fail here.
    if (locations.size() == 1 && locations[0]["file_path"] == (root / "src/helpers.ts").string())
      ++found;
    else
      ADD_FAILURE() << name << ": " << call.dump();
  }
  EXPECT_EQ(found, names.size());
  for (int rename = 0; rename < 2; ++rename) {
    const auto answer = answer_of(session["calls"][at++]);
    // Two changes are expected each time, for the defining file and the using one; a null answer
    // counts as none instead of being indexed.
    EXPECT_EQ(answer.is_object() ? answer.value("changes", json::array()).size() : 0U, 2U)
        << "rename " << rename << ": " << session["calls"][at - 1].dump();
  }
  const auto left = run_shell("cd " + shell_quote(ws) +
                              " && grep -rhow -e hasChanged -e hasChanged2 -e hasChanged3 src | sort | uniq -c");
  // One occurrence in helpers.ts and three in uses.ts (the import and two calls) make four.
  // Because of `-w` the shorter names do not match inside hasChanged3, so any name left behind
  // would add a line. The leading blanks are the padding of `uniq -c`.
  EXPECT_EQ(left.out, "      4 hasChanged3\n");

  std::size_t refused = 0;
  for (; at < calls.size(); ++at) {
    const auto text = session["calls"][at].dump();
    // Searched in the whole dumped reply, errors included, so a refusal that quotes the file's
    // text fails as well.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << calls[at].dump() << ": " << text;
    // An error, the gate's refusal, or (a file:// form read as a relative name) a context of nothing.
    const auto answer = answer_of(session["calls"][at]);
    // A missing "imports" is replaced by a list that is not empty, so an answer of another shape
    // is not mistaken for an empty context.
    const bool nothing_read =
        answer.is_object() && answer.value("imports", json::array({1})).empty() && !answer.contains("entity_contexts");
    // "allowed" counts as true when absent, so an ordinary answer is taken as answered, and an
    // explicit false is needed for it to be a refusal.
    const bool answered = answer.is_object() && answer.value("allowed", true) && !nothing_read;
    if (!answered)
      ++refused;
    else
      ADD_FAILURE() << calls[at].dump() << ": " << text;
  }
  // The scan, the five definitions and the two renames are taken off the total: 89 - 1 - 5 - 2 =
  // 81, which is the 77 reads and the four calls after them.
  EXPECT_EQ(refused, calls.size() - 1 - names.size() - 2);
  std::cout << "arrow constants found by name: " << found << " of " << names.size()
            << "; outside calls refused: " << refused << " of " << calls.size() - 1 - names.size() - 2 << "\n";
}

const fs::path kRuntime = source_dir() / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib";
// Used both for the workspace's configuration and for the independent client, so the two clangd
// processes compared run with the same options. The configuration writes exactly one argument, so
// a further one here has to be added there too.
const std::vector<std::string> kClangd = {"/usr/bin/clangd", "--log=error"};
// Has to begin with `cc `: the syntax check later cuts off these three characters to reuse the
// flags with gcc.
const std::string kCompile = "cc -std=c11 -D_DEFAULT_SOURCE -Iinclude -Isrc";

// A copy of the tree-sitter runtime's C sources with clangd configured. The compile commands name
// only the three files that use ts_node_new, so clangd's background index of them is quick.
struct RuntimeCopy {
  // The members below are built from one another in this order: the root from the folder, the
  // definition from the root.
  TempDir dir;
  fs::path root = dir.path() / "runtime";
  fs::path definition = root / "src/node.c";
  // Counted from zero, as in the language server protocol: the twentieth line and its eighth
  // character. It is tied to the text of node.c and has to move with it.
  json position = {{"line", 19}, {"character", 7}};  // the name in ts_node_new's definition

  RuntimeCopy() {
    // The copies below create their own last folder but not its parent, so the root has to exist
    // first.
    fs::create_directories(root);
    fs::copy(kRuntime / "src", root / "src", fs::copy_options::recursive);
    fs::copy(kRuntime / "include", root / "include", fs::copy_options::recursive);
    json commands = json::array();
    for (const auto* file : {"src/node.c", "src/tree.c", "src/tree_cursor.c"}) {
      // The file names are relative to "directory", and so are the include paths in the command.
      commands.push_back({{"directory", root.string()}, {"file", file}, {"command", kCompile + " -c " + file}});
    }
    // The stream is a temporary, so the file is written out and closed at the end of the
    // statement, before a server can read it.
    std::ofstream(root / "compile_commands.json") << commands.dump(1);
    std::ofstream(root / "larkspindle-lsp.toml")
        << "[workspace]\nroots = [\".\"]\n\n[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"" << kClangd[0]
        << "\"\nargs = [\"" << kClangd[1]
        << "\"]\nextensions = [\"c\", \"h\"]\nheuristics = { markers = [\"compile_commands.json\"] }\n";
  }

  // One line per source file: the output of `cmd` (a find -exec or -printf tail) over them, sorted.
  std::string over_sources(const std::string& cmd) const {
    // Covers src and include but not the files at the root, so the configuration and a database
    // the server writes there do not count as changes. Sorting is needed because find lists files
    // in no fixed order.
    const auto r = run_shell("cd " + shell_quote(root.string()) + " && find src include -type f " + cmd + " | sort");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // One line per file, with its digest, two spaces and its path, which is the form changed_files
  // takes apart.
  std::string digests() const { return over_sources("-exec sha256sum {} +"); }
  std::string modes() const { return over_sources("-printf '%m %p\\n'"); }

  // Addresses the function by position, not by name, and returns an array, since sdk_session takes
  // a list of calls.
  json rename_call(const std::string& new_name) const {
    return json::array({{{"name", "rename_symbol"},
                         {"arguments",
                          {{"file_path", definition.string()},
                           {"line", position["line"]},
                           {"character", position["character"]},
                           {"new_name", new_name}}}}});
  }

  // The files, relative to the root, of clangd's rename answer to the independent client once its
  // background index is complete.
  std::set<std::string> oracle_rename_files(const std::string& new_name) const {
    // Opens the defining file and waits for progress before asking, because a clangd whose index
    // is unfinished may answer with fewer files. The answer is just read here; the client's edits
    // are not applied to the copy.
    const json script = {{"open", {definition.string()}},
                         {"wait_for_progress", 30},
                         {"requests",
                          {{{"method", "textDocument/rename"},
                            {"file", definition.string()},
                            {"position", position},
                            {"newName", new_name}}}}};
    std::vector<std::string> argv = {"/usr/bin/python3", (source_dir() / "tests/lsp/lsp_oracle.py").string(),
                                     root.string(), script.dump(), "--"};
    // Everything after `--` is the command line of the language server to run.
    argv.insert(argv.end(), kClangd.begin(), kClangd.end());
    const auto r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> files;
    // An empty set after a failure makes the caller's check for at least four files fail too, so a
    // broken client cannot pass for an agreed result.
    if (r.status != 0) return files;
    const std::string prefix = "file://" + root.string() + "/";
    const auto answer = json::parse(r.out);
    for (const auto& [uri, edits] : answer[0]["changes"].items()) {
      EXPECT_TRUE(uri.starts_with(prefix)) << uri;
      files.insert(uri.substr(prefix.size()));
    }
    return files;
  }
};

// The files whose line differs between two `digests()` outputs.
std::set<std::string> changed_files(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
  };
  const auto old_lines = lines(before);
  std::set<std::string> changed;
  for (const auto& line : lines(after)) {
    // A line of the later output that is not in the earlier one has a new digest or a new path, so
    // added files are reported as well and deleted ones are not. The path starts two characters
    // after the first double space: `ab12  src/tree.c` gives `src/tree.c`.
    if (!old_lines.contains(line)) changed.insert(line.substr(line.find("  ") + 2));
  }
  return changed;
}

bool can_rename_with_clangd() {
  return fs::exists(kModules / "@modelcontextprotocol/sdk") && fs::exists(kClangd[0]) && fs::exists(kRuntime);
}

TEST(McpRename, AFunctionUsedInSeveralFilesIsRenamedWhereClangdSays) {
  if (!can_rename_with_clangd()) GTEST_SKIP() << "the MCP SDK, clangd or the runtime sources are missing";
  const RuntimeCopy copy;
  // An unusual mode the rewrite must keep.
  fs::permissions(copy.root / "src/tree.c", fs::perms::owner_read | fs::perms::owner_write);
  // Recorded after the mode was changed and before the rename, so the comparison at the end covers
  // the unusual mode.
  const auto modes = copy.modes();
  const auto before = copy.digests();
  const auto expected = copy.oracle_rename_files("ts_node_make");
  // Guards the comparison below: with an empty or short answer from the client, a rename that did
  // too little could still match it.
  EXPECT_GE(expected.size(), 4U);

  const auto session =
      sdk_session(copy.root, isolated_env(copy.dir, "/usr/bin:/bin") + trusting(copy.root), copy.rename_call("ts_node_make"));
  ASSERT_EQ(session["calls"].size(), 1U) << session.dump();
  EXPECT_FALSE(session["calls"][0].value("isError", false)) << session["calls"][0].dump();

  // Equality works both ways: a file clangd names but the rename missed fails, and so does a file
  // changed or added without need.
  EXPECT_EQ(changed_files(before, copy.digests()), expected);
  EXPECT_EQ(copy.modes(), modes);
  const auto grep = run_shell("cd " + shell_quote(copy.root.string()) + " && grep -rnw ts_node_new src include");
  // grep ends with 1 when nothing matches and with 2 on an error, so the status tells a finished
  // rename from a failed search.
  EXPECT_EQ(grep.status, 1);
  EXPECT_EQ(grep.out, "");
  const auto renamed = run_shell("cd " + shell_quote(copy.root.string()) + " && grep -rlw ts_node_make src | sort");
  EXPECT_EQ(renamed.out, "src/node.c\nsrc/tree.c\nsrc/tree.h\nsrc/tree_cursor.c\n");
  // Goes through all the C files directly in src, not just the three with compile commands, so a
  // use of the old name in a file clangd did not index is noticed.
  for (const auto& entry : fs::directory_iterator(copy.root / "src")) {
    if (entry.path().extension() != ".c") continue;
    // Checks syntax and types without writing object files. The flags are those of the compile
    // commands without the leading `cc `, and their relative include paths work because of the
    // change of folder.
    const auto compiled = run_shell("cd " + shell_quote(copy.root.string()) + " && gcc -fsyntax-only " +
                                    kCompile.substr(3) + " " + shell_quote(entry.path().string()) + " 2>&1");
    EXPECT_EQ(compiled.status, 0) << entry.path() << "\n" << compiled.out;
  }
}

// A failed write anywhere in a rename leaves every file as it was, and no staged copy behind.
TEST(McpRename, AWriteThatFailsLeavesEveryFileByteIdentical) {
  if (!can_rename_with_clangd()) GTEST_SKIP() << "the MCP SDK, clangd or the runtime sources are missing";
  // Root is needed to give folders to another user and to start the server as that user.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/prlimit"))
    GTEST_SKIP() << "needs root, setpriv and prlimit";
  struct Case {
    std::string name;
    std::string prefix;  // the command line the server is started under
    // Runs before the digests are taken, because the second case itself changes a source file.
    std::function<void(const RuntimeCopy&)> prepare;
    std::string message;  // in the tool's error
  };
  // The two cases fail at different moments: in the first, nothing can be created in the source
  // folder; in the second, some files are already staged when one cannot be finished.
  const std::vector<Case> cases = {
      {"the source folder is not the server's to write",
       "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups",
       [](const RuntimeCopy& copy) {
         // The server can write its database and caches, and read but not write the sources.
         fs::create_directories(copy.dir.path() / "cache");
         fs::create_directories(copy.dir.path() / "data");
         // The change of owner is not recursive: the workspace folder itself becomes writable for
         // nobody, so a database can be created there, while src and include inside it keep their
         // owner.
         const auto r = run_shell("chown nobody:nogroup " + shell_quote(copy.root.string()) + " " +
                                  shell_quote((copy.dir.path() / "cache").string()) + " " +
                                  shell_quote((copy.dir.path() / "data").string()));
         ASSERT_EQ(r.status, 0) << r.err;
       },
       "Permission denied"},
      {"the last file outgrows the size limit part-way", "/usr/bin/prlimit --fsize=2000000",
       [](const RuntimeCopy& copy) {
         // node.c, tree.c and tree.h are staged first; tree_cursor.c, grown past the limit, fails. The
         // limit leaves room for the database's start-up writes.
         std::ofstream(copy.root / "src/tree_cursor.c", std::ios::app) << "/*" << std::string(3000000, '.') << "*/\n";
       },
       "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuntimeCopy copy;
    // A copy of its own for each case, so the owner changed or the file grown in one does not
    // affect the other.
    c.prepare(copy);
    const auto before = copy.digests();
    // The copy of the program any user can run: the first case's server runs as nobody.
    const auto wrapper =
        copy.dir.write("server.sh", "#!/bin/sh\nexec " + c.prefix + " " +
                                        shell_quote(program_path_for_any_user().string()) + " \"$@\"\n");
    // The wrapper is started by the test's own user, so owner rights are enough; the restriction
    // begins with the command it executes, which then replaces the shell.
    fs::permissions(wrapper, fs::perms::owner_all);
    const auto session =
        sdk_session(copy.root, isolated_env(copy.dir, "/usr/bin:/bin") + trusting(copy.root), copy.rename_call("ts_node_make"), wrapper);
    ASSERT_EQ(session["calls"].size(), 1U) << session.dump();
    const auto& call = session["calls"][0];
    // A failed call, as a JSON-RPC error or a tool error.
    EXPECT_TRUE(call.contains("error") || call.value("isError", false)) << call.dump();
    // Ties the failure to the intended cause; an unrelated error, such as a server that did not
    // start, would not contain this text.
    EXPECT_NE(call.dump().find(c.message), std::string::npos) << call.dump();
    // The digests list all regular files below src and include, so besides a partly applied
    // rename, a staged copy left in those folders would show up as an extra line.
    EXPECT_EQ(copy.digests(), before);
  }
}

}  // namespace
}  // namespace larkspindle::testing
