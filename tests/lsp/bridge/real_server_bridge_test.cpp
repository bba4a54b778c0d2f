// The bridge with real language servers: clangd sees a file's new text after it changed on disk,
// exactly as a fresh client that opens the new text does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::TempDir;

// Gets the reference answer from a separate client script, which is given the root, the file and
// the clangd command and prints JSON with a "symbols" entry. A bad exit status is only recorded,
// so output that is not JSON makes parse throw.
nlohmann::json oracle_symbols(const fs::path& root, const fs::path& file) {
  const auto r = larkspindle::testing::run_process({"/usr/bin/python3",
                                                    (testing::kTestsDir / "minimal_client.py").string(), root.string(),
                                                    "--file", file.string(), "--repeat", "1", "--", "/usr/bin/clangd"});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out)["symbols"];
}

TEST(ClangdThroughTheBridge, AFileEditedOnDiskIsSentAgain) {
  if (!fs::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  TempDir dir;
  // An empty compilation database is enough to mark the project root.
  dir.write("compile_commands.json", "[]\n");
  const auto file = dir.write("main.c", "int first(void) { return 1; }\n");
  LspServerConfig clangd;
  clangd.language_id = "c";
  clangd.command = "/usr/bin/clangd";
  clangd.extensions = {"c"};
  clangd.heuristics = ServerHeuristics{{"compile_commands.json"}, 3};
  Config config;
  config.workspace.roots = {dir.path()};
  config.lsp_servers = {clangd};
  Translator translator(config);
  const nlohmann::json params = {{"textDocument", {{"uri", *path_to_uri(file)}}}};
  // Each call looks the client up again, and that look-up is where a moved file time is noticed
  // and the new text sent, ahead of the symbol request.
  auto symbols = [&]() {
    auto client = translator.block_on(translator.get_client_for_file(file));
    EXPECT_TRUE(client) << client.error().message();
    auto answer = translator.block_on(request_json(*client, "textDocument/documentSymbol", params));
    EXPECT_TRUE(answer) << answer.error().message();
    return *answer;
  };
  const auto before = symbols();
  ASSERT_EQ(before.size(), 1U) << before.dump();
  EXPECT_EQ(before[0]["name"], "first");

  dir.write("main.c", "int second(int x) { return x; }\nstruct pair { int a, b; };\nint third(void);\n");
  // UTIME_NOW sets both times to the current moment, after the look-up that recorded the old one;
  // edits are noticed by time, not by content.
  struct timespec later[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  const auto after = symbols();
  EXPECT_EQ(after, oracle_symbols(dir.path(), file));
  // The old text has one symbol, so equality with the reference must not come from an answer that
  // never changed.
  EXPECT_NE(after, before);
}

}  // namespace
}  // namespace larkspindle::lsp
