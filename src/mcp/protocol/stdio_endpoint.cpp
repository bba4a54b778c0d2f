#include "mcp/protocol/stdio_endpoint.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "core/log.hpp"

namespace larkspindle::mcp::protocol {

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::protocol"};

// One line of the input, or the mark of a line longer than the limit, whose bytes were
// skipped without being kept.
struct Line {
  std::string text;
  bool too_large = false;
};

// Lines of the input, read with blocking reads (the input may be a pipe, a terminal or a file).
class LineReader {
 public:
  LineReader(int fd, std::size_t max_bytes) : fd_(fd), max_bytes_(max_bytes) {}

  // The next line without its line feed (and a carriage return before it); nothing at the end of
  // the input. A read failure ends the input and is kept in error().
  std::optional<Line> next() {
    for (;;) {
      if (const auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
        if (skipping_) {
          buffer_.erase(0, end + 1);
          scanned_ = 0;
          skipping_ = false;
          return Line{{}, true};
        }
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_bytes_) return Line{{}, true};
        return Line{std::move(line)};
      }
      scanned_ = buffer_.size();
      if (skipping_ || buffer_.size() > max_bytes_ + 1) {  // one byte more for a carriage return
        skipping_ = true;
        buffer_.clear();
        scanned_ = 0;
      }
      char chunk[65536];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = std::strerror(errno);
      if (got <= 0) {
        if (buffer_.empty() && !skipping_) return std::nullopt;
        // A final line without a line feed still counts.
        Line last;
        last.too_large = skipping_ || buffer_.size() > max_bytes_;
        if (!last.too_large) last.text = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        skipping_ = false;
        return last;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  int fd_;
  std::size_t max_bytes_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool skipping_ = false;    // inside a line too large to keep: its bytes are dropped up to its end
  std::optional<std::string> error_;
};

// Writes whole lines; a failed write (the client went away) is logged once and later lines dropped.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write(std::string line) {
    if (broken_) return;
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t put = ::write(fd_, rest.data(), rest.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        broken_ = true;
        logger()->debug("MCP output closed: {}", std::strerror(errno));
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
  }

 private:
  int fd_;
  bool broken_ = false;
};

std::string error_line(std::string_view id, int code, std::string message) {
  return answer_line(id, std::unexpected(RpcError{code, std::move(message), std::nullopt}));
}

// One parsed message: a request has an id, a notification none; a response carries no method.
struct Message {
  nlohmann::json body;
  bool is_request() const { return body.contains("id") && body.contains("method"); }
  bool is_notification() const { return !body.contains("id") && body.contains("method"); }
  std::string method() const {
    const auto it = body.find("method");
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  std::string id() const { return body.at("id").dump(); }
  const nlohmann::json& params() const {
    static const nlohmann::json none;
    const auto it = body.find("params");
    return it == body.end() ? none : *it;
  }
};

// Why a line is not served: the answer the client gets, and the words of a failed handshake.
struct Refusal {
  std::string id;  // the message's own id where it has one, else null
  int code;
  std::string message;
  std::string what;  // "a line that is not a JSON object"
};

// The id of an object message as JSON text; "null" when it has none that can be answered.
std::string id_of(const nlohmann::json& body) {
  const auto it = body.is_object() ? body.find("id") : body.end();
  return it != body.end() && (it->is_string() || it->is_number()) ? it->dump() : "null";
}

// Whether a container of `line` opens inside `max_nesting` others, strings read as the parser reads
// them. Only a valid line needs the right answer: the parse of any other fails either way.
bool nests_deeper(std::string_view line, int max_nesting) {
  int open = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : line) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (open++ >= max_nesting) return true;
    } else if (c == '}' || c == ']') {
      --open;
    }
  }
  return false;
}

std::expected<Message, Refusal> parse(std::string_view line, int max_nesting) {
  // The parser keeps its own stack, but copying or walking the tree recurses once per level: the
  // containers beyond the bound are dropped as they are read and the message is refused. Watching
  // every value costs as much as the parse, so a line found within the bound is parsed plainly.
  bool too_deep = false;
  const auto drop_too_deep = [&too_deep, max_nesting](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json&) {
    const bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= max_nesting) too_deep = true;
    return !(opens && too_deep);
  };
  auto body = nests_deeper(line, max_nesting) ? nlohmann::json::parse(line, drop_too_deep, false)
                                              : nlohmann::json::parse(line, nullptr, false);
  if (body.is_discarded())
    return std::unexpected(Refusal{"null", kParseError, "Parse error", "a line that is not a JSON object"});
  if (too_deep) {
    return std::unexpected(Refusal{id_of(body), kInvalidRequest,
                                   fmt::format("Invalid request: nested deeper than {} levels", max_nesting),
                                   fmt::format("a message nested deeper than {} levels", max_nesting)});
  }
  if (!body.is_object()) {
    return std::unexpected(Refusal{"null", kInvalidRequest, "Invalid request", "a line that is not a JSON object"});
  }
  return Message{std::move(body)};
}

std::expected<Message, Refusal> read_message(const Line& line, const MessageLimits& limits) {
  if (line.too_large) {
    return std::unexpected(Refusal{"null", kInvalidRequest,
                                   fmt::format("Invalid request: longer than {} bytes", limits.max_bytes),
                                   fmt::format("a line longer than {} bytes", limits.max_bytes)});
  }
  return parse(line.text, limits.max_nesting);
}

bool is_blank(const Line& line) { return !line.too_large && line.text.find_first_not_of(" \t") == std::string::npos; }

// The next non-empty line, read while no request runs.
std::expected<Message, std::string> handshake_message(LineReader& reader, const MessageLimits& limits,
                                                      std::string_view awaited) {
  for (;;) {
    auto line = reader.next();
    if (!line) {
      if (reader.error()) return std::unexpected(fmt::format("failed to read {}: {}", awaited, *reader.error()));
      return std::unexpected(fmt::format("connection closed before the {}", awaited));
    }
    if (is_blank(*line)) continue;
    auto message = read_message(*line, limits);
    if (!message) return std::unexpected(fmt::format("expected the {}, got {}", awaited, message.error().what));
    return std::move(*message);
  }
}

}  // namespace

// Answers are written out, keys in sorted order as a JSON tree would dump them, without building
// one: every request pays for its answer.
std::string answer_line(std::string_view id, const Answer& answer) {
  std::string line;
  if (answer) {
    line.reserve(answer->size() + id.size() + 36);
    line.append(R"({"id":)").append(id).append(R"(,"jsonrpc":"2.0","result":)").append(*answer).append("}");
    return line;
  }
  const auto dump = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const RpcError& error = answer.error();
  line.append(R"({"error":{"code":)").append(std::to_string(error.code));
  if (error.data) line.append(R"(,"data":)").append(dump(*error.data));
  line.append(R"(,"message":)").append(dump(error.message));
  line.append(R"(},"id":)").append(id).append(R"(,"jsonrpc":"2.0"})");
  return line;
}

std::size_t default_request_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

std::expected<void, std::string> serve(Handler& handler, int input_fd, int output_fd, MessageLimits limits,
                                       std::size_t request_threads) {
  LineReader reader(input_fd, limits.max_bytes);
  LineWriter writer(output_fd);

  auto first = handshake_message(reader, limits, "initialize request");
  if (!first) return std::unexpected(first.error());
  if (!first->is_request() || first->method() != "initialize") {
    return std::unexpected(fmt::format("expected the initialize request, got {}",
                                       first->method().empty() ? "a message without method" : first->method()));
  }
  writer.write(answer_line(first->id(), handler.initialize(first->params())));
  auto second = handshake_message(reader, limits, "initialized notification");
  if (!second) return std::unexpected(second.error());
  if (!second->is_notification() || second->method() != "notifications/initialized") {
    return std::unexpected(fmt::format("expected the initialized notification, got {}",
                                       second->method().empty() ? "a message without method" : second->method()));
  }

  // Requests run on the pool and one strand writes the answers; without request threads both happen
  // here, in input order.
  std::optional<boost::asio::thread_pool> pool;
  std::optional<boost::asio::strand<boost::asio::thread_pool::executor_type>> output;
  if (request_threads > 0) {
    pool.emplace(request_threads);
    output.emplace(boost::asio::make_strand(*pool));
  }
  const auto send = [&](std::string line) {
    if (!output) return writer.write(std::move(line));
    boost::asio::post(*output, [&writer, line = std::move(line)]() mutable { writer.write(std::move(line)); });
  };
  const auto run_request = [&handler, &send](const Message& message) {
    const std::string id = message.id();
    const std::string method = message.method();
    auto answer = handler.handle(method, message.params());
    if (!answer) {
      answer = method == "ping" ? Answer("{}")
                                : Answer(std::unexpected(RpcError{kMethodNotFound, "Method not found", std::nullopt}));
    }
    send(answer_line(id, *answer));
  };
  while (auto line = reader.next()) {
    if (is_blank(*line)) continue;
    auto message = read_message(*line, limits);
    if (!message) {
      send(error_line(message.error().id, message.error().code, std::move(message.error().message)));
      continue;
    }
    if (!message->is_request()) continue;  // notifications and the client's answers need no answer
    if (pool) {
      boost::asio::post(*pool, [&run_request, message = std::move(*message)] { run_request(message); });
    } else {
      run_request(*message);
    }
  }
  if (reader.error()) logger()->debug("MCP input failed: {}", *reader.error());
  if (pool) pool->join();
  return {};
}

}  // namespace larkspindle::mcp::protocol
