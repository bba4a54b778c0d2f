// The client against a scripted server: the cases real servers will not produce on demand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "lsp/client/requests.hpp"
#include "lsp/client/server.hpp"
#include "lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using namespace std::chrono_literals;
using larkspindle::testing::LogCapture;
using larkspindle::testing::TempDir;
using testing::fake_server;
using testing::read_log;

// Servers are locals of the test bodies, so they are destroyed before the fixture and can still
// queue work on runtime_. dir_ serves as workspace root and holds the log; being declared first,
// it is destroyed after the runtime has ended.
class FakeServerTest : public ::testing::Test {
 protected:
  // A failed start is returned, not asserted, because several tests expect one. The time-out
  // applies to each request, so scripts with a silent server pass 1 to keep the test short.
  LspResult<LspServer> spawn(const nlohmann::json& script, std::uint64_t timeout_seconds = 5) {
    return runtime_.block_on(LspServer::spawn(fake_server(script, timeout_seconds), dir_.path()));
  }
  std::filesystem::path log_path() const { return dir_.path() / "messages.log"; }
  // Takes the server over: callers move it out of their result and must not use it afterwards.
  // Shutdown is awaited, so tests read the log after this call.
  void stop(LspServer server) { EXPECT_TRUE(runtime_.block_on(LspServer::shutdown(std::move(server)))); }

  TempDir dir_;
  async::Runtime runtime_;
};

TEST_F(FakeServerTest, HandshakeSendsTheExactParamsAndKeepsOnlyProtocolCapabilities) {
  auto config =
      fake_server({{"log", log_path()},
                   {"capabilities", {{"hoverProvider", true}, {"astProvider", true}, {"renameProvider", nullptr}}}});
  config.initialization_options = nlohmann::json::parse(R"({"a":{"b":[1,{"c":null}]}})");
  auto server = runtime_.block_on(LspServer::spawn(config, dir_.path()));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  // astProvider is not a protocol capability and a null renameProvider offers nothing, so neither
  // is kept.
  EXPECT_EQ(server->capabilities(), nlohmann::json::parse(R"({"hoverProvider":true})"));
  EXPECT_EQ(runtime_.block_on(server->client().state()), ServerState::Initialized);
  stop(std::move(*server));

  const auto messages = read_log(log_path());
  // The indexing below needs four messages: initialize, initialized, shutdown and exit, in that
  // order.
  ASSERT_GE(messages.size(), 4U);
  const auto& init = messages[0];
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["method"], "initialize");
  const auto& params = init["params"];
  const auto uri = "file://" + std::filesystem::canonical(dir_.path()).string();
  EXPECT_EQ(params["rootUri"], uri);
  EXPECT_EQ(params["workspaceFolders"],
            nlohmann::json::parse(R"([{"name":")" + dir_.path().filename().string() + R"(","uri":")" + uri + "\"}]"));
  EXPECT_EQ(params["capabilities"],
            nlohmann::json::parse(
                R"({"general":{"positionEncodings":["utf-16"]},)"
                R"("textDocument":{"diagnostic":{},"documentSymbol":{"hierarchicalDocumentSymbolSupport":true},)"
                R"("publishDiagnostics":{}},)"
                R"("window":{"workDoneProgress":true},)"
                R"("workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}}})"));
  EXPECT_EQ(params["clientInfo"], nlohmann::json::parse(R"({"name":"larkspindle-lsp","version":"1.3.1"})"));
  EXPECT_EQ(params["initializationOptions"], *config.initialization_options);
  EXPECT_EQ(params["processId"], ::getpid());
  EXPECT_EQ(messages[1]["method"], "initialized");
  EXPECT_EQ(messages[1]["params"], nlohmann::json::object());
  EXPECT_EQ(messages[2]["method"], "shutdown");
  EXPECT_EQ(messages[3]["method"], "exit");
}

TEST(WorkspaceFolderName, LastPlainComponentElseWorkspace) {
  // A closing slash and dot components are passed over: /src/./app/. gives app.
  EXPECT_EQ(workspace_folder_name("/src/app"), "app");
  EXPECT_EQ(workspace_folder_name("/src/app/"), "app");
  EXPECT_EQ(workspace_folder_name("/src/./app/."), "app");
  // An empty path, a root, a path ending in dots and a name that is not UTF-8 have no usable last
  // component, and take the fixed name.
  for (const char* none : {"", "/", ".", "/src/..", "/src/\xff"})
    EXPECT_EQ(workspace_folder_name(none), "workspace") << none;
}

TEST_F(FakeServerTest, ContentModifiedIsRetriedUnderNewIdsThenReturned) {
  LogCapture logs;
  // The script refuses initialize twice and hover four times. The third initialize succeeds, using
  // ids 1, 2 and 3; hover gets its first try and three more, and the fourth refusal is returned to
  // the caller.
  auto server = spawn({{"log", log_path()}, {"content_modified", {{"initialize", 2}, {"textDocument/hover", 4}}}});
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const auto start = async::Clock::now();
  auto hover =
      runtime_.block_on(request<types::Hover>(server->client(), "textDocument/hover", nlohmann::json::object()));
  const auto took = async::Clock::now() - start;
  ASSERT_FALSE(hover.has_value());
  EXPECT_EQ(hover.error().message(), "LSP server error -32801: content modified");
  // The time goes into waiting between the four tries; a client that retried at once would finish
  // far sooner.
  EXPECT_GE(took, 900ms);
  stop(std::move(*server));
  std::vector<int> init_ids, hover_ids;
  for (const auto& m : read_log(log_path())) {
    if (m.value("method", "") == "initialize") init_ids.push_back(m["id"]);
    if (m.value("method", "") == "textDocument/hover") hover_ids.push_back(m["id"]);
  }
  EXPECT_EQ(init_ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(hover_ids.size(), 4U);
  for (int attempt : {1, 2, 3}) {
    EXPECT_TRUE(logs.contains("LSP server reported ContentModified; retrying method=textDocument/hover attempt=" +
                              std::to_string(attempt)));
  }
}

TEST_F(FakeServerTest, SilenceTimesOutAndALateServerIsNotConfusedWithTheNext) {
  // Only hover is silent, so the requests after the time-out show that the connection is still
  // usable.
  auto server = spawn({{"silent_methods", {"textDocument/hover"}}}, 1);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  auto hover =
      runtime_.block_on(request<types::Hover>(server->client(), "textDocument/hover", nlohmann::json::object()));
  ASSERT_FALSE(hover.has_value());
  EXPECT_EQ(hover.error().message(), "Operation 'LSP request: textDocument/hover' timed out after 1000ms");
  // Null reads as no result where the protocol allows it, and fails where it does not.
  auto definition = runtime_.block_on(
      request<types::GotoDefinitionResponse>(server->client(), "textDocument/definition", nlohmann::json::object()));
  // Two layers: the outer one says the request succeeded, the inner one that the server had no
  // result.
  ASSERT_TRUE(definition.has_value());
  EXPECT_FALSE(definition->has_value());
  // An initialize result has no empty form, so the same null is a decoding error.
  auto init_again = runtime_.block_on(request<types::InitializeResult>(server->client(), "x/null", nlohmann::json()));
  ASSERT_FALSE(init_again.has_value());
  EXPECT_TRUE(init_again.error().message().starts_with("JSON error: Failed to deserialize response: "));
  stop(std::move(*server));
}

TEST_F(FakeServerTest, SilentInitializeFailsWithTheHandshakeTimeout) {
  auto server = spawn({{"initialize", "silent"}}, 1);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), "Operation 'LSP request: initialize' timed out after 1000ms");
}

TEST_F(FakeServerTest, NullOrErrorAnswerToInitialize) {
  auto null_answer = spawn({{"initialize", "null"}});
  ASSERT_FALSE(null_answer.has_value());
  EXPECT_TRUE(null_answer.error().message().starts_with("JSON error: Failed to deserialize response: "));
  // Here the answer is an error with the scripted code, which spawn passes on as a server error
  // instead of turning it into a spawn failure.
  auto refused = spawn({{"initialize", -32603}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "LSP server error -32603: refused");
}

TEST_F(FakeServerTest, ExitDuringStartUpReportsStatusAndFirstTwentyStderrLines) {
  // Thirty lines are written and twenty reported, so the last ten are missing from the expected
  // text.
  auto server = spawn({{"stderr_lines", 30}, {"exit_at_start", 2}});
  ASSERT_FALSE(server.has_value());
  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += (i > 1 ? "; " : "") + ("stderr line " + std::to_string(i));
  EXPECT_EQ(
      server.error().message(),
      "Failed to spawn fake server (/usr/bin/python3): server exited with status 2 during initialization: " + lines);

  // Leaving before the handshake is a failure whatever the status, 0 included.
  auto quiet = spawn({{"exit_at_start", 0}});
  EXPECT_EQ(quiet.error().as_spawn_failed()->error,
            "server exited with status 0 during initialization (no stderr output)");
}

TEST_F(FakeServerTest, StderrKeepsDrainingAfterAnInvalidLine) {
  auto server = spawn({{"stderr_lines", 2}, {"stderr_invalid", true}, {"exit_at_start", 1}});
  ASSERT_FALSE(server.has_value());
  // The invalid line is left out and both numbered lines are kept. One bad line must not stop the
  // reading, or a server that keeps writing could block on a full pipe.
  EXPECT_EQ(server.error().as_spawn_failed()->error,
            "server exited with status 1 during initialization: stderr line 1; stderr line 2");
}

TEST_F(FakeServerTest, MissingProgramFailsToSpawn) {
  auto config = fake_server(nlohmann::json::object());
  config.command = "/nonexistent/server";
  auto server = runtime_.block_on(LspServer::spawn(config, dir_.path()));
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().kind(), LspError::Kind::ServerSpawnFailed);
  EXPECT_EQ(server.error().as_spawn_failed()->error, "No such file or directory (os error 2)");
  // A real program with a missing folder: the error reads the same as for a missing program, so
  // the message alone does not tell which was absent.
  config.command = "/usr/bin/python3";
  config.working_dir = dir_.path() / "missing";
  auto no_folder = runtime_.block_on(LspServer::spawn(config, dir_.path()));
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().as_spawn_failed()->error, "No such file or directory (os error 2)");
}

TEST_F(FakeServerTest, WorkingDirIsUsedWhenSetElseTheRoot) {
  const auto log = log_path();
  auto config = fake_server({{"log", log}, {"initialize", -1}});
  // The arguments become -c, the inline program, the one left from the fake server and the output
  // path. Python keeps -c itself in sys.argv[0], so sys.argv[2] is the output path.
  config.args.insert(config.args.begin(), {"-c", "import os,sys; open(sys.argv[2], 'w').write(os.getcwd())"});
  config.args.erase(config.args.begin() + 2);  // the script path: the inline program takes its place
  config.args.push_back((dir_.path() / "cwd.txt").string());
  std::filesystem::create_directory(dir_.path() / "work");
  config.working_dir = dir_.path() / "work";
  // The program exits without answering initialize, so each spawn fails; only where it ran counts.
  (void)runtime_.block_on(LspServer::spawn(config, dir_.path()));
  EXPECT_EQ(larkspindle::testing::read_file(dir_.path() / "cwd.txt"),
            std::filesystem::canonical(dir_.path() / "work").string());
  config.working_dir.reset();
  (void)runtime_.block_on(LspServer::spawn(config, dir_.path()));
  EXPECT_EQ(larkspindle::testing::read_file(dir_.path() / "cwd.txt"), std::filesystem::canonical(dir_.path()).string());
}

TEST_F(FakeServerTest, NotificationFloodLeavesTheConnectionWorking) {
  auto server = spawn({{"after_initialized", {{{"notifications", 300}}}}});
  ASSERT_TRUE(server.has_value()) << server.error().message();
  // Nothing here reads the 300 notifications, so the ping is answered only if they do not stall
  // the client's reader.
  auto answer = runtime_.block_on(request<types::AnyValue>(server->client(), "x/ping", nlohmann::json::object()));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  stop(std::move(*server));
}

TEST_F(FakeServerTest, BodyOfSixteenMebibytesIsReadAndOneMoreEndsTheConnection) {
  // A generous time-out: the 16 MiB body is written, read and parsed before the answer comes.
  auto fits = spawn({{"after_initialized", {{{"body_bytes", kMaxContentLength}}}}}, 60);
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  auto answer = runtime_.block_on(request<types::AnyValue>(fits->client(), "x/ping", nlohmann::json::object()));
  EXPECT_TRUE(answer.has_value());
  stop(std::move(*fits));

  LogCapture logs;
  auto over = spawn({{"after_initialized", {{{"body_bytes", kMaxContentLength + 1}}}}});
  // The large body follows the handshake, so spawn still succeeds and the failure shows only
  // later. That is why the state is polled, for at most 5 s.
  ASSERT_TRUE(over.has_value()) << over.error().message();
  const auto deadline = async::Clock::now() + 5s;
  while (runtime_.block_on(over->client().state()) != ServerState::Closed && async::Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(runtime_.block_on(over->client().state()), ServerState::Closed);
  EXPECT_TRUE(logs.contains("Transport error: Protocol error: Message too large: 16777217 bytes (max 16777216)"));
  auto after = runtime_.block_on(over->client().notify("x/after", std::nullopt));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "Transport error: Command channel closed");
}

TEST_F(FakeServerTest, WorkspaceConfigurationIsAnsweredFromTheConfiguredValue) {
  auto config =
      fake_server({{"log", log_path()},
                   {"after_initialized",
                    {{{"request",
                       {{"method", "workspace/configuration"},
                        {"params", {{"items", {{{"section", "python.analysis"}}, {{"section", "nope"}}}}}}}}}}}});
  // The section name is followed through its dots: python, then analysis. An unknown section gives
  // null and is not left out, since the answer must have one entry for each item, in order.
  config.configuration = nlohmann::json::parse(R"({"python":{"analysis":{"mode":"basic"}}})");
  auto server = runtime_.block_on(LspServer::spawn(config, dir_.path()));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_TRUE(runtime_.block_on(request<types::AnyValue>(server->client(), "x/ping", nlohmann::json::object())));
  stop(std::move(*server));
  bool answered = false;
  for (const auto& m : read_log(log_path())) {
    // The server's request carries an id of its own, here a string, so the client's numbered
    // requests cannot be taken for this answer.
    if (m.value("id", nlohmann::json()) == "srv-1") {
      EXPECT_EQ(m["result"], nlohmann::json::parse(R"([{"mode":"basic"},null])"));
      answered = true;
    }
  }
  EXPECT_TRUE(answered);
}

TEST_F(FakeServerTest, WaitUntilReadyFollowsProgress) {
  // There is one end more than there are begins. The surplus one must not push the count below 0,
  // which is checked last.
  auto server = spawn({{"after_initialized", {{{"progress", {"begin", "begin", "end", "end", "end"}}}}}});
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const auto start = async::Clock::now();
  runtime_.block_on(server->client().wait_until_ready());
  const auto took = async::Clock::now() - start;
  EXPECT_GE(took, 400ms);   // the quiet half second after the last report
  EXPECT_LT(took, 1900ms);  // well before the 2 s of a server that never reports
  EXPECT_EQ(server->client().progress().active.load(), 0U);
  stop(std::move(*server));
}

// Taking the client by value keeps it in the coroutine frame, so a wait that is suspended for long
// does not depend on the caller's variable.
async::Task<int> readiness(LspClient client) {
  co_await client.wait_until_ready();
  co_return 0;
}

// One second tells the two outcomes apart: a wait with nothing to wait for returns at once, and a
// grace period lasts 2 s.
async::Task<int> second_passed() {
  co_await async::sleep_for(1s);
  co_return 1;
}

// A server that reports no progress gets its 2 s from its start, and once more from the first
// document it is sent (a project's loading may begin only then); later documents are not waited for.
TEST_F(FakeServerTest, WaitUntilReadyGivesAServerWithoutProgressItsGraceOnce) {
  auto server = spawn(nlohmann::json::object());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const auto& client = server->client();
  // Uses up the period that runs from the start, so that the calls below see only what documents
  // cause.
  runtime_.block_on(client.wait_until_ready());
  EXPECT_FALSE(client.progress().seen.load());
  const auto open = [&](std::string_view name) {
    const nlohmann::json params = {
        {"textDocument", {{"uri", "file:///w/" + std::string(name)}, {"languageId", "python"}, {"version", 1}, {"text", ""}}}};
    EXPECT_TRUE(runtime_.block_on(client.notify("textDocument/didOpen", params)));
  };
  // With no document the wait returns at once; a.py, the first one, starts the second period; b.py
  // and c.py start none.
  const struct {
    const char* opened;  // sent before the wait, when not null
    bool waits;
  } calls[] = {{nullptr, false}, {"a.py", true}, {nullptr, false}, {"b.py", false}, {"c.py", false}};
  for (const auto& call : calls) {
    if (call.opened != nullptr) open(call.opened);
    const auto first = runtime_.block_on(async::race(readiness(client), second_passed()));
    EXPECT_EQ(first.index(), call.waits ? 1u : 0u) << (call.opened != nullptr ? call.opened : "no document");
    // The race ended before the period did. Waiting again lets it run out, or the next call, which
    // expects no wait, could still fall inside it.
    if (call.waits) runtime_.block_on(client.wait_until_ready());
  }
  stop(std::move(*server));
}

TEST_F(FakeServerTest, CloseFailsPendingRequestsAndEndsTheConnection) {
  auto server = spawn({{"silent_methods", {"x/silent"}}});
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const auto& client = server->client();
  // The captured references stay valid because the lambda lives until block_on has returned.
  auto pending = runtime_.block_on([&]() -> async::Task<LspResult<Json>> {
    auto receiver = co_await client.send_request("x/silent", std::nullopt);
    EXPECT_TRUE(receiver.has_value());
    // Closing while the request is unanswered must settle it: the receiver then gets a Shutdown
    // error. The 5 s deadline only keeps a lost request from hanging the test.
    EXPECT_TRUE(co_await client.close());
    auto received = co_await receiver->receive(async::Clock::now() + 5s);
    co_return std::move(*received.value);
  }());
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().kind(), LspError::Kind::Shutdown);
  EXPECT_EQ(runtime_.block_on(client.state()), ServerState::Closed);
  auto after = runtime_.block_on(request<types::AnyValue>(client, "x/ping", Json::object()));
  EXPECT_EQ(after.error().message(), "Transport error: Command channel closed");
}

TEST_F(FakeServerTest, ShutdownLogsHowTheServerEnded) {
  LogCapture logs;
  auto clean = spawn(nlohmann::json::object());
  ASSERT_TRUE(clean.has_value()) << clean.error().message();
  stop(std::move(*clean));
  EXPECT_TRUE(logs.contains("LSP server 'fake' exited cleanly"));
  // A status other than 0 is logged but is no failure of the shutdown: stop still expects success.
  auto three = spawn({{"exit_status", 3}});
  ASSERT_TRUE(three.has_value()) << three.error().message();
  stop(std::move(*three));
  EXPECT_TRUE(logs.contains("LSP server 'fake' exited with code Some(3)"));
}

// Children of this process that still exist, zombies included.
std::vector<std::string> child_processes() {
  // Lists direct children only, which include the shell of this very call; the filter below drops
  // that.
  const auto listing = larkspindle::testing::run_shell("ps -o pid=,stat=,args= --ppid " + std::to_string(::getpid()));
  std::vector<std::string> children;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    // A zombie no longer has its arguments, so the script name would not find it; ps marks it as
    // defunct.
    if (line.find("fake_server.py") != std::string::npos || line.find("<defunct>") != std::string::npos) {
      children.push_back(line);
    }
  }
  return children;
}

TEST_F(FakeServerTest, FailedSpawnsLeaveNoChildAndNoZombie) {
  // Fifty servers that never answer "initialize", started together with a 1 s time-out.
  const auto config = fake_server({{"initialize", "silent"}}, 1);
  const auto before = child_processes();
  const auto failures = runtime_.block_on([&]() -> async::Task<int> {
    // Room for 64 is more than the 50 results, so try_send cannot fail on a full channel.
    auto [done_tx, done_rx] = async::make_channel<bool>(64);
    auto executor = co_await boost::asio::this_coro::executor;
    // The coroutines are detached and use the surrounding variables by reference, each with its
    // own copy of the sender. The outer coroutine must collect all 50 results before it returns,
    // as that keeps those variables alive while servers are being started.
    for (int i = 0; i < 50; ++i) {
      boost::asio::co_spawn(
          executor,
          [&, tx = done_tx]() mutable -> async::Task<void> {
            auto server = co_await LspServer::spawn(config, dir_.path());
            // Only a time-out counts, so a server that failed for another reason makes the total
            // fall short.
            tx.try_send(!server.has_value() && server.error().kind() == LspError::Kind::Timeout);
          },
          boost::asio::detached);
    }
    int failed = 0;
    for (int i = 0; i < 50; ++i) failed += *co_await done_rx.receive() ? 1 : 0;
    co_return failed;
  }());
  EXPECT_EQ(failures, 50);
  auto new_children = [&] {
    auto now = child_processes();
    // Children that were there before are ignored, such as one an earlier test left to be reaped.
    std::erase_if(
        now, [&](const std::string& line) { return std::find(before.begin(), before.end(), line) != before.end(); });
    return now;
  };
  auto children = new_children();
  // Reaping may end after the error was returned, so it gets up to 200 * 10 ms = 2 s.
  for (int i = 0; i < 200 && !children.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    children = new_children();
  }
  // The message is built only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(children.empty()) << children.size() << " left, first: " << children.front();
}

// Whether the process is gone and waited for: a zombie still has its /proc entry.
bool reaped(int pid) {
  for (int i = 0; i < 300; ++i) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A server assigned over another ends the other's process as dropping it would; a server whose
// runtime ends before its reaping could run is waited for all the same.
TEST_F(FakeServerTest, ReplacedServersAndThoseOutlivingTheirRuntimeLeaveNoZombie) {
  auto kept = spawn(nlohmann::json::object());
  auto replaced = spawn(nlohmann::json::object());
  ASSERT_TRUE(kept.has_value() && replaced.has_value());
  // Both ids are read before the move, which gives the second object the first one's process.
  const int replaced_pid = replaced->pid();
  const int kept_pid = kept->pid();
  *replaced = std::move(*kept);
  EXPECT_EQ(replaced->pid(), kept_pid);
  EXPECT_TRUE(reaped(replaced_pid));
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(kept_pid)));  // moved, not ended
  // Only this one is stopped: kept was moved from and its process now belongs here.
  stop(std::move(*replaced));

  int orphan_pid = 0;
  {
    // Declared first, so it is destroyed last: the server is dropped while the runtime still
    // exists.
    async::Runtime short_lived;
    auto server = short_lived.block_on(LspServer::spawn(fake_server(nlohmann::json::object()), dir_.path()));
    ASSERT_TRUE(server.has_value());
    orphan_pid = server->pid();
    LspServer dropped = std::move(*server);
    // Dropped here, off the runtime: the reaping is queued on a runtime that ends right after.
  }
  EXPECT_TRUE(reaped(orphan_pid));
}

}  // namespace
}  // namespace larkspindle::lsp
