// `definition` and `references` against clangd: the printed form beside Python's json.tool, the
// declaration switch, the configuration fallback with its warning, and the request error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_run.hpp"

namespace larkspindle::testing {
namespace {

using nlohmann::json;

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

struct Workspace {
  TempDir dir;
  Workspace() {
    dir.write("larkspindle-lsp.toml", kConfig);
    dir.write("m.c", kSource);
  }
};

json printed_json(const ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  return json::parse(r.out.substr(kBanner.size()));
}

TEST(DefinitionCommand, PrintsPrettyJsonAsJsonToolWritesIt) {
  Workspace w;
  const auto r = run_cli(w.dir.path(), {"definition", "m.c", "--line", "1", "--character", "24", "-d", "missing.db"});
  const auto printed = printed_json(r);
  ASSERT_EQ(printed["locations"].size(), 1u);
  EXPECT_EQ(printed["locations"][0]["range"]["start"], (json{{"line", 0}, {"character", 19}}));
  const auto tool = run_process({"/usr/bin/python3", "-m", "json.tool", "--indent", "2", "--no-ensure-ascii"},
                                r.out.substr(kBanner.size()));
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(r.out.substr(kBanner.size()), tool.out);                   // key order kept, two spaces, one line end
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "missing.db"));  // no index is opened
}

TEST(DefinitionCommand, ReferencesWithoutTheDeclarationListOneFewer) {
  Workspace w;
  const std::vector<std::string> ask = {"references", "m.c", "--line", "0", "--character", "19"};
  const auto all = printed_json(run_cli(w.dir.path(), ask));
  auto without = ask;
  without.push_back("--no-include-declaration");
  const auto calls = printed_json(run_cli(w.dir.path(), without));
  EXPECT_EQ(all["locations"].size(), 2u);
  ASSERT_EQ(calls["locations"].size(), 1u);
  EXPECT_EQ(calls["locations"][0]["range"]["start"], (json{{"line", 1}, {"character", 24}}));
}

TEST(DefinitionCommand, BrokenExplicitConfigurationWarnsAndFallsBack) {
  Workspace w;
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
  w.dir.write("notes.xyz", "text\n");
  const auto r = run_cli(w.dir.path(), {"definition", "notes.xyz", "--line", "0", "--character", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err,
            "Error: definition request failed: No LSP server available for file: No LSP server for extension: .xyz\n");
}

}  // namespace
}  // namespace larkspindle::testing
