// The JSON-RPC endpoint on a scripted input: handshake, default answers, one task per request.
#include "mcp/protocol/stdio_endpoint.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"

namespace larkspindle::mcp::protocol {
namespace {

using nlohmann::json;

// Answers "slow" after a pause and "echo" with its params; serves nothing else.
class ScriptedHandler final : public Handler {
 public:
  // Ignores the version the client asks for. The handshake below asks for a different one, so the
  // reply checked later can only have come from here.
  std::string initialize(const json&) override { return R"({"protocolVersion":"2024-11-05"})"; }
  // Results are JSON text that is already written, which the endpoint places in its answer. An
  // empty optional means the method is not served. "ping" is not handled here, so its answers in
  // the tests come from the endpoint itself.
  std::optional<Answer> handle(std::string_view method, const json& params) override {
    if (method == "slow") {
      // Long enough for a later ping to overtake it when requests run side by side, and short
      // enough to wait for in a test.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return Answer(R"("slow")");
    }
    if (method == "echo") return Answer(params.dump());
    if (method == "fail") return Answer(std::unexpected(RpcError{kInternalError, "broken", json{{"reason", "x"}}}));
    return std::nullopt;
  }
};

// The raw text is kept beside the parsed lines because parsing hides the spacing, which one test
// checks.
struct Session {
  std::expected<void, std::string> outcome;
  std::vector<json> lines;
  std::string raw;
};

// Uses files in place of pipes: the input ends by itself, so serve sees the end and returns, and
// the output can be read at leisure. The thread count is a parameter so that a test can ask for
// none.
Session run_session(const std::string& input, MessageLimits limits = {},
                    std::size_t request_threads = default_request_threads()) {
  testing::TempDir dir;
  const auto in_path = dir.write("in.jsonl", input);
  const auto out_path = dir.path() / "out.jsonl";
  const int in = ::open(in_path.c_str(), O_RDONLY);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ScriptedHandler handler;
  // serve has to finish its running requests and write their answers before it returns, since the
  // output is closed and read right after this.
  Session session{serve(handler, in, out, limits, request_threads), {}, {}};
  ::close(in);
  ::close(out);
  session.raw = testing::read_file(out_path);
  std::istringstream stream(session.raw);
  // parse throws on a line that is not JSON, so any stray output fails every test that goes
  // through here.
  for (std::string line; std::getline(stream, line);) session.lines.push_back(json::parse(line));
  return session;
}

const std::string kHandshake =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

TEST(StdioEndpointTest, HandshakeFailuresAreErrorsWithNothingServed) {
  // The answers field is how many lines went out before the failure: none if initialize itself was
  // wrong, and one if the fault came after its reply.
  struct Case {
    const char* input;
    const char* error_start;
    std::size_t answers;
  };
  const std::vector<Case> cases = {
      {"", "connection closed before the initialize request", 0},
      {"not json\n", "expected the initialize request, got a line that is not a JSON object", 0},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
       "\n",
       "expected the initialize request, got tools/list", 0},
      {R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"
       "\n",
       "connection closed before the initialized notification", 1},
      {R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"
       "\n"
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n",
       "expected the initialized notification, got ping", 1},
  };
  for (const auto& c : cases) {
    const auto session = run_session(c.input);
    ASSERT_FALSE(session.outcome) << c.input;
    // Only the start is compared, as the message may go on with details after it.
    EXPECT_EQ(session.outcome.error().rfind(c.error_start, 0), 0u) << session.outcome.error();
    EXPECT_EQ(session.lines.size(), c.answers) << c.input;
  }
}

TEST(StdioEndpointTest, AnswersEachRequestOnALineOfItsOwn) {
  // Mixes what a client may send: a blank line and a notification, which get no answer, text that
  // is not JSON, an array, a CRLF ending, and a last request with no line feed, which must still
  // be answered.
  const auto session =
      run_session(kHandshake + R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                               "\n"
                               "\n"
                               R"({"jsonrpc":"2.0","id":"two","method":"prompts/list"})"
                               "\n"
                               "{oops\n"
                               "[1,2]\n"
                               R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"
                               "\n"
                               R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{"b":1,"a":"\u00e9"}})"
                               "\r\n"
                               R"({"jsonrpc":"2.0","id":4,"method":"fail"})");
  ASSERT_TRUE(session.outcome) << session.outcome.error();
  // The initialize reply, four answers with ids and two errors without one.
  ASSERT_EQ(session.lines.size(), 7u) << session.raw;
  EXPECT_EQ(session.lines[0], json::parse(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2024-11-05"}})"));
  // Answers arrive as their tasks finish; find each by id.
  std::map<std::string, json> by_id;
  std::vector<json> without_id;
  for (std::size_t i = 1; i < session.lines.size(); ++i) {
    const auto& line = session.lines[i];
    EXPECT_EQ(line["jsonrpc"], "2.0");
    if (line["id"].is_null()) {
      without_id.push_back(line["error"]["code"]);
    } else {
      // The key is the id written as JSON, so the text "two" keeps its quotes and cannot be
      // confused with a number.
      by_id[line["id"].dump()] = line;
    }
  }
  EXPECT_EQ(by_id["1"]["result"], json::object());
  EXPECT_EQ(by_id[R"("two")"]["error"], json({{"code", -32601}, {"message", "Method not found"}}));
  EXPECT_EQ(by_id["3"]["result"], json({{"a", "\u00e9"}, {"b", 1}}));
  EXPECT_EQ(by_id["4"]["error"], json({{"code", -32603}, {"message", "broken"}, {"data", {{"reason", "x"}}}}));
  // Sorted because the order of the answers is not fixed. -32700 is for the broken JSON and -32600
  // for the array, which is valid JSON but not a request object.
  std::sort(without_id.begin(), without_id.end());
  EXPECT_EQ(without_id, (std::vector<json>{-32700, -32600}));
  // Works because none of the expected answers has a colon and a space inside its own text.
  EXPECT_EQ(session.raw.find(": "), std::string::npos) << "answers are compact";
}

// A request `id` of method echo whose line is exactly `bytes` long, its params a string.
std::string echo_line_of_size(int id, std::size_t bytes) {
  // The size counts the line without its ending. It must be at least as long as the fixed parts,
  // or the unsigned subtraction below would wrap round.
  const std::string head = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"echo","params":")", id);
  const std::string tail = "\"}";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// A request `id` of method echo whose params hold `levels` nested arrays (so its deepest array
// sits `levels` containers below the message object).
std::string echo_nested(int id, std::size_t levels) {
  // The message object counts as a level too, so 127 arrays make 128 levels and just pass, while
  // 128 arrays make 129 and are refused.
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"echo","params":{}{}}})", id, std::string(levels, '['),
                     std::string(levels, ']'));
}

// A request `id` of method echo whose params are a text of more brackets than the nesting limit,
// after an escaped quote.
std::string echo_bracket_text(int id) {
  // 200 brackets is past the limit of 128, so a check that counted brackets inside strings, or
  // took the escaped quote for the end of the string, would refuse this line.
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"echo","params":"\"{}"}})", id, std::string(200, '['));
}

// A small byte limit keeps the lines short; the nesting limit is the real one.
constexpr MessageLimits kSmall{.max_bytes = 1 << 20};
const int kNesting = MessageLimits{}.max_nesting;

TEST(StdioEndpointTest, LinesTooLargeOrNestedTooDeeplyAreRefusedAndServingGoesOn) {
  // The real byte limit is only compared here, as a line of 128 MiB would make the test slow.
  EXPECT_EQ(MessageLimits{}.max_bytes, 128u << 20);
  // Both limits are met exactly and then passed by one: ids 1 and 2 for nesting, 4 and 5 for
  // bytes. Id 3 is deep enough to exhaust the stack of a parser that recurses without a limit. Ids
  // 6 and 8 come after refused lines and show that reading picks up again at the next line.
  const auto session = run_session(kHandshake + echo_nested(1, kNesting - 1) + "\n" + echo_nested(2, kNesting) + "\n" +
                                       echo_nested(3, 150000) + "\n" + echo_line_of_size(4, kSmall.max_bytes) + "\n" +
                                       echo_line_of_size(5, kSmall.max_bytes + 1) + "\r\n" +
                                       R"({"jsonrpc":"2.0","id":6,"method":"ping"})" + "\n" + echo_bracket_text(8) +
                                       "\n" +
                                       echo_line_of_size(7, kSmall.max_bytes + 70000),  // the last, without a line feed
                                   kSmall);
  ASSERT_TRUE(session.outcome) << session.outcome.error();
  std::map<std::string, json> by_id;
  std::vector<json> without_id;
  for (std::size_t i = 1; i < session.lines.size(); ++i) {
    const auto& line = session.lines[i];
    if (line["id"].is_null()) {
      without_id.push_back(line["error"]);
    } else {
      by_id[line["id"].dump()] = line;
    }
  }
  const json too_deep = {{"code", kInvalidRequest}, {"message", "Invalid request: nested deeper than 128 levels"}};
  const json too_large = {{"code", kInvalidRequest}, {"message", "Invalid request: longer than 1048576 bytes"}};
  // Ids 1, 2, 3, 4, 6 and 8. The lines of 5 and 7 were too long, so their errors carry a null id.
  EXPECT_EQ(by_id.size(), 6u);
  EXPECT_EQ(by_id["1"]["result"].dump(), json::parse(echo_nested(1, kNesting - 1))["params"].dump());
  EXPECT_EQ(by_id["2"]["error"], too_deep);
  EXPECT_EQ(by_id["3"]["error"], too_deep);  // its id is still answered
  EXPECT_EQ(by_id["4"]["result"], json::parse(echo_line_of_size(4, kSmall.max_bytes))["params"]);
  EXPECT_EQ(by_id["6"]["result"], json::object());
  EXPECT_EQ(by_id["8"]["result"], json::parse(echo_bracket_text(8))["params"]);  // brackets in text do not nest
  EXPECT_EQ(without_id, (std::vector<json>{too_large, too_large}));
}

TEST(StdioEndpointTest, AHandshakeLineTooLargeOrTooDeepFailsIt) {
  for (const auto& [input, error] : std::vector<std::pair<std::string, std::string>>{
           {echo_line_of_size(0, kSmall.max_bytes + 1) + "\n",
            "expected the initialize request, got a line longer than 1048576 bytes"},
           {echo_nested(0, 200000) + "\n",
            "expected the initialize request, got a message nested deeper than 128 levels"}}) {
    // Faults that only earn an error answer once serving has begun end the session here, and
    // nothing is written, not even an error line.
    const auto session = run_session(input, kSmall);
    ASSERT_FALSE(session.outcome);
    EXPECT_EQ(session.outcome.error(), error);
    EXPECT_TRUE(session.lines.empty());
  }
}

TEST(StdioEndpointTest, RequestsRunConcurrently) {
  const auto session = run_session(kHandshake + R"({"jsonrpc":"2.0","id":1,"method":"slow"})"
                                                "\n"
                                                R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                                "\n");
  ASSERT_TRUE(session.outcome);
  ASSERT_EQ(session.lines.size(), 3u);
  // The ping was sent second and is answered first, while the slow request is still in its pause;
  // run one after the other they would come out as sent.
  EXPECT_EQ(session.lines[1]["id"], 2);
  EXPECT_EQ(session.lines[2]["id"], 1);
}

TEST(StdioEndpointTest, WithoutRequestThreadsRequestsRunInInputOrder) {
  // The last argument asks for no request threads, so each request is finished before the next
  // line is read.
  const auto session = run_session(kHandshake + R"({"jsonrpc":"2.0","id":1,"method":"slow"})"
                                                "\n"
                                                "{oops\n"
                                                R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                                "\n",
                                   {}, 0);
  ASSERT_TRUE(session.outcome);
  ASSERT_EQ(session.lines.size(), 4u);
  EXPECT_EQ(session.lines[1]["result"], "slow");
  // The error for the broken line also waits its turn behind the slow request and does not jump
  // ahead of it.
  EXPECT_EQ(session.lines[2]["error"]["code"], kParseError);
  EXPECT_EQ(session.lines[3]["id"], 2);
}

}  // namespace
}  // namespace larkspindle::mcp::protocol
