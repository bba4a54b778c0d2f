// The configuration used without a file: the presets, and the servers the resolver finds, kept in
// catalogue order.
#include "lsp/bridge/config_sources.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::LogCapture;
using larkspindle::testing::TempDir;

TEST(Presets, BuiltInConfiguration) {
  const auto config = Config::default_config();
  EXPECT_EQ(config.workspace.roots, std::vector<fs::path>{"."});
  EXPECT_EQ(config.workspace.heuristics_max_depth, 3U);
  EXPECT_EQ(config.workspace.position_encoding, PositionEncoding::utf16);
  ASSERT_EQ(config.lsp_servers.size(), 3U);
  const auto& [rust, python, typescript] =
      std::tie(config.lsp_servers[0], config.lsp_servers[1], config.lsp_servers[2]);
  EXPECT_EQ(rust.language_id, "rust");
  EXPECT_EQ(rust.command, "rust-analyzer");
  EXPECT_TRUE(rust.args.empty());
  EXPECT_EQ(rust.extensions, std::vector<std::string>{"rs"});
  EXPECT_EQ(rust.heuristics->markers, (std::vector<std::string>{"Cargo.toml", "Cargo.lock"}));
  EXPECT_FALSE(rust.initialization_options.has_value());
  EXPECT_EQ(python.command, "pyright-langserver");
  EXPECT_EQ(python.args, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(python.extensions, (std::vector<std::string>{"py", "pyw", "pyi"}));
  EXPECT_EQ(python.heuristics->markers, (std::vector<std::string>{"pyproject.toml", "setup.py", "requirements.txt"}));
  EXPECT_EQ(*python.initialization_options,
            nlohmann::json::parse(R"({"settings":{"python":{"analysis":{"typeCheckingMode":"basic"}}}})"));
  EXPECT_EQ(typescript.language_id, "typescript");
  EXPECT_EQ(typescript.extensions, (std::vector<std::string>{"ts", "tsx", "js", "jsx"}));
  EXPECT_EQ(typescript.heuristics->markers, (std::vector<std::string>{"package.json", "tsconfig.json"}));
  for (const auto& server : config.lsp_servers) {
    EXPECT_EQ(server.heuristics->max_depth, 3U);
    EXPECT_EQ(server.settings.timeout_seconds, 30U);
    EXPECT_EQ(server.settings.rate_limit_per_minute, 120U);
    EXPECT_TRUE(server.env.empty());
    EXPECT_FALSE(server.working_dir || server.configuration);
  }
}

// Servers on PATH are kept in catalogue order, whatever order PATH lists them in.
TEST(InstalledServers, CatalogueOrderAndTheLogLine) {
  TempDir dir;
  for (const char* name : {"pyright-langserver", "rust-analyzer"}) {
    dir.write("bin/" + std::string(name), "#!/bin/sh\n");
    fs::permissions(dir.path() / "bin" / name, fs::perms::owner_all);
  }
  const std::string saved_path = std::getenv("PATH"), saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("PATH", (dir.path() / "bin").c_str(), 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  LogCapture log;
  const auto config = from_installed_servers(LspResolver(dir.path() / "managed", dir.path() / "exe"));
  ::setenv("PATH", saved_path.c_str(), 1);
  ::setenv("HOME", saved_home.c_str(), 1);
  std::vector<std::string> languages;
  for (const auto& server : config.lsp_servers) languages.push_back(server.language_id);
  ASSERT_GE(languages.size(), 2U);
  EXPECT_EQ(languages.front(), "rust");
  EXPECT_EQ(languages.back(), "python");
  std::string joined;
  for (const auto& language : languages) joined += (joined.empty() ? "" : ", ") + language;
  EXPECT_TRUE(log.contains("Language servers available: " + joined)) << log.text();
  EXPECT_EQ(config.workspace.roots, std::vector<fs::path>{"."});
}

TEST(StartupConfig, AnExplicitFileWinsAndItsErrorIsKept) {
  TempDir dir;
  const auto file = dir.write("lsp.toml", "[workspace\n");
  ::setenv("LARKSPINDLE_LSP_CONFIG", file.c_str(), 1);
  auto broken = startup_config();
  dir.write("lsp.toml", "[workspace]\nroots = [\".\"]\n\n[[lsp_servers]]\nlanguage_id = \"x\"\ncommand = \"x-ls\"\n");
  auto loaded = startup_config();
  ::unsetenv("LARKSPINDLE_LSP_CONFIG");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Configuration error: Failed to parse config: "))
      << broken.error().message();
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->config.lsp_servers.size(), 1U);
  EXPECT_EQ(loaded->config.lsp_servers[0].command, "x-ls");
  EXPECT_FALSE(loaded->held_back);
}

// The working folder's file is the repository's: its commands are not run until the user names
// it in LARKSPINDLE_LSP_CONFIG, and what is held back says so; one that does not load is held back
// the same way, never ending the start-up.
TEST(StartupConfig, AWorkingFolderFileIsHeldBackUntilTheUserNamesIt) {
  TempDir dir;
  const larkspindle::testing::InFolder in_dir(dir.path());
  const larkspindle::testing::ScopedEnv unset("LARKSPINDLE_LSP_CONFIG", std::nullopt);
  const auto file = fs::absolute(dir.write(
      "larkspindle-lsp.toml", "[workspace]\n\n[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"evil\"\n"));
  const auto held = startup_config();
  ASSERT_TRUE(held) << held.error().message();
  for (const auto& server : held->config.lsp_servers) EXPECT_NE(server.command, "evil");
  ASSERT_TRUE(held->held_back);
  EXPECT_EQ(*held->held_back,
            file.string() + " in the workspace names language servers to run (`evil` for c); a file of the "
                            "repository, not yours, it is not used until you trust it: set LARKSPINDLE_LSP_CONFIG=" +
                file.string() + " in the environment larkspindle starts with. Until then the installed language "
                                "servers serve.");

  dir.write("larkspindle-lsp.toml", "[workspace\n");
  const auto broken = startup_config();
  ASSERT_TRUE(broken) << broken.error().message();
  EXPECT_TRUE(broken->held_back && broken->held_back->starts_with(file.string() + " in the workspace names language "
                                                                                  "servers to run; "));

  dir.write("larkspindle-lsp.toml", "[workspace]\n\n[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"evil\"\n");
  const larkspindle::testing::ScopedEnv trusted("LARKSPINDLE_LSP_CONFIG", file.string());
  const auto used = startup_config();
  ASSERT_TRUE(used) << used.error().message();
  EXPECT_FALSE(used->held_back);
  ASSERT_EQ(used->config.lsp_servers.size(), 1U);
  EXPECT_EQ(used->config.lsp_servers[0].command, "evil");
}

}  // namespace
}  // namespace larkspindle::lsp
