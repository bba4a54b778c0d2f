// The JSON-RPC records exchanged with a language server, and the pure steps of the framing: the
// header block's Content-Length and the classification of a message body.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lsp/codec/json_kind.hpp"
#include "lsp/error.hpp"

namespace larkspindle::lsp {

// The largest message body accepted from a server.
inline constexpr std::uint64_t kMaxContentLength = 16 * 1024 * 1024;

// A JSON-RPC id. Number 1 and String "1" are different ids.
struct RequestId {
  std::variant<std::int64_t, std::string> value;

  static RequestId number(std::int64_t n) { return {n}; }
  static RequestId text(std::string s) { return {std::move(s)}; }
  bool operator==(const RequestId&) const = default;
  Json to_json() const;
  std::string debug() const;  // Number(7), String("7")
};

struct ErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct RequestMessage {
  std::string jsonrpc = "2.0";
  RequestId id;
  std::string method;
  std::optional<Json> params;  // a JSON null reads as absent
};

struct ResponseMessage {
  std::string jsonrpc;
  RequestId id;
  std::optional<Json> result;
  std::optional<ErrorObject> error;
};

struct NotificationMessage {
  std::string jsonrpc;
  std::string method;
  std::optional<Json> params;
};

// One message read from a server; the alternatives in this order: Request, Response, Notification.
using InboundMessage = std::variant<RequestMessage, ResponseMessage, NotificationMessage>;

// The content length of a header block (header lines with their line ends), or Protocol.
LspResult<std::uint64_t> parse_headers(std::string_view text);

// Reads one message body: exactly one JSON object, classified by which of "id", "result" and
// "error" it has. Fails with the Json variant and the "Failed to parse LSP message" text.
LspResult<InboundMessage> parse_message(std::string_view body);

// Rust-style description of the first invalid UTF-8 sequence, nothing for valid text:
// "invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 3".
std::optional<std::string> utf8_error_text(std::string_view bytes);

// The written forms, members in ascending name order.
Json request_json(const RequestMessage& request);
Json notification_json(std::string_view method, const std::optional<Json>& params);
Json response_json(const RequestId& id, const Json& result);

}  // namespace larkspindle::lsp

template <>
struct std::hash<larkspindle::lsp::RequestId> {
  std::size_t operator()(const larkspindle::lsp::RequestId& id) const noexcept {
    return std::hash<std::variant<std::int64_t, std::string>>{}(id.value);
  }
};
