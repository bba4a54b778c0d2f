/*
 * Calls the project file listing and the server start, stop and restart handlers directly and
 * compares their answers, in places as exact JSON. The listing is checked on a temporary tree. The
 * handlers run to their end through block_on on a Translator configured with a fake server or with
 * a command that fails. They change the Translator's client registry and its table of running
 * servers, so in the life-cycle test each step builds on the one before.
 */
#include "lsp/bridge/server_control.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "lsp/lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::TempDir;

// Lists from offset 0 with a limit of 1000, far above what these tests create, so one page holds
// everything. The set makes the comparison independent of order.
std::set<std::string> all_files(const fs::path& dir) {
  const auto result = handle_project_files(dir, 0, 1000);
  return {result.files.begin(), result.files.end()};
}

TEST(ProjectFilesTest, WalksTenLevelsKeepsRegularFilesAndPages) {
  TempDir dir;
  const auto root = dir.path().string();
  // Nine directories put level10.txt at the tenth level, the last one walked; level11.txt lies one
  // deeper and must be left out.
  std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/d9";
  dir.write(deep + "/level10.txt", "");
  dir.write(deep + "/d10/level11.txt", "");
  dir.write(".git/HEAD", "");
  dir.write("a.c", "");
  fs::create_symlink(dir.path() / "a.c", dir.path() / "link.c");
  // Links met during the walk are neither listed nor followed, so a.c and level10.txt each appear
  // once. Hidden directories are walked, as .git/HEAD shows.
  fs::create_directory_symlink(dir.path() / "d1", dir.path() / "loop");
  EXPECT_EQ(all_files(dir.path()),
            (std::set<std::string>{root + "/" + deep + "/level10.txt", root + "/.git/HEAD", root + "/a.c"}));

  // A limit of 0 gives no files but still the full count, and has_more is true because all 3
  // remain.
  const auto none = handle_project_files(dir.path(), 0, 0);
  EXPECT_TRUE(none.files.empty());
  EXPECT_EQ(none.pagination.total, 3u);
  EXPECT_TRUE(none.pagination.has_more);
  // From offset 2 only one of the 3 files is left, so a limit of 5 returns one and has_more is
  // false.
  const auto last = handle_project_files(dir.path(), 2, 5);
  EXPECT_EQ(last.files.size(), 1u);
  EXPECT_FALSE(last.pagination.has_more);
  EXPECT_EQ(tools::to_json(last.pagination).dump(), R"({"total":3,"offset":2,"has_more":false})");

  // The directory as given, also through a link to it.
  fs::create_directory_symlink(dir.path() / "d1", dir.path() / "d1link");
  EXPECT_EQ(all_files(dir.path() / "d1link").size(), 2u);  // one level nearer: both deep files
  // A regular file, a missing path and an empty path each give an empty answer with a total of 0,
  // not an error.
  for (const fs::path& unusable : {dir.path() / "a.c", dir.path() / "missing", fs::path()}) {
    const auto result = handle_project_files(unusable, 0, 100);
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(tools::to_json(result).dump(), R"({"files":[],"pagination":{"total":0,"offset":0,"has_more":false}})");
  }
}

// No workspace roots are set; these tests name the language to the handlers and never look up a
// file.
Config config_of(std::vector<LspServerConfig> servers) {
  Config config;
  config.lsp_servers = std::move(servers);
  return config;
}

// An unknown language, a stop with nothing running and a failed start are all reported in the
// success flag and the message.
TEST(ServerControlTest, RefusalsAreAnswersNotErrors) {
  auto fake = testing::fake_server(nlohmann::json::object());
  fake.language_id = "fake";
  Translator translator(config_of({fake}));
  const auto start = translator.block_on(handle_start_server(translator, "cobol"));
  EXPECT_EQ(tools::to_json(start).dump(),
            R"({"success":false,"message":"No server configuration found for language: cobol"})");
  EXPECT_EQ(translator.block_on(handle_stop_server(translator, "fake")).message,
            "No running server found for language: fake");
  EXPECT_EQ(translator.block_on(handle_restart_server(translator, "cobol")).message,
            "No server configuration found for language: cobol");

  // The configuration exists but its command does not, so this takes the path of a failed spawn
  // rather than that of an unknown language.
  auto broken = fake;
  broken.language_id = "broken";
  broken.command = "/nonexistent/server";
  Translator failing(config_of({broken}));
  const auto failed = failing.block_on(handle_start_server(failing, "broken"));
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.message.starts_with("Failed to start server: broken (/nonexistent/server): ")) << failed.message;
  const auto restart = failing.block_on(handle_restart_server(failing, "broken"));
  EXPECT_TRUE(restart.message.starts_with("Restart failed: failed to start server: broken (/nonexistent/server): "))
      << restart.message;

  // A toolchain shim's failure: its first line, not the backtrace after it.
  std::signal(SIGPIPE, SIG_IGN);  // as the program does: the handshake may write to a process that is gone
  // Here the process does start, writes its error and a backtrace to stderr and exits with status
  // 1, so the useful text has to come from its output.
  auto shim = fake;
  shim.language_id = "shim";
  shim.command = "/bin/sh";
  shim.args = {"-c",
               "echo \"error: Unknown binary 'shim-analyzer' in official toolchain 'stable'.\" >&2; echo >&2; "
               "echo 'Stack backtrace:' >&2; echo '   0: anyhow::kind::Adhoc::new' >&2; exit 1"};
  Translator shimmed(config_of({shim}));
  const auto message = shimmed.block_on(handle_start_server(shimmed, "shim")).message;
  EXPECT_TRUE(message.starts_with("Failed to start server: shim (/bin/sh): ")) << message;
  EXPECT_TRUE(message.ends_with("error: Unknown binary 'shim-analyzer' in official toolchain 'stable'.")) << message;
  EXPECT_EQ(message.find("backtrace"), std::string::npos) << message;
}

// Follows one server through start, second start, restart and stop, with the process id telling
// whether the process was kept or replaced.
TEST(ServerControlTest, StartStopAndRestartChangeTheTables) {
  auto fake = testing::fake_server(nlohmann::json::object());
  fake.language_id = "fake";
  Translator translator(config_of({fake}));
  EXPECT_EQ(translator.block_on(handle_start_server(translator, "fake")).message,
            "Server for fake started successfully");
  EXPECT_TRUE(translator.client_registry().contains("fake"));
  // Reads the table afresh on each call, so after a restart it gives the new process. at throws if
  // the server is not running, so call it only between a start and the stop.
  const auto pid = [&] { return translator.running_servers()->servers.at("fake").pid(); };
  const auto first = pid();
  // A second start keeps the running server and what it has loaded.
  EXPECT_EQ(tools::to_json(translator.block_on(handle_start_server(translator, "fake"))).dump(),
            R"j({"success":true,"message":"Server for fake is already running; it keeps its state )j"
            R"j((restart_server starts a new one)"})j");
  EXPECT_EQ(pid(), first);
  EXPECT_EQ(translator.block_on(handle_restart_server(translator, "fake")).message,
            "Server for fake restarted successfully");
  EXPECT_TRUE(translator.client_registry().contains("fake"));
  EXPECT_NE(pid(), first);
  EXPECT_EQ(translator.block_on(handle_stop_server(translator, "fake")).message,
            "Server for fake stopped successfully");
  // A stop has to clear both tables: a client left in the registry would still be handed out for a
  // server that is gone.
  EXPECT_FALSE(translator.client_registry().contains("fake"));
  EXPECT_TRUE(translator.running_servers()->servers.empty());
}

}  // namespace
}  // namespace larkspindle::lsp
