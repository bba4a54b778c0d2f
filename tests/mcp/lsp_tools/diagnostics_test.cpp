// The diagnostics tool over a scripted server: pulled from a server that offers the diagnostic
// request, otherwise taken from what the server pushed for the text it was last sent; the
// document closed afterwards and opened again by the next call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "mcp/lsp_tools/tool_bridge.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;
using testing::Bridge;

json range(int line) {
  return {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 3}}}};
}

// The same range as the tool writes it, "start" first.
std::string range_text(int line) {
  return fmt::format(R"({{"start":{{"line":{0},"character":0}},"end":{{"line":{0},"character":3}}}})", line);
}

json push(std::string message, std::optional<std::string> uri = std::nullopt) {
  json out = {{"diagnostics", {{{"range", range(0)}, {"severity", 1}, {"message", std::move(message)}}}}};
  if (uri) out["uri"] = *uri;
  return out;
}

std::string pushed_answer(std::string_view message) {
  return fmt::format(
      R"({{"diagnostics":[{{"range":{},"severity":"error","code":null,"source":null,"message":"{}"}}]}})",
      range_text(0), message);
}

const json kPullProvider = {
    {"diagnosticProvider", {{"interFileDependencies", false}, {"workspaceDiagnostics", false}}}};

std::size_t count(const std::vector<std::string>& methods, std::string_view method) {
  return static_cast<std::size_t>(std::ranges::count(methods, method));
}

// The methods the server received, once it has logged `n` messages of `method`: the didClose goes
// out after the tool has answered, so the log may lag behind. Gives up after 2 s.
std::vector<std::string> methods_once(const Bridge& bridge, std::string_view method, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto methods = bridge.methods();
  while (count(methods, method) < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    methods = bridge.methods();
  }
  return methods;
}

TEST(LspDiagnosticsTool, PullingServerReportIsConvertedAndTheDocumentClosed) {
  const json items = json::array({
      {{"range", range(0)}, {"severity", 1}, {"code", 2322}, {"source", "ts"}, {"message", "one"}},
      {{"range", range(1)}, {"severity", 2}, {"code", -1}, {"message", "two"}},
      {{"range", range(2)}, {"severity", 3}, {"code", "E12"}, {"message", "three"}},
      {{"range", range(3)}, {"severity", 4}, {"message", "four"}, {"tags", {1}}, {"data", {{"x", 1}}}},
      {{"range", range(4)}, {"severity", 0}, {"message", "zero"}},
      {{"range", range(5)}, {"severity", 9}, {"message", "nine"}},
      {{"range", range(6)}, {"message", "none"}},
  });
  const json report = {{"kind", "full"},
                       {"resultId", "r1"},
                       {"items", items},
                       {"relatedDocuments", {{"file:///elsewhere.fk", {{"kind", "full"}, {"items", {items[0]}}}}}}};
  // A push beside the pull is not what a pulling server's diagnostics are read from.
  Bridge bridge(kPullProvider, {{"textDocument/diagnostic", report}}, {{"publish", {push("pushed")}}});

  const auto answer = bridge.at("get_diagnostics");
  const auto at = range_text;
  EXPECT_EQ(answer["text"], R"({"diagnostics":[{"range":)" + at(0) +
                                R"(,"severity":"error","code":"2322","source":"ts","message":"one"},)"
                                R"({"range":)" +
                                at(1) +
                                R"(,"severity":"warning","code":"-1","source":null,"message":"two"},)"
                                R"({"range":)" +
                                at(2) +
                                R"(,"severity":"information","code":"E12","source":null,"message":"three"},)"
                                R"({"range":)" +
                                at(3) +
                                R"(,"severity":"hint","code":null,"source":null,"message":"four"},)"
                                R"({"range":)" +
                                at(4) +
                                R"(,"severity":"information","code":null,"source":null,"message":"zero"},)"
                                R"({"range":)" +
                                at(5) +
                                R"(,"severity":"information","code":null,"source":null,"message":"nine"},)"
                                R"({"range":)" +
                                at(6) + R"(,"severity":null,"code":null,"source":null,"message":"none"}]})");
  const auto uri = bridge.sent("textDocument/didOpen").at(0)["textDocument"]["uri"];
  EXPECT_EQ(
      bridge.sent("textDocument/diagnostic"),
      (std::vector<json>{{{"textDocument", {{"uri", uri}}}, {"identifier", nullptr}, {"previousResultId", nullptr}}}));
  methods_once(bridge, "textDocument/didClose", 1);
  EXPECT_EQ(bridge.sent("textDocument/didClose"), (std::vector<json>{{{"textDocument", {{"uri", uri}}}}}));
}

TEST(LspDiagnosticsTool, FailedPullLeavesTheDocumentOpen) {
  Bridge bridge(kPullProvider, json::object(), {{"content_modified", {{"textDocument/diagnostic", 4}}}});
  const auto answer = bridge.at("get_diagnostics");
  EXPECT_EQ(answer["error"], "Error: LSP server error -32801: content modified");
  EXPECT_EQ(bridge.sent("textDocument/diagnostic").size(), 4u);
  // A later request is answered only after everything sent before it was read.
  ASSERT_TRUE(bridge.at("get_hover").contains("text"));
  EXPECT_TRUE(bridge.sent("textDocument/didClose").empty());
}

// The server pushes twice for the document and once for another file on every open.
TEST(LspDiagnosticsTool, LatestPushForTheDocumentAnswersAndTheNextCallOpensItAgain) {
  Bridge bridge(json::object(), json::object(),
                {{"publish", {push("first {sync}"), push("second {sync}"), push("other", "file:///elsewhere.fk")}}});

  // Opened by another tool: the push for that text is current, and nothing more is sent for it.
  ASSERT_TRUE(bridge.at("get_hover").contains("text"));
  EXPECT_EQ(bridge.at("get_diagnostics")["text"], pushed_answer("second 1"));
  auto methods = methods_once(bridge, "textDocument/didClose", 1);
  EXPECT_EQ(count(methods, "textDocument/didOpen"), 1u);
  EXPECT_EQ(count(methods, "textDocument/didChange"), 0u);
  EXPECT_EQ(methods.back(), "textDocument/didClose");

  // Closed, so opened again (a change would be to a document the server no longer holds).
  EXPECT_EQ(bridge.at("get_diagnostics")["text"], pushed_answer("second 2"));
  methods = methods_once(bridge, "textDocument/didClose", 2);
  EXPECT_EQ(count(methods, "textDocument/didOpen"), 2u);
  EXPECT_EQ(count(methods, "textDocument/didChange"), 0u);
  EXPECT_EQ(count(methods, "textDocument/didClose"), 2u);
  EXPECT_EQ(count(methods, "textDocument/diagnostic"), 0u);
}

// The push comes well after the server looks ready; the one for the earlier text is already there.
// The change's own push comes too late to be waited for: the document is opened anew, and the push
// for that text answers.
TEST(LspDiagnosticsTool, ChangedFileWaitsForThePushOfItsNewText) {
  json late = push("text {sync}");
  late["delay"] = 2.3;
  Bridge bridge(json::object(), json::object(), {{"publish", {late}}});
  ASSERT_TRUE(bridge.at("get_hover").contains("text"));

  std::ofstream(bridge.file) << "changed\n";
  std::filesystem::last_write_time(bridge.file,
                                   std::filesystem::last_write_time(bridge.file) + std::chrono::seconds(5));
  EXPECT_EQ(bridge.at("get_diagnostics")["text"], pushed_answer("text 3"));
  EXPECT_EQ(bridge.sent("textDocument/didChange").size(), 1u);
  EXPECT_EQ(bridge.sent("textDocument/didOpen").size(), 2u);
}

// A server that pushes only for the documents it is opened with (as typescript-language-server
// does for a change that leaves a file without errors) is answered for a changed file too, each
// time: the document is opened anew.
TEST(LspDiagnosticsTool, AChangeTheServerDoesNotPushForIsAnsweredAfterReopening) {
  Bridge bridge(json::object(), json::object(),
                {{"publish", {push("text {sync}")}}, {"publish_on", {"textDocument/didOpen"}}});
  for (const char* text : {"changed\n", "changed again\n"}) {
    ASSERT_TRUE(bridge.at("get_hover").contains("text"));  // open: the earlier check closed it
    std::ofstream(bridge.file) << text;
    std::filesystem::last_write_time(bridge.file,
                                     std::filesystem::last_write_time(bridge.file) + std::chrono::seconds(5));
    ASSERT_TRUE(bridge.at("get_hover").contains("text"));  // the change reaches the server
    const auto answer = bridge.at("get_diagnostics");
    EXPECT_TRUE(answer.contains("text")) << text << answer;
  }
  const auto methods = bridge.methods();
  EXPECT_EQ(count(methods, "textDocument/didChange"), 2u);
  EXPECT_EQ(count(methods, "textDocument/didOpen"), 4u);
}

TEST(LspDiagnosticsTool, NoPushForTheDocumentTimesOutAndLeavesItOpen) {
  Bridge bridge(json::object(), json::object(), {{"publish", {push("other", "file:///elsewhere.fk")}}}, 1);
  EXPECT_EQ(bridge.at("get_diagnostics")["error"],
            "Error: Operation 'LSP push: textDocument/publishDiagnostics' timed out after 1000ms");
  // A later request is answered only after everything sent before it was read.
  ASSERT_TRUE(bridge.at("get_hover").contains("text"));
  EXPECT_TRUE(bridge.sent("textDocument/didClose").empty());
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
