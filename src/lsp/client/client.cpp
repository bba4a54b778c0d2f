/*
 * Runs one LSP connection as four coroutines on one executor, joined by bounded channels.
 * reader_task feeds messages, and callers feed commands, to io_task, which alone writes to the
 * server and matches responses to pending requests. Server requests and notifications go on to
 * inbound_task, which records progress, diagnostics and watcher registrations and queues its
 * answers as commands. janitor_task times out requests left unanswered. The tasks end in a chain:
 * when io_task stops, its channel ends close, so later sends fail and inbound_task runs out of
 * messages.
 */
#include "lsp/client/client.hpp"

#include <unordered_map>

#include "core/log.hpp"
#include "lsp/client/file_watchers.hpp"
#include "lsp/client/pushed_diagnostics.hpp"

namespace larkspindle::lsp {
namespace {

using async::Clock;
using async::Task;
namespace asio = boost::asio;

// A full command or reader queue makes its sender wait; a full inbound queue makes route_inbound
// drop the message with a warning.
constexpr std::size_t kCommandCapacity = 1024;
constexpr std::size_t kReaderCapacity = 256;
constexpr std::size_t kInboundCapacity = 256;
constexpr auto kJanitorTick = std::chrono::seconds(60);
// janitor_task's timeout error spells this span as 300000, so the two change together.
constexpr auto kStaleAfter = std::chrono::seconds(300);

const log::Logger logger{"larkspindle_lsp::lsp::client"};

using ReaderItem = LspResult<InboundMessage>;

// `registered` is the moment io_task took the request up, not when the caller queued it, so time
// spent in the command queue does not count towards staleness.
struct Pending {
  async::OneShotSender<Reply> reply;
  Clock::time_point registered;
};

// Shared by the I/O task and the janitor only.
struct Inner {
  // Guards `pending` and is also held across writes to the server, so the janitor cannot sweep
  // while a request is being written.
  async::AsyncMutex lock;
  std::unordered_map<RequestId, Pending> pending;
  bool closed = false;
  bool io_ended = false;  // the janitor stops with the I/O task
  async::WaitQueue janitor_wake;
};

// Has a lock of its own so that state() need not wait behind a slow write holding Inner::lock.
// Shutdown takes both, Inner's first; keep that order.
struct StateBox {
  async::AsyncMutex lock;
  ServerState value = ServerState::Starting;
};

Task<void> reader_task(LspReader reader, async::Sender<ReaderItem> out) {
  for (;;) {
    auto message = co_await reader.receive();
    if (message) {
      if (!co_await out.send(std::move(message))) co_return;
      continue;
    }
    // An ordinary close is not passed on as an error: returning destroys `out`, and io_task sees
    // the channel finished. Other errors travel as a last item, which io_task logs before it marks
    // the state Closed.
    if (message.error().kind() == LspError::Kind::ServerClosed) co_return;
    co_await out.send(std::move(message));
    co_return;
  }
}

Task<void> janitor_task(std::shared_ptr<Inner> inner) {
  for (;;) {
    {
      auto guard = co_await inner->lock.lock();
      if (inner->closed || inner->io_ended) co_return;
      const auto now = Clock::now();
      // Ids are gathered first because erasing inside the range-for would invalidate its iterator.
      std::vector<RequestId> stale;
      for (const auto& [id, pending] : inner->pending) {
        // Age is checked only once per tick, so eviction comes some time after the limit. With a
        // sweep at 0 s and a request registered at 10 s, the sweep at 300 s sees an age of 290 s
        // and keeps it; the one at 360 s sees 350 s and evicts it.
        if (now - pending.registered > kStaleAfter) stale.push_back(id);
      }
      for (const auto& id : stale) {
        auto it = inner->pending.find(id);
        if (it == inner->pending.end()) continue;
        it->second.reply.send(std::unexpected(LspError::timeout("pending request", 300000)));
        inner->pending.erase(it);
        logger()->warn("Evicted stale pending request {}", id.debug());
      }
    }
    // The guard's scope has ended, otherwise io_task could neither write nor route a response for
    // the whole tick. io_task cuts this wait short when it ends.
    co_await inner->janitor_wake.wait(Clock::now() + kJanitorTick);
  }
}

// GCC 12 mishandles temporaries built inside co_await expressions (destroying them twice), so
// coroutine code here builds its values in named variables first and passes them by value.
Task<void> write_logged(LspWriter& writer, Inner& inner, Json value, std::string_view what) {
  auto guard = co_await inner.lock.lock();
  // No caller waits for the outcome of a notification or an answer, so a failed write goes only to
  // the log.
  if (auto sent = co_await writer.send(value); !sent) {
    logger()->error("{}: {}", what, sent.error().message());
  }
}

Task<void> handle_command(ClientCommand command, LspWriter& writer, Inner& inner, StateBox& state, bool& ended) {
  if (auto* request = std::get_if<ClientCommand::Request>(&command.value)) {
    auto guard = co_await inner.lock.lock();
    if (inner.closed) {
      request->reply.send(std::unexpected(LspError::shutdown()));
      co_return;
    }
    const RequestId id = request->message.id;
    // Registered before the write, so that a failed write finds the entry and can hand its error
    // to the caller through the same reply slot.
    inner.pending.insert_or_assign(id, Pending{std::move(request->reply), Clock::now()});
    Json value = request_json(request->message);
    if (auto sent = co_await writer.send(value); !sent) {
      if (auto it = inner.pending.find(id); it != inner.pending.end()) {
        it->second.reply.send(std::unexpected(sent.error()));  // already a transport error: said once
        inner.pending.erase(it);
      }
      logger()->error("Failed to send request: {}", sent.error().message());
    }
  } else if (auto* notification = std::get_if<ClientCommand::Notification>(&command.value)) {
    Json value = notification_json(notification->method, notification->params);
    co_await write_logged(writer, inner, std::move(value), "Failed to send notification");
  } else if (auto* response = std::get_if<ClientCommand::Response>(&command.value)) {
    Json value = response_json(response->id, response->result);
    co_await write_logged(writer, inner, std::move(value), "Failed to answer server request");
  } else {
    // Whatever is none of the three kinds above is taken as Shutdown, so a new command kind needs
    // a branch before this one. Nothing is written to the server here. Commands queued earlier
    // have been handled already; requests queued behind it are destroyed with the channel, which
    // closes their reply slots without a value.
    auto guard = co_await inner.lock.lock();
    inner.closed = true;
    for (auto& [id, pending] : inner.pending) {
      pending.reply.send(std::unexpected(LspError::shutdown()));
      logger()->warn("Request {} cancelled due to shutdown", id.debug());
    }
    inner.pending.clear();
    auto state_guard = co_await state.lock.lock();
    state.value = ServerState::Closed;
    ended = true;
  }
}

Task<void> route_inbound(InboundMessage message, Inner& inner, async::Sender<InboundMessage>& inbound) {
  if (auto* response = std::get_if<ResponseMessage>(&message)) {
    auto guard = co_await inner.lock.lock();
    auto it = inner.pending.find(response->id);
    // The id may be missing because the janitor evicted the request or because it was answered
    // before.
    if (it == inner.pending.end()) {
      logger()->warn("Received response for unknown request ID: {}", response->id.debug());
      co_return;
    }
    if (response->error) {
      it->second.reply.send(
          std::unexpected(LspError::lsp_server_error(response->error->code, response->error->message)));
    } else {
      // A response with neither error nor result still gives the caller a value, JSON null.
      it->second.reply.send(response->result ? std::move(*response->result) : Json(nullptr));
    }
    inner.pending.erase(it);
    co_return;
  }
  const bool is_request = std::holds_alternative<RequestMessage>(message);
  // Must not wait for room: inbound_task puts its answers on the command queue, which only io_task
  // empties, so with both queues full the two tasks would wait for each other forever.
  const auto outcome = inbound.try_send(std::move(message));
  if (outcome != async::TrySend::sent) {
    const char* reason = outcome == async::TrySend::full ? "no available capacity" : "channel closed";
    if (is_request) {
      logger()->warn("Failed to forward server request: {}", reason);
    } else {
      logger()->warn("Failed to forward notification: {}", reason);
    }
  }
}

Task<void> io_task(LspWriter writer, async::Receiver<ClientCommand> commands, async::Receiver<ReaderItem> from_reader,
                   async::Sender<InboundMessage> inbound, std::shared_ptr<Inner> inner,
                   std::shared_ptr<StateBox> state) {
  // Tossed anew each round, and a round takes at most one item, so a steady stream in one queue
  // cannot hold up the other for long.
  std::minstd_rand coin(std::random_device{}());
  bool ended = false;
  while (!ended) {
    std::optional<ClientCommand> command;
    std::optional<ReaderItem> item;
    // Either queue may be tried first, so neither starves the other.
    if (coin() & 1U) {
      if (!(command = commands.try_receive())) item = from_reader.try_receive();
    } else {
      if (!(item = from_reader.try_receive())) command = commands.try_receive();
    }
    if (command) {
      co_await handle_command(std::move(*command), writer, *inner, *state, ended);
    } else if (item) {
      if (*item) {
        co_await route_inbound(std::move(**item), *inner, inbound);
      } else {
        // Unlike Shutdown, a transport error leaves the pending entries where they are and fails
        // none of them.
        logger()->error("Transport error: {}", item->error().message());
        auto guard = co_await state->lock.lock();
        state->value = ServerState::Closed;
        ended = true;
      }
    } else if (from_reader.finished() || commands.finished()) {
      // Reached only when both tries came back empty, so what was buffered has been handled before
      // the loop ends.
      ended = true;
    } else {
      // Both channels wake the same queue.
      co_await commands.readable().wait();
    }
  }
  // Set before the wake, since the janitor decides whether to stop by rereading this flag.
  inner->io_ended = true;
  inner->janitor_wake.notify_all();
}

// The document a "textDocument/..." notification's params name, when they name one.
const std::string* document_uri(const std::optional<Json>& params) {
  // The result points into `params` and is valid only while that stays unmoved and unchanged;
  // notify() is done with it before moving params into the command.
  if (!params || !params->is_object()) return nullptr;
  const auto document = params->find("textDocument");
  if (document == params->end() || !document->is_object()) return nullptr;
  const auto uri = document->find("uri");
  return uri != document->end() && uri->is_string() ? &uri->get_ref<const std::string&>() : nullptr;
}

// The integer member "version" of an object, when it has one.
std::optional<std::int64_t> version_in(const Json& object) {
  const auto version = object.find("version");
  // A version that is null, a string or a float such as 3.0 counts as no version.
  if (version == object.end() || !version->is_number_integer()) return std::nullopt;
  return version->get<std::int64_t>();
}

void keep_pushed_diagnostics(const std::optional<Json>& params, PushedDiagnostics& pushed) {
  if (!params || !params->is_object()) return;
  const auto uri = params->find("uri");
  const auto diagnostics = params->find("diagnostics");
  // A malformed push is ignored as a whole, while an empty diagnostics array passes: it is how a
  // server says that a document has no problems left.
  if (uri == params->end() || !uri->is_string() || diagnostics == params->end() || !diagnostics->is_array()) return;
  pushed.published(uri->get_ref<const std::string&>(), *diagnostics, version_in(*params));
}

Task<void> inbound_task(async::Receiver<InboundMessage> inbound, async::Sender<ClientCommand> commands,
                        std::shared_ptr<ProgressState> progress, std::shared_ptr<PushedDiagnostics> pushed,
                        std::shared_ptr<FileWatchers> watchers, std::optional<Json> configuration) {
  // Ends once io_task has dropped its sender and the messages still queued are used up.
  while (auto message = co_await inbound.receive()) {
    if (auto* notification = std::get_if<NotificationMessage>(&*message)) {
      if (notification->method == "textDocument/publishDiagnostics") {
        keep_pushed_diagnostics(notification->params, *pushed);
        continue;
      }
      if (notification->method != "$/progress" || !notification->params) continue;
      const Json& params = *notification->params;
      // operator[] on a const Json requires the key to exist, hence contains() before each lookup.
      if (!params.is_object() || !params.contains("value") || !params["value"].is_object()) continue;
      const Json& value = params["value"];
      if (!value.contains("kind") || !value["kind"].is_string()) continue;
      // Set by a progress message of whatever kind; from then on wait_until_ready goes by activity
      // instead of its two-second grace.
      progress->seen = true;
      {
        auto guard = co_await progress->last_activity_lock.lock();
        progress->last_activity = Clock::now();
      }
      const auto kind = value["kind"].get<std::string>();
      if (kind == "begin") {
        ++progress->active;
      } else if (kind == "end") {
        auto current = progress->active.load();
        // A stray "end" must not take the count below zero: with active at 1, the first "end"
        // makes it 0 and a second finds 0 and skips the loop. A failed exchange reloads `current`,
        // so the bound is tested again.
        while (current > 0 && !progress->active.compare_exchange_weak(current, current - 1)) {
        }
      }
    } else if (auto* request = std::get_if<RequestMessage>(&*message)) {
      if (request->params && request->method == "client/registerCapability") watchers->registered(*request->params);
      if (request->params && request->method == "client/unregisterCapability") watchers->unregistered(*request->params);
      // Requests other than workspace/configuration are answered with null, registrations
      // included, so that the server is not left waiting for a reply.
      Json result = request->method == "workspace/configuration" ? configuration_answer(configuration, request->params)
                                                                 : Json(nullptr);
      ClientCommand answer{ClientCommand::Response{request->id, std::move(result)}};
      // A false result is ignored: io_task has ended and nobody is left to write the answer.
      co_await commands.send(std::move(answer));
    }
  }
}

}  // namespace

struct LspClient::Shared {
  Shared(async::Sender<ClientCommand> commands, std::shared_ptr<StateBox> state, std::shared_ptr<Inner> inner)
      : commands(std::move(commands)), state(std::move(state)), inner(std::move(inner)) {}
  async::Sender<ClientCommand> commands;
  std::shared_ptr<StateBox> state;
  // Held here too so that requests still pending when the connection ends keep their reply
  // channels open: their callers end on their own time-out, as for a server that went silent.
  std::shared_ptr<Inner> inner;
  std::atomic<std::uint64_t> next_id{1};
  ProgressState progress;
  PushedDiagnostics pushed;
  FileWatchers watchers;
};

LspClient LspClient::from_transport(async::Executor executor, const LspServerConfig& config, LspReader reader,
                                    LspWriter writer) {
  // One queue for the two channels io_task reads, so a single wait wakes it for either. The
  // inbound channel has one reader and gets its own.
  auto readable = std::make_shared<async::WaitQueue>();
  auto [reader_out, reader_in] = async::make_channel<ReaderItem>(kReaderCapacity, readable);
  auto [inbound_out, inbound_in] = async::make_channel<InboundMessage>(kInboundCapacity);
  auto [commands_out, commands_in] = async::make_channel<ClientCommand>(kCommandCapacity, readable);
  auto inner = std::make_shared<Inner>();
  auto state = std::make_shared<StateBox>();

  // The toolkit's objects live on the executor's thread: a handle dropped elsewhere is destroyed there.
  std::shared_ptr<Shared> shared(new Shared(commands_out, state, inner), [executor](Shared* s) {
    if (executor.running_in_this_thread()) {
      delete s;
    } else {
      asio::post(executor, [s] { delete s; });
    }
  });
  // ProgressState is shared with the inbound task through an aliasing pointer into Shared.
  std::shared_ptr<ProgressState> progress(shared, &shared->progress);
  // These pointers keep the whole of Shared alive inside inbound_task until io_task closes the
  // inbound channel. Dropping the last LspClient therefore does not end the connection; close() or
  // the end of the reader does.
  std::shared_ptr<PushedDiagnostics> pushed(shared, &shared->pushed);
  std::shared_ptr<FileWatchers> watchers(shared, &shared->watchers);

  asio::co_spawn(executor, reader_task(std::move(reader), std::move(reader_out)), asio::detached);
  asio::co_spawn(executor, janitor_task(inner), asio::detached);
  asio::co_spawn(
      executor,
      io_task(std::move(writer), std::move(commands_in), std::move(reader_in), std::move(inbound_out), inner, state),
      asio::detached);
  asio::co_spawn(
      executor,
      inbound_task(std::move(inbound_in), std::move(commands_out), progress, pushed, watchers, config.configuration),
      asio::detached);
  return LspClient(std::move(shared), std::chrono::seconds(config.settings.timeout_seconds));
}

Task<LspResult<async::OneShotReceiver<Reply>>> LspClient::send_request(std::string_view method,
                                                                       std::optional<Json> params) const {
  const auto id = static_cast<std::int64_t>(shared_->next_id.fetch_add(1));
  auto [reply, receiver] = async::make_oneshot<Reply>();
  RequestMessage message{"2.0", RequestId::number(id), std::string(method), std::move(params)};
  ClientCommand command{ClientCommand::Request{std::move(message), std::move(reply)}};
  // Success means queued, not written. A later write failure arrives through the receiver, as the
  // server's answer does.
  if (!co_await shared_->commands.send(std::move(command))) {
    co_return std::unexpected(LspError::transport("Command channel closed"));
  }
  co_return std::move(receiver);
}

Task<LspResult<void>> LspClient::notify(std::string_view method, std::optional<Json> params) const {
  // Marked before the send: the server may push for the new text as soon as it has it.
  if (const auto* uri = document_uri(params)) {
    // at() cannot throw here: a non-null uri means that "textDocument" exists and is an object.
    const auto version = version_in(params->at("textDocument"));
    if (method == "textDocument/didOpen") shared_->pushed.text_sent(*uri, PushedDiagnostics::Sent::opened, version);
    if (method == "textDocument/didChange")
      shared_->pushed.text_sent(*uri, PushedDiagnostics::Sent::changed, version);
    if (method == "textDocument/didOpen") {
      // Zero stands for "no document yet", so the exchange succeeds for the first didOpen and
      // leaves the stored time alone for later ones.
      auto unset = async::Clock::rep{0};
      shared_->progress.first_document.compare_exchange_strong(unset, async::Clock::now().time_since_epoch().count());
    }
    if (method == "textDocument/didClose") shared_->pushed.closed(*uri);
  }
  ClientCommand command{ClientCommand::Notification{std::string(method), std::move(params)}};
  if (!co_await shared_->commands.send(std::move(command))) {
    co_return std::unexpected(LspError::transport("Command channel closed"));
  }
  co_return LspResult<void>{};
}

Task<LspResult<void>> LspClient::close() const {
  ClientCommand command{ClientCommand::Shutdown{}};
  // Returns as soon as the command is queued; the state turns Closed when io_task reaches it. Once
  // io_task has ended, this gives the transport error instead.
  if (!co_await shared_->commands.send(std::move(command))) {
    co_return std::unexpected(LspError::transport("Command channel closed"));
  }
  co_return LspResult<void>{};
}

Task<void> LspClient::wait_until_ready() const {
  const auto start = Clock::now();
  // Keeps Shared alive across the suspensions below even if the LspClient itself goes away
  // meanwhile.
  auto shared = shared_;
  // Ticks lie on a fixed 100 ms grid from the start, so delays do not add up. If the clock is at
  // 520 ms when tick 300 comes up, ticks 300 to 500 run without sleeping and tick 600 sleeps 80
  // ms.
  for (auto tick = start;; tick += std::chrono::milliseconds(100)) {
    if (tick > Clock::now()) co_await async::sleep_for(tick - Clock::now());
    const auto elapsed = Clock::now() - start;
    if (elapsed >= std::chrono::seconds(60)) {
      logger()->warn("LSP server still busy after {:.3f}s; proceeding anyway",
                     std::chrono::duration<double>(elapsed).count());
      co_return;
    }
    if (!shared->progress.seen) {
      // Given once, not at every call: counted from the server's start, or from its first document
      // once it has one (a server may begin loading its project only then). A server that never
      // reports is not waited for again at every document it is sent.
      const auto first_document = shared->progress.first_document.load();
      const auto grace_from =
          first_document == 0 ? shared->progress.started : Clock::time_point(Clock::duration(first_document));
      // With the server started at 0 s and its first document sent at 10 s, a call at 10.5 s waits
      // until 12 s, while a call at 15 s returns at once.
      if (Clock::now() - grace_from >= std::chrono::seconds(2)) co_return;
      continue;
    }
    if (shared->progress.active != 0) continue;
    std::optional<Clock::time_point> last;
    {
      auto guard = co_await shared->progress.last_activity_lock.lock();
      last = shared->progress.last_activity;
    }
    // The quiet time bridges gaps between jobs: if one ends at 4.0 s and the next begins at 4.3 s,
    // the wait goes on; with nothing after 4.0 s it ends at about 4.5 s.
    if (last && Clock::now() - *last >= std::chrono::milliseconds(500)) co_return;
  }
}

const ProgressState& LspClient::progress() const { return shared_->progress; }

std::optional<Clock::time_point> LspClient::unanswered_change(std::string_view uri) const {
  return shared_->pushed.unanswered_change(uri);
}

bool LspClient::watches_change(std::string_view path) const { return shared_->watchers.watches_change(path); }

Task<std::optional<Json>> LspClient::pushed_diagnostics(std::string uri, std::chrono::milliseconds limit) const {
  // typescript-language-server pushes a document's syntax errors first and its type errors a
  // moment later, each push holding all found so far: the answer waits until they settle.
  constexpr auto kSettled = std::chrono::milliseconds(300);
  const auto start = Clock::now();
  auto shared = shared_;
  std::optional<Json> latest;
  auto changed_at = start;
  for (auto tick = start;; tick += std::chrono::milliseconds(100)) {
    if (tick > Clock::now()) co_await async::sleep_for(tick - Clock::now());
    auto diagnostics = shared->pushed.current(uri);
    // A push that repeats the same diagnostics does not restart the settling time, and an empty
    // answer from current() leaves `latest` as it was.
    if (diagnostics && diagnostics != latest) {
      latest = std::move(diagnostics);
      changed_at = Clock::now();
    }
    const auto now = Clock::now();
    // With pushes seen at 200 ms and 500 ms, the second is returned at about 800 ms; with a limit
    // of 600 ms it is returned at 600 ms, settled or not.
    if (latest && (now - changed_at >= kSettled || now - start >= limit)) co_return latest;
    if (now - start >= limit) co_return std::nullopt;
  }
}

Task<ServerState> LspClient::state() const {
  auto shared = shared_;
  auto guard = co_await shared->state->lock.lock();
  co_return shared->state->value;
}

Task<void> LspClient::set_state(ServerState value) const {
  auto shared = shared_;
  auto guard = co_await shared->state->lock.lock();
  // Overwrites whatever is there, Closed included.
  shared->state->value = value;
}

}  // namespace larkspindle::lsp
