// LspClient: the handle of one language-server connection. Callers put commands on a bounded
// queue; four tasks own the link:
//   reader   reads framed messages and hands them to the I/O task (queue of 256);
//   I/O      the only writer to the server: registers and writes requests, routes answers to their
//            waiters, forwards server requests and notifications to the inbound task (queue of 256,
//            a full queue drops the item with a warning rather than stalling);
//   inbound  follows "$/progress", keeps the pushed diagnostics and the watched-file registrations,
//            and answers the server's own requests;
//   janitor  fails requests pending longer than 300 s, once a minute; ends with the I/O task.
// The connection lives until its reading ends (the server closed its output or the framing
// failed); then the command queue closes and every later command fails at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lsp/client/async.hpp"
#include "lsp/client/protocol.hpp"
#include "lsp/client/transport.hpp"
#include "lsp/config/config.hpp"

namespace larkspindle::lsp {

enum class ServerState : std::uint8_t { Starting, Initialized, Closed };

// A request's answer: the result value (null when the server sent none) or an error.
using Reply = LspResult<Json>;

struct ClientCommand {
  struct Request {
    RequestMessage message;
    async::OneShotSender<Reply> reply;
  };
  struct Notification {
    std::string method;
    std::optional<Json> params;
  };
  struct Response {  // the answer to a request of the server
    RequestId id;
    Json result;
  };
  struct Shutdown {};  // fail every pending request and end the connection
  std::variant<Request, Notification, Response, Shutdown> value;
};

struct ProgressState {
  // A server that has reported no progress 2 s after the connection began, or once it has a document
  // 2 s after the first was sent (some report a project's loading only then), is not waited for.
  const async::Clock::time_point started = async::Clock::now();
  std::atomic<async::Clock::rep> first_document{0};  // when the first didOpen was sent; 0 before
  std::atomic<std::size_t> active{0};  // begun and not yet ended tokens; never below 0
  async::AsyncMutex last_activity_lock;
  std::optional<async::Clock::time_point> last_activity;  // latest report with a text `kind`
  std::atomic<bool> seen{false};                          // any report with a text `kind` has arrived
};

class LspClient {
 public:
  // Starts the four tasks on `executor` (the caller must be on that executor's thread). Of the
  // configuration, the request time-out and the `configuration` answer are kept.
  static LspClient from_transport(async::Executor executor, const LspServerConfig& config, LspReader reader,
                                  LspWriter writer);

  // One request attempt without decoding: the reply receiver once the queue accepted the command,
  // or Transport "Command channel closed".
  async::Task<LspResult<async::OneShotReceiver<Reply>>> send_request(std::string_view method,
                                                                     std::optional<Json> params) const;
  async::Task<LspResult<void>> notify(std::string_view method, std::optional<Json> params) const;
  // Fails every pending request with Shutdown and ends the connection's I/O.
  async::Task<LspResult<void>> close() const;

  // Returns once the server looks idle: no progress reported 2 s after the connection began (after
  // the first document was sent, once there is one), or no token open and 500 ms quiet; never waits
  // more than about 60 s.
  async::Task<void> wait_until_ready() const;

  // The diagnostics the server pushed for the text of the document last sent (didOpen or
  // didChange): the latest once pushes have stopped changing for 300 ms, as some come in parts;
  // waits on the readiness tick at most `limit` for the first. None when it did not come.
  async::Task<std::optional<Json>> pushed_diagnostics(std::string uri, std::chrono::milliseconds limit) const;
  // When the document's text last reached the server as a change that no push answered yet: the
  // moment the change was sent.
  std::optional<async::Clock::time_point> unanswered_change(std::string_view uri) const;

  async::Task<ServerState> state() const;
  async::Task<void> set_state(ServerState state) const;
  std::chrono::seconds request_timeout() const { return request_timeout_; }
  const ProgressState& progress() const;
  // Whether the server registered a watcher for changes of the file at this absolute path.
  bool watches_change(std::string_view path) const;

 private:
  struct Shared;
  explicit LspClient(std::shared_ptr<Shared> shared, std::chrono::seconds timeout)
      : shared_(std::move(shared)), request_timeout_(timeout) {}

  std::shared_ptr<Shared> shared_;
  std::chrono::seconds request_timeout_;
};

}  // namespace larkspindle::lsp
