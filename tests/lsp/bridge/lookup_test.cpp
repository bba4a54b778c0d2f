// Client look-up with lazy start and document synchronisation, against the scripted fake server,
// whose log shows every message it was sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::LogCapture;
using larkspindle::testing::TempDir;
using nlohmann::json;

// The one symbol python_server gives for any document, unless a test swaps the answers. Kind 12 is
// a function in LSP.
const json kSymbols = json::array(
    {{{"name", "greet"},
      {"kind", 12},
      {"location",
       {{"uri", "file:///x.py"},
        {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}}}}}});

// A python server that reports progress at once (so readiness waits are short) and knows symbols.
LspServerConfig python_server(const fs::path& log, json extra = json::object()) {
  // The script tells the fake server where to log, what to send once initialised, which
  // capabilities to announce and how to answer requests.
  json script = {{"log", log.string()},
                 {"after_initialized", json::array({{{"progress", {"begin", "end"}}}})},
                 {"capabilities", {{"documentSymbolProvider", true}}},
                 {"answers", {{"textDocument/documentSymbol", kSymbols}}}};
  // update replaces top-level keys whole and does not merge below them. An extra of
  // {"capabilities": {}} therefore drops documentSymbolProvider, and an empty after_initialized
  // takes the progress report away.
  script.update(extra);
  auto config = testing::fake_server(script);
  config.language_id = "python";
  config.extensions = {"py"};
  return config;
}

// Only the workspace root and the servers are set; everything else in Config keeps its default.
Config config_of(std::vector<LspServerConfig> servers, const fs::path& root) {
  Config config;
  config.workspace.roots = {root};
  config.lsp_servers = std::move(servers);
  return config;
}

// Returns the logged messages of one method in the order they were logged, so element 0 is the
// first one sent. A log that does not exist counts as empty, and entries without a method, such as
// responses, are skipped.
std::vector<json> messages(const fs::path& log, const std::string& method) {
  std::vector<json> out;
  if (!fs::exists(log)) return out;
  for (auto& message : testing::read_log(log)) {
    if (message.value("method", "") == method) out.push_back(std::move(message));
  }
  return out;
}

// Sets the access and modification times to a whole second, so that a test decides exactly whether
// a file's time has moved. The ASSERT here leaves only this helper: on failure the calling test is
// marked failed but goes on running.
void set_mtime(const fs::path& file, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Runs `count` calls of get_client_for_file at once on the Translator's runtime.
std::vector<LspResult<LspClient>> concurrently(Translator& translator, const std::vector<fs::path>& files) {
  return translator.block_on(
      [](Translator& t, std::vector<fs::path> paths) -> async::Task<std::vector<LspResult<LspClient>>> {
        // State shared by the parent coroutine and its children, kept alive by the shared_ptr that
        // each of them holds. Every child fills the slot of its own index, so results keep the
        // order of the files whatever order the look-ups finish in.
        struct Shared {
          std::vector<std::optional<LspResult<LspClient>>> results;
          std::size_t done = 0;
          async::WaitQueue finished;
        };
        auto shared = std::make_shared<Shared>();
        shared->results.resize(paths.size());
        // The children run on the parent's executor. done and results have no lock, so the scheme
        // relies on that executor not running these coroutines in parallel.
        const auto executor = co_await async::asio::this_coro::executor;
        for (std::size_t i = 0; i < paths.size(); ++i) {
          // The lambda captures nothing and takes its state as parameters, which are copied or
          // bound into the coroutine frame. Captures would live in the temporary lambda, which is
          // gone after this statement while the child may still be suspended.
          async::asio::co_spawn(
              executor,
              [](Translator& t, fs::path path, std::shared_ptr<Shared> s, std::size_t i) -> async::Task<void> {
                s->results[i].emplace(co_await t.get_client_for_file(path));
                // done rises only after the slot is filled. With two files the parent leaves its
                // loop at done == 2, when both optionals hold a value and can be dereferenced. A
                // failed look-up is a value too and counts the same.
                ++s->done;
                s->finished.notify_all();
              }(t, paths[i], shared, i),
              async::asio::detached);
        }
        while (shared->done < paths.size()) co_await shared->finished.wait();
        std::vector<LspResult<LspClient>> out;
        for (auto& r : shared->results) out.push_back(std::move(*r));
        co_return out;
      }(translator, files));
}

// The first look-up must start the server and send one didOpen; the second must find both the
// client and the document in place and send nothing.
TEST(LazyStart, FirstUseStartsAndOpensLaterUseSendsNothing) {
  TempDir dir;
  const auto log = dir.path() / "server.log";
  const auto file = dir.write("pkg/main.py", "def greet():\n    pass\n");
  Translator translator(config_of({python_server(log)}, dir.path()));
  LogCapture capture;
  auto client = translator.block_on(translator.get_client_for_file(file));
  ASSERT_TRUE(client) << client.error().message();
  // python_server sets no heuristics, and the root expected here is the file's own directory, pkg,
  // not the configured workspace root above it.
  EXPECT_TRUE(capture.contains("Lazily starting python server for " + file.string() +
                               " (workspace root: " + (dir.path() / "pkg").string() + ")"))
      << capture.text();
  EXPECT_TRUE(capture.contains("python server ready for " + file.string()));
  const auto opened = messages(log, "textDocument/didOpen");
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0]["params"]["textDocument"]["version"], 1);
  EXPECT_EQ(opened[0]["params"]["textDocument"]["languageId"], "python");
  EXPECT_EQ(opened[0]["params"]["textDocument"]["uri"], *path_to_uri(file));
  EXPECT_EQ(opened[0]["params"]["textDocument"]["text"], "def greet():\n    pass\n");
  EXPECT_TRUE(messages(log, "textDocument/documentSymbol").empty()) << "readiness is waited for, not polled";

  // Counts every entry so far, whatever its method. The flush below is a request, so once it is
  // answered the server has read all that was sent before it: with 5 entries here, a silent second
  // look-up gives 6, and a stray didOpen or didChange would give 7.
  const auto before = testing::read_log(log).size();
  auto again = translator.block_on(translator.get_client_for_file(file));
  ASSERT_TRUE(again);
  ASSERT_TRUE(translator.block_on(request_json(*again, "test/flush", json::object())));
  EXPECT_EQ(testing::read_log(log).size(), before + 1);  // registry hit, unchanged file: only the flush
}

// f0.py to f9.py all ask before a server exists. One initialize shows that they shared a single
// start, and ten didOpens show that none of the files was lost while waiting for it.
TEST(LazyStart, TenConcurrentFirstRequestsStartOneServer) {
  TempDir dir;
  const auto log = dir.path() / "server.log";
  std::vector<fs::path> files;
  for (int i = 0; i < 10; ++i) files.push_back(dir.write("f" + std::to_string(i) + ".py", "x = 1\n"));
  Translator translator(config_of({python_server(log)}, dir.path()));
  const auto results = concurrently(translator, files);
  for (const auto& result : results) ASSERT_TRUE(result) << result.error().message();
  // didOpen is a notification and gets no answer, so the log could still be short when counted. An
  // answered request on the same connection settles that first.
  ASSERT_TRUE(translator.block_on(request_json(*results[0], "test/flush", json::object())));
  EXPECT_EQ(messages(log, "initialize").size(), 1U);
  EXPECT_EQ(messages(log, "textDocument/didOpen").size(), 10U);
  EXPECT_EQ(translator.client_registry().languages(), std::vector<std::string>{"python"});
}

// A failed start must not put a client in the registry, and it is remembered separately until
// forget_failed_start clears it.
TEST(LazyStart, FailuresLeaveNoMark) {
  TempDir dir;
  const auto file = dir.write("main.py", "x = 1\n");
  const auto program = dir.path() / "server";
  auto config = python_server(dir.path() / "server.log");
  // The last argument of the fake server is its JSON script. It is saved before args is cleared,
  // because the shell wrapper written below has to pass it on.
  const auto script = config.args.back();
  // Nothing exists at this path yet, so the first start fails. The path stays the same throughout,
  // which lets the program appear later without a change to the configuration.
  config.command = program.string();
  config.args = {};
  Translator translator(config_of({config}, dir.path()));
  auto failed = translator.block_on(translator.get_client_for_file(file));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LspError::Kind::NoServerForLanguage);
  EXPECT_TRUE(failed.error().message().starts_with(
      "No LSP server configured for language: python: failed to start for " + dir.path().string() + ": "))
      << failed.error().message();
  EXPECT_FALSE(translator.client_registry().contains("python"));
  // The program appears: the failure stays remembered until it is forgotten, as a restart does;
  // then the next call starts it.
  dir.write("server", "#!/bin/sh\nexec /usr/bin/python3 " + (testing::kTestsDir / "fake_server.py").string() + " '" +
                          script + "'\n");
  // The wrapper needs its execute bit, or the last look-up would fail for a reason of its own.
  fs::permissions(program, fs::perms::owner_all);
  auto remembered = translator.block_on(translator.get_client_for_file(file));
  // The program could run by now, yet the call still fails. The text tells the two cases apart:
  // "failed to start for" comes from a real attempt, "did not start earlier in this session" from
  // the remembered one.
  ASSERT_FALSE(remembered);
  EXPECT_TRUE(remembered.error().message().starts_with(
      "No LSP server configured for language: python: did not start earlier in this session: "))
      << remembered.error().message();
  translator.forget_failed_start("python");
  EXPECT_TRUE(translator.block_on(translator.get_client_for_file(file)));
}

// The tree holds neither Cargo.toml nor Cargo.lock, so no root is found for the file. The expected
// error is about the missing root, not about a rust-analyzer that could not be run.
TEST(LazyStart, NoProjectRootForRust) {
  TempDir dir;
  const auto file = dir.write("src/main.rs", "fn main() {}\n");
  auto rust = LspServerConfig::rust_analyzer();
  Translator translator(config_of({rust}, dir.path()));
  auto failed = translator.block_on(translator.get_client_for_file(file));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No LSP server configured for language: rust: no project root above " +
                                          file.string() + " (looked for: Cargo.toml, Cargo.lock)");
}

TEST(LazyStart, NoProbeWithoutDocumentSymbolsAndOneServerForTwoRoots) {
  TempDir dir;
  const auto log = dir.path() / "server.log";
  // Replaces the default capabilities, so this server does not announce documentSymbolProvider.
  auto config = python_server(log, {{"capabilities", json::object()}});
  // With pyproject.toml as the marker, a.py has the root "one" and b.py the root "two".
  config.heuristics = ServerHeuristics{{"pyproject.toml"}, 3};
  const auto first = dir.write("one/pyproject.toml", "");
  const auto a = dir.write("one/a.py", "a = 1\n");
  dir.write("two/pyproject.toml", "");
  const auto b = dir.write("two/b.py", "b = 1\n");
  Translator translator(config_of({config}, dir.path()));
  ASSERT_TRUE(translator.block_on(translator.get_client_for_file(a)));
  ASSERT_TRUE(translator.block_on(translator.get_client_for_file(b)));
  // The second file belongs to another root but gets the server already running for its language.
  // That server keeps the rootUri of the file that started it, here the directory "one".
  EXPECT_EQ(messages(log, "initialize").size(), 1U);
  EXPECT_EQ(messages(log, "initialize")[0]["params"]["rootUri"], *path_to_uri(first.parent_path()));
  EXPECT_TRUE(messages(log, "textDocument/documentSymbol").empty());
}

// A server that never reports progress: its one wait, after the didOpen, lasts about 2 s; nothing
// polls it for the file's symbols, which it never gives.
TEST(LazyStart, ReadinessWaitsOnceWithoutProgress) {
  TempDir dir;
  const auto file = dir.write("main.py", "x = 1\n");
  const auto log = dir.path() / "server.log";
  // Both overrides replace defaults of python_server: the empty after_initialized removes the
  // progress report that would end the wait early, and the empty answer leaves no symbols to be
  // found.
  Translator translator(config_of({python_server(log, {{"after_initialized", json::array()},
                                                       {"answers", {{"textDocument/documentSymbol", json::array()}}}})},
                                  dir.path()));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(translator.block_on(translator.get_client_for_file(file)));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // The lower bound leaves 100 ms of slack under the 2 s wait. Two such waits would take about 4 s
  // and break the upper bound of 3900 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3900)) << "one grace, not one after the start and one after didOpen";
  EXPECT_TRUE(messages(log, "textDocument/documentSymbol").empty());
}

// ---- document synchronisation ----------------------------------------------------------------

class DocumentSync : public ::testing::Test {
 protected:
  // Starts the server through initialize rather than by a look-up, and keeps its client for the
  // helpers below. If an ASSERT fails here, gtest skips the test body, so the tests can count on
  // client_ holding a value.
  void SetUp() override {
    dir_.write("setup.py", "");  // a file of the language, so the server starts up front
    translator_ = std::make_unique<Translator>(config_of({python_server(log_)}, dir_.path()));
    ASSERT_TRUE(translator_->block_on(translator_->initialize()));
    client_ = *translator_->client_registry().get("python");
  }
  // Gives true when the text had to be sent, by didOpen or didChange, and false when the server
  // already had it. Compare the result with true or false: used as a condition it only says that
  // the call succeeded, also when the value is false.
  LspResult<bool> ensure(const fs::path& path) {
    return translator_->block_on(translator_->ensure_document_open(*client_, path));
  }
  // The server's log holds every message sent before this returns: it answers in order.
  std::vector<json> sent(const std::string& method) {
    EXPECT_TRUE(translator_->block_on(request_json(*client_, "test/flush", json::object())));
    return messages(log_, method);
  }
  // Looks up the version recorded for a file, holding the read lock until the coroutine returns.
  // Entries are keyed by canonical path, so the file must exist or fs::canonical throws. Versions
  // start at 1, which leaves 0 free to mean "no entry".
  std::int32_t version_of(const fs::path& path) {
    return translator_->block_on([](Translator& t, std::string key) -> async::Task<std::int32_t> {
      auto guard = co_await t.open_documents()->lock.read();
      const auto it = t.open_documents()->documents.find(key);
      co_return it == t.open_documents()->documents.end() ? 0 : it->second.version;
    }(*translator_, fs::canonical(path).string()));
  }

  // The order of these members matters: log_ is built from dir_, and destruction runs backwards,
  // so the client and the translator go before the directory that holds the log.
  TempDir dir_;
  fs::path log_ = dir_.path() / "server.log";
  std::unique_ptr<Translator> translator_;
  std::optional<LspClient> client_;
};

TEST_F(DocumentSync, OpenThenChangeOnlyWhenTheTimeMoves) {
  const auto file = dir_.write("a.py", "one\n");
  // A fixed time makes the comparisons below exact; the time of the write itself could differ
  // between two writes.
  set_mtime(file, 1000);
  EXPECT_EQ(ensure(file), true);
  EXPECT_EQ(ensure(file), false);
  dir_.write("a.py", "two\n");
  set_mtime(file, 1000);  // new text, same time: not noticed
  EXPECT_EQ(ensure(file), false);
  // The time alone triggers the send. The open was version 1, the two calls at time 1000 sent
  // nothing, and this one sends "two" as version 2.
  set_mtime(file, 2000);
  EXPECT_EQ(ensure(file), true);
  EXPECT_EQ(version_of(file), 2);
  const auto changes = sent("textDocument/didChange");
  ASSERT_EQ(changes.size(), 1U);
  // The change carries text and no range, which in LSP replaces the whole document.
  EXPECT_EQ(changes[0]["params"], json({{"textDocument", {{"uri", *path_to_uri(file)}, {"version", 2}}},
                                        {"contentChanges", json::array({{{"text", "two\n"}}})}}));
}

// The link and the path with ".." both resolve to sub/b.py. Were entries keyed by the path as
// given, the server would get three didOpens for one file.
TEST_F(DocumentSync, FormsOfOnePathShareAnEntry) {
  const auto file = dir_.write("sub/b.py", "b = 1\n");
  fs::create_symlink(file, dir_.path() / "link.py");
  EXPECT_EQ(ensure(file), true);
  EXPECT_EQ(ensure(dir_.path() / "link.py"), false);
  EXPECT_EQ(ensure(dir_.path() / "sub/../sub/b.py"), false);
  EXPECT_EQ(sent("textDocument/didOpen").size(), 1U);
}

// The text is read and checked before anything is sent, so neither bad bytes nor a missing file
// reaches the server. The last check also shows that initialize opens no documents itself, since
// setup.py would appear in the log.
TEST_F(DocumentSync, UnreadableTextSendsNothing) {
  const auto file = dir_.write("bad.py", "ok \xff\xfe\n");
  auto failed = ensure(file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "IO error: Failed to read " + file.string() + ": stream did not contain valid UTF-8");
  auto missing = ensure(dir_.path() / "missing.py");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: Failed to read " + (dir_.path() / "missing.py").string() +
                                           ": No such file or directory (os error 2)");
  EXPECT_TRUE(sent("textDocument/didOpen").empty());
}

TEST_F(DocumentSync, AClosedConnectionLeavesNoEntry) {
  const auto file = dir_.write("c.py", "c = 1\n");
  LspServerConfig other = python_server(dir_.path() / "other.log");
  // A second server, outside the translator, supplies a connection that can be closed while
  // client_ stays usable for the retry.
  auto spawned = translator_->block_on(LspServer::spawn(other, dir_.path()));
  ASSERT_TRUE(spawned);
  const LspClient closed = spawned->client();
  ASSERT_TRUE(translator_->block_on(closed.close()));
  auto failed = translator_->block_on(translator_->ensure_document_open(closed, file));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "IO error: didOpen failed: Transport error: Command channel closed");
  // The failed send must not leave the document marked as open. If it did, the next call would
  // return false and the working server would never receive the text.
  EXPECT_EQ(version_of(file), 0);
  EXPECT_EQ(ensure(file), true);
  EXPECT_EQ(version_of(file), 1);
}

TEST_F(DocumentSync, TwoConcurrentFirstUsesSendOneDidOpen) {
  const auto file = dir_.write("d.py", "d = 1\n");
  // The server already runs, so both calls race only for the document. One sends the didOpen, and
  // the other must succeed without sending a second.
  const auto results = concurrently(*translator_, {file, file});
  for (const auto& result : results) ASSERT_TRUE(result);
  EXPECT_EQ(sent("textDocument/didOpen").size(), 1U);
}

// A document opened again after a close goes on from the version last sent, so that a push the
// server made for the text before the close is told from one for the text it was opened with.
TEST_F(DocumentSync, AReopenedDocumentGetsANewerVersion) {
  // Versions run 1 for the open, 2 for the change at time 2000 and 3 for the reopening; starting
  // again from 1 would repeat a number already used on this connection.
  const auto file = dir_.write("r.py", "one\n");
  set_mtime(file, 1000);
  EXPECT_EQ(ensure(file), true);
  dir_.write("r.py", "two\n");
  set_mtime(file, 2000);
  EXPECT_EQ(ensure(file), true);
  ASSERT_TRUE(translator_->block_on(translator_->reopen_document(*client_, file)));
  EXPECT_EQ(version_of(file), 3);
  const auto opened = sent("textDocument/didOpen");
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[1]["params"]["textDocument"]["version"], 3);
}

// A server that replaces the language's server is sent the documents again, from version 1.
TEST_F(DocumentSync, AReplacedServerIsSentDidOpenAgain) {
  const auto file = dir_.write("e.py", "e = 1\n");
  EXPECT_EQ(ensure(file), true);
  ASSERT_TRUE(translator_->block_on(translator_->initialize()));  // a second start-up replaces the server
  const auto fresh = *translator_->client_registry().get("python");
  // The file and its time are unchanged, so the old entry alone would give false. True shows that
  // having been opened on the former server does not count for the new one.
  EXPECT_EQ(translator_->block_on(translator_->ensure_document_open(fresh, file)), true);
  // sent flushes through client_, so it has to point at the new server before the log is read.
  // Both servers write to the same log, hence two didOpens: one each.
  client_ = fresh;
  const auto opened = sent("textDocument/didOpen");
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[1]["params"]["textDocument"]["version"], 1);
}

// After a write: the server that holds the file gets its text, whatever its time says; the servers
// that watch it are told it changed; the file's own server, holding and watching nothing, is sent
// it; the others hear nothing.
TEST(FilesWritten, TheHolderGetsTheTextAndTheWatchersAChange) {
  TempDir dir;
  const auto held = dir.write("a.py", "one\n");
  const auto unopened = dir.write("b.py", "b = 1\n");
  const auto python_log = dir.path() / "python.log";
  // Builds a server that, once initialised, asks the client to register the given file watchers.
  // The override replaces the default progress report, and each such server logs to a file named
  // after its language.
  const auto watcher = [&](std::string language, std::string extension, json watchers) {
    const json request = {{"method", "client/registerCapability"},
                          {"params",
                           {{"registrations",
                             {{{"id", "files"},
                               {"method", "workspace/didChangeWatchedFiles"},
                               {"registerOptions", {{"watchers", watchers}}}}}}}}};
    auto config =
        python_server(dir.path() / (language + ".log"), {{"after_initialized", json::array({{{"request", request}}})}});
    config.language_id = language;
    config.extensions = {extension};
    return config;
  };
  // notes gives no kind, which in LSP means create, change and delete. deleted matches every path,
  // but its kind 4 covers deletions only, so a change must not reach it.
  Translator translator(config_of({python_server(python_log), watcher("notes", "txt", {{{"globPattern", "**/*.py"}}}),
                                   watcher("deleted", "del", {{{"globPattern", "**"}, {"kind", 4}}})},
                                  dir.path()));
  // Start-up launches servers for languages that have files in the workspace, so these two must
  // exist before initialize.
  dir.write("x.txt", "");
  dir.write("x.del", "");
  ASSERT_TRUE(translator.block_on(translator.initialize()));
  const auto client = [&](const char* language) { return *translator.client_registry().get(language); };
  ASSERT_TRUE(translator.block_on(translator.ensure_document_open(client("python"), held)));
  const auto notes = client("notes");
  // The registration arrives from the server in its own time, possibly after initialize returns.
  // This polls for up to 100 times 20 ms, about 2 s; without the registration files_written would
  // have no watcher to tell.
  for (int i = 0; i < 100 && !notes.watches_change(held.string()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(notes.watches_change(held.string()));

  // The same time as before: only the knowledge of the write sends the text again.
  set_mtime(held, 1000);
  // The time has moved to 1000, so "one" is sent again as version 2, and 1000 becomes the time on
  // record.
  ASSERT_TRUE(translator.block_on(translator.ensure_document_open(client("python"), held)));
  dir.write("a.py", "two\n");
  // Puts the time back to the one on record, so a comparison of times would see no change in a.py.
  set_mtime(held, 1000);
  dir.write("b.py", "b = 2\n");
  translator.block_on(translator.files_written({held, unopened}));
  // Each server has its own connection and log, so each needs its own flush before its log is
  // read.
  for (const char* language : {"python", "notes", "deleted"})
    ASSERT_TRUE(translator.block_on(request_json(client(language), "test/flush", json::object())));

  const auto changes = messages(python_log, "textDocument/didChange");
  ASSERT_EQ(changes.size(), 2U);  // the new time first, then the write
  EXPECT_EQ(changes[1]["params"], json({{"textDocument", {{"uri", *path_to_uri(held)}, {"version", 3}}},
                                        {"contentChanges", json::array({{{"text", "two\n"}}})}}));
  EXPECT_TRUE(messages(python_log, "workspace/didChangeWatchedFiles").empty());
  // The first didOpen is a.py, opened by the test. The second comes from files_written: b.py was
  // held by no server and is opened with the text just written.
  const auto opened = messages(python_log, "textDocument/didOpen");
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[1]["params"]["textDocument"]["uri"], *path_to_uri(unopened));
  EXPECT_EQ(opened[1]["params"]["textDocument"]["text"], "b = 2\n");
  const auto told = messages(dir.path() / "notes.log", "workspace/didChangeWatchedFiles");
  // Both files travel in one notification, in the order given to files_written. Type 2 is
  // "changed" in LSP.
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0]["params"],
            json({{"changes",
                   {{{"uri", *path_to_uri(held)}, {"type", 2}}, {{"uri", *path_to_uri(unopened)}, {"type", 2}}}}}));
  EXPECT_TRUE(messages(dir.path() / "deleted.log", "workspace/didChangeWatchedFiles").empty());
}

}  // namespace
}  // namespace larkspindle::lsp
