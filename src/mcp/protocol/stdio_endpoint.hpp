// Our JSON-RPC 2.0 endpoint for MCP over standard input and output: one compact JSON message per
// line in each direction. It performs the handshake (the client's `initialize` request, our answer,
// the client's initialized notification), then runs every request as a task of its own on a thread
// pool while one writer puts the answers out whole, one line each, in the order they finish.
// The output descriptor carries protocol messages only.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::mcp::protocol {

// JSON-RPC error codes the endpoint and its handlers answer with.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// What one message may be. A longer line is dropped as it is read and answered with invalid
// request; so is a message nested deeper, which would otherwise exhaust the stack of whatever walks
// it. 128 MiB leaves room for the largest file a client hands the edit gate whole.
struct MessageLimits {
  std::size_t max_bytes = 128 * 1024 * 1024;
  int max_nesting = 128;
};

struct RpcError {
  int code = kInternalError;
  std::string message;
  std::optional<nlohmann::json> data;  // absent: no "data" member
};

// A request's answer: the result already written as compact JSON text (so large, shared results
// such as the tool listing are written once, not copied into a JSON tree), or an error.
using Answer = std::expected<std::string, RpcError>;

// What the endpoint serves. Called from several threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  // The result of `initialize`, as JSON text.
  virtual std::string initialize(const nlohmann::json& params) = 0;
  // Any other request; nothing for a method the handler does not serve (the endpoint then answers
  // `ping` with {} and everything else with -32601).
  virtual std::optional<Answer> handle(std::string_view method, const nlohmann::json& params) = 0;
};

// Serves `handler` on the two descriptors until the input ends, then waits for the requests still
// running and returns. A failed handshake (input closed first, another message first, unreadable
// input) is the error, described in words; after the handshake nothing is an error: a line that is
// not JSON, too large or nested too deeply gets its error answer and the next line is read.
// Requests run on `request_threads` threads, started by each call; with none, each request runs on
// the calling thread before the next line is read, and answers come in input order.
std::size_t default_request_threads();  // the machine's hardware threads, at least 4
std::expected<void, std::string> serve(Handler& handler, int input_fd, int output_fd, MessageLimits limits = {},
                                       std::size_t request_threads = default_request_threads());

// The answer line for request `id` (JSON text), without the line feed.
std::string answer_line(std::string_view id, const Answer& answer);

}  // namespace larkspindle::mcp::protocol
