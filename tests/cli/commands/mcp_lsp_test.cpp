// `mcp` start-up with language servers: the configuration file, the servers that apply to the
// workspace, and going on without them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_run.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kModules = source_dir() / "third_party" / "test" / "node_modules";

// One SDK client session in `workspace` with extra environment `env` (VAR=value words).
json sdk_session(const fs::path& workspace, const std::string& env) {
  const auto r = run_shell("cd " + shell_quote(workspace.string()) + " && env " + env + " /usr/bin/node " +
                           shell_quote((source_dir() / "tests/mcp/sdk_lsp_session.mjs").string()) + " " +
                           shell_quote(program_path().string()) + " " + shell_quote(kModules.string()) + " " +
                           shell_quote(workspace.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? json::parse(r.out) : json::object();
}

// A home and cache of the test's own, so no server installed for the user is found.
std::string isolated_env(const TempDir& dir, const std::string& path) {
  return "HOME=" + shell_quote(dir.path().string()) +
         " XDG_CACHE_HOME=" + shell_quote((dir.path() / "cache").string()) +
         " XDG_DATA_HOME=" + shell_quote((dir.path() / "data").string()) + " PATH=" + shell_quote(path);
}

TEST(McpLanguageServers, ABrokenConfigurationEndsStartUpBeforeAnyOutput) {
  const TempDir dir;
  dir.write("larkspindle-lsp.toml", "[workspace\n");
  const auto r = run_cli(dir.path(), {"-d", "index.db", "mcp"}, "< /dev/null");
  EXPECT_EQ(r.status, 1);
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
  const auto session = sdk_session(project, isolated_env(dir, (dir.path() / "bin").string() + ":/usr/bin:/bin"));
  EXPECT_EQ(session["tools"], 75);
  const std::string err = session.value("stderr", "");
  EXPECT_NE(err.find("No language server could be started (All 1 LSP servers failed to initialize: rust ("),
            std::string::npos)
      << err;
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
  const auto tsserver = kModules / "typescript/lib/tsserver.js";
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
  const auto session = sdk_session(root, isolated_env(dir, "/usr/bin:/bin"));
  const std::string err = session.value("stderr", "");
  EXPECT_NE(err.find("Attempting to spawn 4 applicable LSP server(s)..."), std::string::npos) << err;
  EXPECT_NE(err.find("Proceeding with 4 LSP server(s)"), std::string::npos) << err;
  EXPECT_EQ(session["tools"], 75);
  ASSERT_EQ(session["children"].size(), 4U) << session["children"].dump();
  std::string children = session["children"].dump();
  for (const char* name : {"clangd", "pyright-langserver", "typescript-language-server", "bash-language-server"}) {
    EXPECT_NE(children.find(name), std::string::npos) << name << " in " << children;
  }
}

}  // namespace
}  // namespace larkspindle::testing
