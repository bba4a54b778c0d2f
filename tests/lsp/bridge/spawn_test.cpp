// The spawn step and Translator start-up with the scripted fake server: which servers are tried
// where, how many start at once, which one of a language is kept, and the failure records.
#include "lsp/bridge/spawn.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lsp/bridge/translator.hpp"
#include "lsp/lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::LogCapture;
using larkspindle::testing::TempDir;

// The files of each server's language end in its language id ("main.python").
LspServerConfig fake(std::string language, nlohmann::json script = nlohmann::json::object(),
                     std::optional<std::vector<std::string>> markers = std::nullopt) {
  // The script tells the fake server how to behave, for example how long to delay start-up or
  // where to log it; an empty object leaves it at its defaults.
  auto config = testing::fake_server(script);
  // The id is copied into the extensions before the next line moves it away; in the other order
  // the extension would be taken from a moved-from string.
  config.extensions = {language};
  config.language_id = std::move(language);
  // The 3 stored here does not limit the search in these tests. The depth passed to spawn_servers,
  // or set on the workspace, decides, as the depth-4 and depth-5 cases below show.
  if (markers) config.heuristics = ServerHeuristics{*markers, 3};
  return config;
}

// Fails when the program is launched, because the path does not exist. That differs from a fake
// server that runs and then quits during start-up.
LspServerConfig missing_program(std::string language) {
  LspServerConfig config;
  config.extensions = {language};
  config.language_id = std::move(language);
  config.command = "/nonexistent/server";
  return config;
}

// Counts lines equal to the whole text, not lines containing it. A file that was never created
// gives 0, since the first getline fails.
std::size_t count_lines(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line == text ? 1 : 0;
  return n;
}

// Members are destroyed in reverse order, so the runtime outlives the folder, and servers held in
// a test's local results are gone before either.
class SpawnStep : public ::testing::Test {
 protected:
  async::Runtime runtime_;
  TempDir dir_;
};

TEST_F(SpawnStep, NothingToStart) {
  EXPECT_TRUE(runtime_.block_on(spawn_servers({}, {dir_.path()}, 3)).failures.empty());
  LogCapture log;
  // Three configurations but two languages, and no root to try them in. The repeated "a" must
  // still give a single catch-all record.
  auto result = runtime_.block_on(spawn_servers({fake("a"), fake("b"), fake("a")}, {}, 3));
  EXPECT_TRUE(result.started.empty());
  const std::vector<ServerSpawnFailure> expected = {
      {"a", "/usr/bin/python3", "Failed to spawn for any workspace root"},
      {"b", "/usr/bin/python3", "Failed to spawn for any workspace root"}};
  EXPECT_EQ(result.failures, expected);
  EXPECT_TRUE(log.contains("Skipping LSP server 'a' (/usr/bin/python3): no project markers found")) << log.text();
}

TEST_F(SpawnStep, OneServerPerLanguageAndARecordPerFailedRoot) {
  // The log sits beside the roots and is shared by the servers started in a and b, so its lines
  // count start-ups across roots.
  const auto started_log = dir_.path() / "starts.log";
  // Three roots, the last of them missing: the server cannot be started there.
  const auto a = dir_.path() / "a", b = dir_.path() / "b", c = dir_.path() / "c";
  fs::create_directory(a);
  fs::create_directory(b);
  const auto config = fake("x", {{"initialize_log", started_log.string()}});
  auto result = runtime_.block_on(spawn_servers({config}, {a, b, c}, 3));
  // Both usable roots reach initialization although one server per language is kept, so the
  // surplus one is started and then dropped. Root c adds no line because its start fails earlier.
  EXPECT_EQ(count_lines(started_log, "begin"), 2U);
  ASSERT_EQ(result.started.size(), 1U);
  // The failure for c is reported even though the language ended up with a running server.
  ASSERT_EQ(result.failures.size(), 1U);
  EXPECT_TRUE(result.failures[0].error.starts_with("Failed to spawn for " + c.string() + ": "))
      << result.failures[0].error;
}

TEST_F(SpawnStep, AtMostFourStartUpsAtOnce) {
  const auto starts = dir_.path() / "starts.log";
  std::vector<LspServerConfig> servers;
  // Six distinct languages, so none is dropped as a duplicate, and two more than the limit of
  // four. The half-second delay makes the start-ups overlap long enough to be seen in the log.
  for (int i = 0; i < 6; ++i) {
    servers.push_back(fake("l" + std::to_string(i), {{"initialize_delay", 0.5}, {"initialize_log", starts.string()}}));
  }
  auto result = runtime_.block_on(spawn_servers(servers, {dir_.path()}, 3));
  EXPECT_EQ(result.started.size(), 6U);
  EXPECT_TRUE(result.failures.empty());
  std::ifstream in(starts);
  int running = 0, most = 0;
  // Keeps a running balance: "begin" adds one and any other line takes one off. The lines begin,
  // begin, end, begin give 1, 2, 1, 2, so most becomes 2.
  for (std::string line; std::getline(in, line);) most = std::max(most, running += line == "begin" ? 1 : -1);
  EXPECT_LE(most, 4);
  // Without this lower bound, a step that started servers strictly one after another would pass as
  // well.
  EXPECT_GE(most, 2);
}

TEST_F(SpawnStep, MarkersDecideWhereAServerIsTried) {
  // The root counts as level 1, so this marker in one/a/b is on level 3, and the one below in
  // two/a/b/c is on level 4.
  dir_.write("one/a/b/Cargo.toml", "");
  dir_.write("two/a/b/c/Cargo.toml", "");
  const auto server = fake("rust", nlohmann::json::object(), std::vector<std::string>{"Cargo.toml"});
  EXPECT_EQ(runtime_.block_on(spawn_servers({server}, {dir_.path() / "one"}, 3)).started.size(), 1U);
  auto deep = runtime_.block_on(spawn_servers({server}, {dir_.path() / "two"}, 3));
  EXPECT_TRUE(deep.started.empty());
  ASSERT_EQ(deep.failures.size(), 1U);
  // No root qualified, so nothing was launched and the record is the catch-all one, not one naming
  // a root.
  EXPECT_EQ(deep.failures[0].error, "Failed to spawn for any workspace root");
  // Same folder and same server; only the depth argument rises from 3 to 4, which is enough to
  // reach level 4.
  EXPECT_EQ(runtime_.block_on(spawn_servers({server}, {dir_.path() / "two"}, 4)).started.size(), 1U);
}

TEST_F(SpawnStep, TwoConfigurationsOfOneLanguage) {
  // The second server of the language is surplus, not failed, so it leaves no record.
  auto both = runtime_.block_on(spawn_servers({fake("x"), fake("x")}, {dir_.path()}, 3));
  EXPECT_EQ(both.started.size(), 1U);
  EXPECT_TRUE(both.failures.empty());
  // Neither starts: their own records, and no catch-all record for the language.
  auto neither = runtime_.block_on(spawn_servers({missing_program("x"), missing_program("x")}, {dir_.path()}, 3));
  ASSERT_EQ(neither.failures.size(), 2U);
  for (const auto& failure : neither.failures) {
    EXPECT_TRUE(failure.error.starts_with("Failed to spawn for " + dir_.path().string() + ": ")) << failure.error;
  }
}

// ---- Translator start-up ---------------------------------------------------------------------

Config workspace(std::vector<LspServerConfig> servers, std::vector<fs::path> roots, std::uint64_t depth = 3) {
  // The depth goes into the workspace settings, separate from the depth each server carries in its
  // own heuristics.
  Config config;
  config.workspace.roots = std::move(roots);
  config.workspace.heuristics_max_depth = depth;
  config.lsp_servers = std::move(servers);
  return config;
}

TEST(TranslatorStartUp, NoApplicableServer) {
  TempDir dir;
  LogCapture log;
  Translator none(workspace({fake("x")}, {}));
  EXPECT_TRUE(none.block_on(none.initialize()));
  // Depth 1 covers the root folder alone, while sub/Cargo.toml is on level 2. Finding no
  // applicable server counts as success, not as an error.
  Translator shallow(workspace({fake("rust", {}, std::vector<std::string>{"Cargo.toml"})}, {dir.path()}, 1));
  dir.write("sub/Cargo.toml", "");
  EXPECT_TRUE(shallow.block_on(shallow.initialize()));
  EXPECT_TRUE(shallow.client_registry().languages().empty());
  EXPECT_TRUE(log.contains("No applicable LSP servers found for this workspace"));
  // The spawn step logs "Skipping" for a server it finds no place for. Its absence shows that
  // inapplicable servers are filtered out before that step.
  EXPECT_FALSE(log.contains("Skipping")) << log.text();
}

// A server applicable at the workspace's depth is tried at that depth, not reported as never tried.
TEST(TranslatorStartUp, DeepMarkersAreSearchedAtTheWorkspaceDepth) {
  TempDir dir;
  // The root is level 1, so folder d is level 5. The server's own depth of 3 would miss it, so
  // both the filter and the spawn step must use the workspace's 5.
  dir.write("a/b/c/d/Cargo.toml", "");
  LogCapture log;
  Translator translator(workspace({fake("rust", {}, std::vector<std::string>{"Cargo.toml"})}, {dir.path()}, 5));
  ASSERT_TRUE(translator.block_on(translator.initialize()));
  EXPECT_TRUE(translator.client_registry().contains("rust"));
  EXPECT_TRUE(log.contains("Attempting to spawn 1 applicable LSP server(s)..."));
  EXPECT_TRUE(log.contains("Proceeding with 1 LSP server(s)"));
}

// A server without project markers would apply anywhere: it starts up front only where a file of
// its language lies within the workspace's marker depth, else on its first use.
TEST(TranslatorStartUp, AServerWithoutMarkersNeedsAFileOfItsLanguage) {
  // The depth is the default 3, so a/b/run.sh on level 3 counts and a/b/c/run.sh on level 4 does
  // not. Extensions compare with case, a bare "sh" has no extension, and hidden folders are
  // searched. A null file leaves the workspace empty.
  const std::pair<const char*, bool>
      cases[] =
          {
              {nullptr, false},      {"run.sh", true},  {"a/b/run.sh", true}, {"a/b/c/run.sh", false},
              {"run.SH", false},     {"run.py", false}, {"sh", false},        {"a/.hidden/run.sh", true},
              {"a/run.sh/x", false},  // a folder of that name is no file of the language
          };
  for (const auto& [file, starts] : cases) {
    SCOPED_TRACE(file ? file : "no file");
    TempDir dir;
    if (file) dir.write(file, "");
    Translator translator(workspace({fake("sh")}, {dir.path()}));
    // Succeeds in both outcomes: a server left for its first use is not a start-up failure.
    ASSERT_TRUE(translator.block_on(translator.initialize()));
    EXPECT_EQ(translator.client_registry().contains("sh"), starts);
  }
}

TEST(TranslatorStartUp, EveryServerFails) {
  TempDir dir;
  // Neither server has markers, so each needs a file of its language here; otherwise it would not
  // be tried and could not fail.
  dir.write("main.rust", "");
  dir.write("main.python", "");
  // Two kinds of failure: a program that cannot be launched, and one that launches but quits at
  // start.
  Translator translator(workspace({missing_program("rust"), fake("python", {{"exit_at_start", 3}})}, {dir.path()}));
  auto failed = translator.block_on(translator.initialize());
  ASSERT_FALSE(failed);
  ASSERT_EQ(failed.error().kind(), LspError::Kind::AllServersFailedToInit);
  EXPECT_EQ(failed.error().as_all_failed()->count, 2U);
  EXPECT_TRUE(failed.error().message().starts_with("All 2 LSP servers failed to initialize: "))
      << failed.error().message();
  // The separator shows that the message joins more than one server's record.
  EXPECT_NE(failed.error().message().find("; "), std::string::npos);
  EXPECT_TRUE(translator.client_registry().languages().empty());
}

TEST(TranslatorStartUp, PartialStartAndASecondRun) {
  TempDir dir;
  dir.write("main.rust", "");
  dir.write("main.python", "");
  LogCapture log;
  Translator translator(workspace({fake("python"), missing_program("rust")}, {dir.path()}));
  // One running server is enough for success; the failed one only shows up in the log.
  ASSERT_TRUE(translator.block_on(translator.initialize()));
  EXPECT_TRUE(log.contains("Partial server initialization: 1 succeeded, 1 failed")) << log.text();
  EXPECT_TRUE(log.contains("Server initialization failed: rust (/nonexistent/server): Failed to spawn for "));
  // Held until the comparison below, so the first client is still there when the second is fetched
  // and the two addresses can be told apart.
  const auto first = translator.client_registry().get("python");
  ASSERT_TRUE(first);
  ASSERT_TRUE(translator.block_on(translator.initialize()));
  const auto second = translator.client_registry().get("python");
  EXPECT_NE(&first->progress(), &second->progress());  // replaced by the new server
  // The lambda captures nothing and takes the translator as a parameter. The reference is then
  // kept in the coroutine's own frame and does not depend on the closure object living on.
  EXPECT_EQ(translator.block_on([](Translator& t) -> async::Task<std::size_t> {
    // The server table is shared state, so its size is read under the read lock. The expected 1
    // shows that the second run replaced the old server instead of adding one beside it.
    auto guard = co_await t.running_servers()->lock.read();
    co_return t.running_servers()->servers.size();
  }(translator)),
            1U);
}

TEST(TranslatorStartUp, LibraryEntry) {
  TempDir dir;
  dir.write("main.python", "");
  // The free function does the whole start-up without a runtime from the caller and hands back the
  // configuration together with the translator.
  auto started = initialize(workspace({fake("python")}, {dir.path()}));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->config.lsp_servers.size(), 1U);
  EXPECT_TRUE(started->translator->client_registry().contains("python"));
  // A total failure comes back with the same error kind as from Translator::initialize().
  auto failed = initialize(workspace({missing_program("python")}, {dir.path()}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LspError::Kind::AllServersFailedToInit);
}

}  // namespace
}  // namespace larkspindle::lsp
