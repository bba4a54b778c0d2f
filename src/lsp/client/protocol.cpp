/*
 * Reads the header block and JSON body of a framed message into typed messages, and builds the
 * JSON of outgoing ones. parse_headers yields the body's length; parse_message parses the body and
 * lets classify choose between response, request and notification. The read_ helpers return a
 * failure as plain text without a position, and parse_message adds the position and wraps it in an
 * LspError. The *_json functions go the other way and do not fail on absent params. Nothing is
 * kept between calls.
 */
#include "lsp/client/protocol.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/error.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {
namespace {

// A failure to read the body as a message: its description and where in the body it was found.
struct ReadFault {
  std::string description;
  std::size_t offset;  // byte offset the fault is reported at
};

// Rust-style unsigned 64-bit parse: an optional "+" and one or more digits.
std::optional<std::string> parse_u64(std::string_view text, std::uint64_t& out) {
  // The texts tell the cases apart: "" is empty, while "+", "-1" and "1x" hold an invalid digit.
  // `out` is set only on success.
  if (text.empty()) return "cannot parse integer from empty string";
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return "invalid digit found in string";
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  // from_chars takes no "+", hence its removal above. As only digits are left, overflow is the one
  // failure possible, as for 18446744073709551616.
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
  return std::nullopt;
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected);
}

using Fields = const Json::object_t&;

// Null means the member is absent; a member holding JSON null still gives a pointer. The pointer
// leads into the parsed value and is valid only as long as that lives.
const Json* find(Fields fields, const char* name) {
  const auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

// Required string member.
std::expected<std::string, std::string> read_string(Fields fields, const char* name) {
  const Json* v = find(fields, name);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", name));
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return v->get<std::string>();
}

// Optional member: absent and JSON null both read as nothing.
std::optional<Json> read_optional(Fields fields, const char* name) {
  const Json* v = find(fields, name);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

// Accepts an integer that fits a signed 64-bit number, or a string. JSON null, fractions and
// booleans are refused, and 7 and "7" remain different ids.
std::expected<RequestId, std::string> read_id(Fields fields) {
  const Json* v = find(fields, "id");
  if (!v) return std::unexpected("missing field `id`");
  if (v->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so this test has to come before the
    // signed read, where a number above the signed maximum would turn negative.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("data did not match any variant of untagged enum RequestId");
    }
    return RequestId::number(v->get<std::int64_t>());
  }
  if (v->is_string()) return RequestId::text(v->get<std::string>());
  return std::unexpected("data did not match any variant of untagged enum RequestId");
}

// Checks the range before narrowing, so 4294967296 is refused instead of becoming 0. Non-negative
// and negative numbers are stored differently by the parser and take separate branches; a code
// such as -32601 takes the second.
std::expected<std::int32_t, std::string> read_code(const Json& v) {
  if (!v.is_number_integer()) return std::unexpected(invalid_type(v, "i32"));
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i32", n));
    }
    return static_cast<std::int32_t>(n);
  }
  const auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i32", n));
  }
  return static_cast<std::int32_t>(n);
}

// Reads an error given as an object or as an array. Data that is absent or null is left unset in
// both forms.
std::expected<ErrorObject, std::string> read_error_object(const Json& v) {
  ErrorObject error;
  if (v.is_array()) {  // positional form: code, message, data
    // The elements are checked in order, so ["x"] is reported for the type of its code, not for
    // the missing message. Elements after the third are ignored.
    if (v.size() < 1) return std::unexpected("invalid length 0, expected struct ErrorObject");
    auto code = read_code(v[0]);
    if (!code) return std::unexpected(code.error());
    if (v.size() < 2) return std::unexpected("invalid length 1, expected struct ErrorObject");
    if (!v[1].is_string()) return std::unexpected(invalid_type(v[1], "a string"));
    error.code = *code;
    error.message = v[1].get<std::string>();
    if (v.size() > 2 && !v[2].is_null()) error.data = v[2];
    return error;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ErrorObject"));
  const auto& fields = v.get_ref<const Json::object_t&>();
  const Json* code = find(fields, "code");
  if (!code) return std::unexpected("missing field `code`");
  auto parsed = read_code(*code);
  if (!parsed) return std::unexpected(parsed.error());
  auto message = read_string(fields, "message");
  if (!message) return std::unexpected(message.error());
  error.code = *parsed;
  error.message = std::move(*message);
  error.data = read_optional(fields, "data");
  return error;
}

// Chooses the kind by which keys are present, not by their values. With an "id", a "result" or
// "error" makes it a response, even beside a "method"; an "id" alone makes a request; without an
// "id" it is a notification, which needs a "method". The order of the reads decides which fault is
// reported when there are several. "jsonrpc" must be a string, but its text is not compared.
std::expected<InboundMessage, std::string> classify(Fields fields) {
  const bool has_id = fields.contains("id");
  const bool has_answer = fields.contains("result") || fields.contains("error");
  if (has_id && has_answer) {
    ResponseMessage response;
    auto jsonrpc = read_string(fields, "jsonrpc");
    if (!jsonrpc) return std::unexpected(jsonrpc.error());
    auto id = read_id(fields);
    if (!id) return std::unexpected(id.error());
    response.jsonrpc = std::move(*jsonrpc);
    response.id = std::move(*id);
    // {"id":1,"result":null} is a valid response: the key's presence made it one, and the null
    // reads as no result. In the same way "error":null leaves the error unset.
    response.result = read_optional(fields, "result");
    if (auto error = read_optional(fields, "error")) {
      auto parsed = read_error_object(*error);
      if (!parsed) return std::unexpected(parsed.error());
      response.error = std::move(*parsed);
    }
    return response;
  }
  auto jsonrpc = read_string(fields, "jsonrpc");
  if (!jsonrpc) return std::unexpected(jsonrpc.error());
  if (has_id) {
    RequestMessage request;
    auto id = read_id(fields);
    if (!id) return std::unexpected(id.error());
    auto method = read_string(fields, "method");
    if (!method) return std::unexpected(method.error());
    request.jsonrpc = std::move(*jsonrpc);
    request.id = std::move(*id);
    request.method = std::move(*method);
    request.params = read_optional(fields, "params");
    return request;
  }
  NotificationMessage notification;
  auto method = read_string(fields, "method");
  if (!method) return std::unexpected(method.error());
  notification.jsonrpc = std::move(*jsonrpc);
  notification.method = std::move(*method);
  notification.params = read_optional(fields, "params");
  return notification;
}

// Line and column (both from 1) of a byte offset, as the JSON reader reports positions.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < std::min(offset, text.size()); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Faults in the shape of the message, not in its JSON syntax, are reported here, just behind the
// last character that is not white space: 2 for "{}\n". Blank text gives 0.
std::size_t end_of_value(std::string_view body) {
  const auto last = body.find_last_not_of(" \t\r\n");
  return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace

// Keeps the id's JSON type, so a request with the id "7" is answered with a string and one with 7
// with a number.
Json RequestId::to_json() const {
  return std::visit([](const auto& v) { return Json(v); }, value);
}

std::string RequestId::debug() const {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return fmt::format("Number({})", *n);
  return fmt::format("String({})", debug_quote(std::get<std::string>(value)));
}

// Expects the header block alone, since a blank line is skipped like any line without a colon and
// does not end the reading. Names are compared trimmed and without regard to case, and other
// headers are ignored. If Content-Length is repeated the last one counts, but a malformed one
// fails at once, whatever follows.
LspResult<std::uint64_t> parse_headers(std::string_view text) {
  std::optional<std::uint64_t> length;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (utils::to_lower_unicode(utils::trim(line.substr(0, colon))) != "content-length") continue;
    std::uint64_t value = 0;
    if (auto fault = parse_u64(utils::trim(line.substr(colon + 1)), value)) {
      return std::unexpected(LspError::protocol(fmt::format("Invalid Content-Length: {}", *fault)));
    }
    length = value;
  }
  if (!length) return std::unexpected(LspError::protocol("Missing Content-Length header"));
  return *length;
}

LspResult<InboundMessage> parse_message(std::string_view body) {
  // The "position" in the text is the column within the line, so it matches the byte offset only
  // while the fault lies on the first line.
  auto fail = [&](const ReadFault& fault) {
    const auto [line, column] = line_column(body, fault.offset);
    return std::unexpected(
        LspError::json(fmt::format("Failed to parse LSP message ({} bytes) at position {}: {}", body.size(), column,
                                   json_error_text(fault.description, line, column))));
  };
  Json value;
  try {
    value = Json::parse(body);
  } catch (const Json::parse_error& e) {
    // nlohmann's own text reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...";
    // keep the part after the position, which describes the fault.
    std::string description = e.what();
    if (const auto cut = description.find(": "); cut != std::string::npos) description = description.substr(cut + 2);
    // The parser counts bytes from 1 and uses 0 when it has no position. In {"a":x} the "x" is
    // byte 6, hence offset 5; subtracting from 0 would wrap around.
    return fail({description, e.byte == 0 ? 0 : e.byte - 1});
  } catch (const Json::out_of_range& e) {
    // A number beyond a double ("1e400"). nlohmann names the number, not where it stood: the
    // position is the column of its last character, found by its text.
    const std::string_view what = e.what();
    const auto open = what.find('\'');
    const auto close = what.rfind('\'');
    // Without two quotes in the text, open < close is false and the number stays empty, which
    // leads to offset 0.
    const auto number = open < close ? what.substr(open + 1, close - open - 1) : std::string_view();
    // The first occurrence in the body is taken. For [1e400] it is found at 1, so the offset is 1
    // + 5 = 6.
    const auto at = number.empty() ? std::string_view::npos : body.find(number);
    return fail({"number out of range", at == std::string_view::npos ? 0 : at + number.size()});
  }
  if (!value.is_object()) {
    return fail({invalid_type(value, "a JSON-RPC message object"), end_of_value(body)});
  }
  auto message = classify(value.get_ref<const Json::object_t&>());
  if (!message) return fail({message.error(), end_of_value(body)});
  return std::move(*message);
}

// Describes the first malformed sequence, or returns none for valid UTF-8. The scan goes on after
// a fault, so later ones must be skipped or they would replace the first.
std::optional<std::string> utf8_error_text(std::string_view bytes) {
  std::optional<std::string> text;
  utils::scan_utf8(
      bytes, [](std::size_t, std::size_t) {},
      [&](std::size_t offset, std::size_t length) {
        if (text) return;
        const auto lead = static_cast<unsigned char>(bytes[offset]);
        // A fault that reaches the end and starts with a possible lead byte may only lack its
        // remaining bytes, so it counts as incomplete. A final FF can start no sequence and is
        // reported as invalid.
        const bool cut_off = offset + length == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
        text = cut_off ? fmt::format("incomplete utf-8 byte sequence from index {}", offset)
                       : fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, offset);
      });
  return text;
}

Json request_json(const RequestMessage& request) {
  // A list of pairs that each begin with a string becomes a JSON object, not an array. Absent
  // params are left out rather than written as null.
  Json out = {{"id", request.id.to_json()}, {"jsonrpc", request.jsonrpc}, {"method", request.method}};
  if (request.params) out["params"] = *request.params;
  return out;
}

Json notification_json(std::string_view method, const std::optional<Json>& params) {
  Json out = {{"jsonrpc", "2.0"}, {"method", method}};
  if (params) out["params"] = *params;
  return out;
}

// Writes "result" even when it is null, since a successful JSON-RPC response must have that
// member.
Json response_json(const RequestId& id, const Json& result) {
  return {{"id", id.to_json()}, {"jsonrpc", "2.0"}, {"result", result}};
}

}  // namespace larkspindle::lsp
