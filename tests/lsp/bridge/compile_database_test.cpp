// Which servers start with the project's include folder as fallback flags: clangd without a compile
// database under the root, when the root has an include/ folder and no fallback flags of its own.
#include "lsp/bridge/compile_database.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using larkspindle::testing::TempDir;
using nlohmann::json;

TEST(CompileDatabase, FallbackFlagsOnlyWhereClangdHasNoDatabaseAndTheRootAPlainIncludeFolder) {
  const struct {
    const char* label;
    const char* command;
    std::vector<const char*> files;  // written under the root
    std::optional<json> options;
    bool flagged;  // started with -I{root}/include added to its options; else with them unchanged
  } cases[] = {
      {"clangd, include/", "/usr/bin/clangd", {"include/a.h"}, std::nullopt, true},
      {"other options kept", "clangd-16", {"include/a.h"}, json{{"clangdFileStatus", true}}, true},
      {"own fallback flags", "clangd", {"include/a.h"}, json{{"fallbackFlags", {"-DX"}}}, false},
      {"compile_commands.json", "clangd", {"include/a.h", "compile_commands.json"}, std::nullopt, false},
      {"build/compile_commands.json", "clangd", {"include/a.h", "build/compile_commands.json"}, std::nullopt, false},
      {"compile_flags.txt", "clangd", {"include/a.h", "compile_flags.txt"}, std::nullopt, false},
      {"no include/", "clangd", {"src/a.c"}, std::nullopt, false},
      {"not clangd", "ccls", {"include/a.h"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto root = dir.path() / "root";
    for (const auto* file : c.files) dir.write(std::filesystem::path("root") / file, "");
    LspServerConfig server;
    server.command = c.command;
    server.initialization_options = c.options;
    auto expected = c.options;
    if (c.flagged) {
      expected = c.options.value_or(json::object());
      (*expected)["fallbackFlags"] = {"-I" + (root / "include").string()};
    }
    EXPECT_EQ(with_fallback_flags(server, root).initialization_options, expected);
  }
}

// clangd reads a relative -I from each file's folder: a root given relative still gives the
// include folder whole.
TEST(CompileDatabase, FallbackIncludeFolderIsAbsoluteForARelativeRoot) {
  TempDir dir;
  dir.write("project/include/a.h", "");
  const larkspindle::testing::InFolder in_dir(dir.path());
  LspServerConfig server;
  server.command = "clangd";
  const auto include = std::filesystem::canonical(dir.path()) / "project" / "include";
  for (const std::filesystem::path root : {"project", "./project", "project/../project"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(with_fallback_flags(server, root).initialization_options,
              (json{{"fallbackFlags", {"-I" + include.string()}}}));
    EXPECT_EQ(missing_compile_database(server, root / "test" / "t.c", root),
              "No compile_commands.json or compile_flags.txt for " + (root / "test" / "t.c").string() +
                  ": clangd reads it with default flags and -I" + include.string() +
                  ", so names may resolve to headers installed on this machine rather than the project's.");
  }
}

}  // namespace
}  // namespace larkspindle::lsp
