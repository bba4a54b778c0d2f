/*
 * Tests the path of a message between bytes and typed values: header parsing, JSON classification,
 * UTF-8 error texts, and the reader and writer that join them over a pipe. The parser tests call
 * plain functions on strings. The reader tests run a coroutine on a runtime, where a second
 * coroutine writes the input and closes its end, so that end of stream is part of what is tested.
 * Many expectations pin exact error texts, so rewording a message breaks them.
 */
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include "lsp/client/protocol.hpp"
#include "lsp/client/transport.hpp"
#include "lsp_test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace asio = boost::asio;
using testing::make_pipe;

TEST(ParseHeaders, ContentLengthRules) {
  struct Case {
    std::string text;
    std::uint64_t length;  // when `error` is empty
    std::string error;
  };
  // The last Content-Length wins, but each one must parse: a bad value fails whether it stands
  // before or after a good one. Names are trimmed and compared without case, and one leading plus
  // is allowed. 18446744073709551616 is 2^64, one more than the 64-bit length can hold.
  const std::vector<Case> cases = {
      {"Content-Length: 12\r\n", 12, ""},
      {"CONTENT-LENGTH: 12\n", 12, ""},
      {"  content-length  :   +12  \r\n", 12, ""},
      {"Content-Length: 10\r\nContent-Length: 20\r\n", 20, ""},
      {"Content-Type: x\r\nContent-Length: 3", 3, ""},
      {"Content-Length: -1\r\n", 0, "Protocol error: Invalid Content-Length: invalid digit found in string"},
      {"Content-Length: \r\n", 0, "Protocol error: Invalid Content-Length: cannot parse integer from empty string"},
      {"Content-Length: +\r\n", 0, "Protocol error: Invalid Content-Length: invalid digit found in string"},
      {"Content-Length: 18446744073709551616\r\n", 0,
       "Protocol error: Invalid Content-Length: number too large to fit in target type"},
      {"Content-Length: 5\r\nContent-Length: x\r\n", 0,
       "Protocol error: Invalid Content-Length: invalid digit found in string"},
      {"Content-Length: x\r\nContent-Length: 5\r\n", 0,
       "Protocol error: Invalid Content-Length: invalid digit found in string"},
      {"Content-Type: application/json\r\n", 0, "Protocol error: Missing Content-Length header"},
      {"", 0, "Protocol error: Missing Content-Length header"},
  };
  for (const auto& c : cases) {
    const auto got = parse_headers(c.text);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the assertion fails, so it is not read from a
      // successful result.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.length) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    }
  }
}

TEST(ParseMessage, ClassifiesByMembersPresent) {
  auto response = parse_message(R"({"jsonrpc":"2.0","id":3,"result":null})");
  ASSERT_TRUE(response.has_value());
  const auto& r = std::get<ResponseMessage>(*response);
  EXPECT_EQ(r.id, RequestId::number(3));
  // A null result still makes the message a response, yet is stored as absent. A response with
  // neither result nor error is therefore a success with null.
  EXPECT_FALSE(r.result.has_value());
  EXPECT_FALSE(r.error.has_value());

  auto text_id = parse_message(R"({"jsonrpc":"2.0","id":"3","error":{"code":-1,"message":"m","data":null}})");
  ASSERT_TRUE(text_id.has_value());
  const auto& e = std::get<ResponseMessage>(*text_id);
  EXPECT_EQ(e.id, RequestId::text("3"));
  ASSERT_TRUE(e.error.has_value());
  EXPECT_EQ(e.error->code, -1);
  EXPECT_FALSE(e.error->data.has_value());

  // An error may also arrive as an array, read in the order code, message, data.
  auto positional = parse_message(R"({"jsonrpc":"2.0","id":1,"error":[-5,"m",{"x":1}]})");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(std::get<ResponseMessage>(*positional).error->code, -5);

  auto request = parse_message(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":1}})");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(std::get<RequestMessage>(*request).method, "m");

  auto notification = parse_message(R"({"jsonrpc":"2.0","method":"m","params":null})");
  ASSERT_TRUE(notification.has_value());
  EXPECT_FALSE(std::get<NotificationMessage>(*notification).params.has_value());

  // With duplicate members the last one counts, as with duplicate headers.
  auto duplicate = parse_message(R"({"jsonrpc":"2.0","method":"first","method":"last"})");
  ASSERT_TRUE(duplicate.has_value());
  EXPECT_EQ(std::get<NotificationMessage>(*duplicate).method, "last");
}

TEST(ParseMessage, Failures) {
  // Without an id, a result alone does not make a response, so the parser asks for a method
  // instead. Ids must be strings or signed 64-bit integers: null, 1.5 and 9223372036854775808,
  // which is 2^63, match neither. Positions count the bytes before the trouble is met: 31 precede
  // the stray x in a text of 32.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0"})", "missing field `method`"},
      {R"({"jsonrpc":"2.0","result":1})", "missing field `method`"},
      {R"({"jsonrpc":"2.0","id":null,"result":1})", "data did not match any variant of untagged enum RequestId"},
      {R"({"jsonrpc":"2.0","id":1.5,"result":1})", "data did not match any variant of untagged enum RequestId"},
      {R"({"jsonrpc":"2.0","id":9223372036854775808,"result":1})",
       "data did not match any variant of untagged enum RequestId"},
      {"[1]", "expected a JSON-RPC message object"},
      {R"({"jsonrpc":"2.0","method":"m"} x)", "Failed to parse LSP message (32 bytes) at position 31: "},
      {"", "Failed to parse LSP message (0 bytes)"},
      // A number beyond a double was an exception that escaped the reader.
      {R"({"jsonrpc":"2.0","id":2,"result":{"n":1e3082}})",
       "Failed to parse LSP message (46 bytes) at position 44: number out of range at line 1 column 44"},
      {R"({"jsonrpc":"2.0","id":2,"result":[-1e400]})", "number out of range"},
  };
  for (const auto& [body, part] : cases) {
    const auto got = parse_message(body);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_EQ(got.error().kind(), LspError::Kind::Json) << body;
    // Only a part of the message is compared, so the JSON library's own wording after it may vary.
    EXPECT_NE(got.error().message().find(part), std::string::npos) << body << " -> " << got.error().message();
  }
}

TEST(Utf8ErrorText, RustStyleDescriptions) {
  EXPECT_FALSE(utf8_error_text("plain é").has_value());
  // The byte ff can never occur in UTF-8, so it is invalid at once. In the next case e2 82 begins
  // a three-byte character that the text cuts short, which is reported as incomplete.
  EXPECT_EQ(utf8_error_text("abc\xff"), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(utf8_error_text("ab\xe2\x82"), "incomplete utf-8 byte sequence from index 2");
}

TEST(RequestId, DebugText) {
  EXPECT_EQ(RequestId::number(7).debug(), "Number(7)");
  EXPECT_EQ(RequestId::text("a\"b").debug(), R"(String("a\"b"))");
  EXPECT_NE(RequestId::number(1), RequestId::text("1"));
}

// Both parameters are taken by value so that the coroutine owns them: the buffer stays valid
// across the suspension, and the descriptor closes when the coroutine ends, which gives the reader
// its end of stream. A write error goes into ec and is dropped, since the reader may stop before
// taking everything.
async::Task<void> write_all(asio::posix::stream_descriptor stream, std::string data) {
  boost::system::error_code ec;
  co_await asio::async_write(stream, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
}

// Reading framed input from a pipe: the stream is written whole, then closed.
class ReaderTest : public ::testing::Test {
 protected:
  LspResult<InboundMessage> read_one(std::string input) {
    // The lambda captures input by reference and is itself a temporary. Both outlive the coroutine
    // because block_on finishes within this full expression.
    return runtime_.block_on([&]() -> async::Task<LspResult<InboundMessage>> {
      auto pipe = make_pipe(co_await asio::this_coro::executor);
      // A writer of its own, so a body larger than the pipe buffer does not block this reader.
      asio::co_spawn(pipe.write.get_executor(), write_all(std::move(pipe.write), std::move(input)), asio::detached);
      LspReader reader(std::move(pipe.read));
      auto got = co_await reader.receive();
      co_return got;
    }());
  }
  async::Runtime runtime_;
};

std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Where the stream ends decides the error: before any byte it is an orderly ServerClosed, inside
// the header or the body a transport error. The body {"a" supplies 4 of the 10 promised bytes.
TEST_F(ReaderTest, EndsOfStream) {
  EXPECT_EQ(read_one("").error().kind(), LspError::Kind::ServerClosed);
  EXPECT_EQ(read_one("Content-Length: 10\r\n").error().message(),
            "Transport error: Connection closed midway through a message header");
  EXPECT_EQ(read_one("Content-Length: 10\r\n\r\n{\"a\"").error().message(),
            "Transport error: Connection closed after 4 of 10 bytes");
}

TEST_F(ReaderTest, BareLineFeedEndsHeaderAndBadUtf8IsRefused) {
  auto ok = read_one("Content-Length: 30\n\n{\"jsonrpc\":\"2.0\",\"method\":\"m\"}");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Six bytes, {"a":", come before the bad one, hence index 6.
  EXPECT_EQ(read_one(frame("{\"a\":\"\xff\"}")).error().message(),
            "Protocol error: Invalid UTF-8 in content: invalid utf-8 sequence of 1 bytes from index 6");
}

TEST_F(ReaderTest, SixteenMebibytesIsTheLimit) {
  const std::string head = R"({"jsonrpc":"2.0","method":"big","params":")";
  // The 2 subtracted is for the closing quote and brace, which brings the body to exactly the
  // largest accepted length.
  const std::string body = head + std::string(kMaxContentLength - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(body.size(), kMaxContentLength);
  auto big = read_one(frame(body));
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ(std::get<NotificationMessage>(*big).method, "big");
  // One byte over the limit, with no body sent: the refusal has to come from the header alone,
  // before the reader waits for content. Otherwise the error would be about a closed connection.
  EXPECT_EQ(read_one("Content-Length: 16777217\r\n\r\n").error().message(),
            "Protocol error: Message too large: 16777217 bytes (max 16777216)");
}

TEST_F(ReaderTest, HeaderLineIsBounded) {
  // The line has no line feed. Without a bound the reader would take it all and report a
  // connection closed midway, not a protocol error.
  EXPECT_EQ(read_one(std::string(kMaxHeaderLine + 10, 'x')).error().kind(), LspError::Kind::Protocol);
}

TEST_F(ReaderTest, WriterFramesCompactSortedJsonByByteLength) {
  const std::string written = runtime_.block_on([]() -> async::Task<std::string> {
    auto pipe = make_pipe(co_await asio::this_coro::executor);
    LspWriter writer(std::move(pipe.write));
    Json value;
    value["b"] = 1;
    value["a"] = 2;
    value["é"] = "ü";
    auto sent = co_await writer.send(value);
    // An ASSERT macro would not compile here, because it uses a plain return, which a coroutine
    // may not contain.
    EXPECT_TRUE(sent.has_value());
    std::string out(256, '\0');
    // One read is enough: send has been awaited, and the frame of 45 bytes fits the buffer.
    const auto n = co_await pipe.read.async_read_some(asio::buffer(out), asio::use_awaitable);
    out.resize(n);
    co_return out;
  }());
  // The length counts bytes, not characters: the body has 21 characters, but é and ü take two
  // bytes each, which makes 23. Keys come out sorted although b was set before a.
  EXPECT_EQ(written, "Content-Length: 23\r\n\r\n{\"a\":2,\"b\":1,\"\xC3\xA9\":\"\xC3\xBC\"}");
}

}  // namespace
}  // namespace larkspindle::lsp
