#include "lsp/client/server.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/process/args.hpp>
#include <boost/process/async_pipe.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <boost/process/start_dir.hpp>
#include <cstring>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"

namespace larkspindle::lsp {

namespace asio = boost::asio;
namespace bp = boost::process;
using async::Clock;
using async::Task;

namespace {

const log::Logger lifecycle{"larkspindle_lsp::lsp::lifecycle"};

// How long waiting loops sleep between looks at a child's state.
constexpr auto kExitPoll = std::chrono::milliseconds(10);
constexpr auto kShutdownWait = std::chrono::seconds(5);

Task<async::Executor> current_executor() {
  auto any = co_await asio::this_coro::executor;
  co_return *any.target<async::Executor>();
}

// Marks a pipe end close-on-exec, so servers started later do not inherit it and keep it open.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

Task<void> stderr_reader(asio::posix::stream_descriptor stream, std::string language,
                         std::shared_ptr<StderrLines> kept) {
  static const auto logger = log::get("lsp.stderr");
  asio::streambuf buffer;
  bool lossy = false;  // after an invalid line, later lines are kept with replacement characters
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await asio::async_read_until(stream, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
    std::size_t take = n;
    if (ec) {
      take = buffer.size();  // the last line, without "\n"
      if (take == 0) co_return;
    }
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + take);
    buffer.consume(take);
    if (!ec) {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!utils::is_valid_utf8(line)) {
      if (!lossy) {
        lossy = true;
        if (ec) co_return;
        continue;  // the invalid line itself is dropped
      }
      line = utils::to_valid_utf8(line);
    }
    logger->debug("{} language={}", line, language);
    {
      std::lock_guard guard(kept->lock);
      if (kept->lines.size() < StderrLines::kKept) kept->lines.push_back(line);
    }
    if (ec) co_return;
  }
}

}  // namespace

struct LspServer::Process {
  explicit Process(async::Executor executor) : executor(executor) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // The last stop of every record: a child still running is killed and waited for. (bp::child's
  // own destructor kills without waiting for the exit, which leaves a zombie.)
  ~Process() {
    int status = 0;
    std::string error;
    if (exited(status, error)) return;
    ::kill(child.id(), SIGKILL);
    std::error_code ec;
    child.wait(ec);
  }
  bp::child child;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  async::Executor executor;
  std::shared_ptr<StderrLines> stderr_lines;

  // True with the wait status once the process has ended; checks without waiting.
  bool exited(int& status, std::string& error) {
    std::error_code ec;
    if (child.running(ec)) return false;
    if (ec) {
      error = ec.message();
      return true;
    }
    status = child.native_exit_code();
    return true;
  }
};

namespace {

// The outcome of waiting for a child: its wait status, or the failure of the wait.
struct ExitOutcome {
  int status = 0;
  std::string error;
};

// Polls until the process ends or `abandoned` is set; the process object is not touched after that.
Task<ExitOutcome> wait_for_exit(LspServer::Process* process, std::shared_ptr<bool> abandoned) {
  ExitOutcome outcome;
  while (!*abandoned && !process->exited(outcome.status, outcome.error)) co_await async::sleep_for(kExitPoll);
  co_return outcome;
}

std::string os_error_text(int err) { return IoError::from_errno(err).message(); }

// The program to run, searched on PATH unless a path. Every start-up failure that can be seen
// before forking is reported here: on a failed exec, Boost.Process 1.74 leaves the forked child
// unreaped, a zombie per failed attempt.
std::expected<std::string, std::string> program_path(const std::string& command, const std::filesystem::path& folder) {
  std::string program = command;
  if (command.find('/') == std::string::npos) {
    const auto found = bp::search_path(command);
    if (found.empty()) return std::unexpected(os_error_text(ENOENT));
    program = found.string();
  }
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(os_error_text(errno));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(os_error_text(ec ? ec.value() : ENOTDIR));
  return program;
}

}  // namespace

async::Task<std::string> exited_during_init_message(int raw_status, std::string wait_error,
                                                    std::shared_ptr<StderrLines> lines) {
  co_await async::sleep_for(std::chrono::milliseconds(200));
  std::string how;
  if (!wait_error.empty()) {
    how = fmt::format("could not be waited on: {}", wait_error);
  } else if (WIFEXITED(raw_status)) {
    how = fmt::format("exited with status {}", WEXITSTATUS(raw_status));
  } else {
    how = "was terminated by a signal";
  }
  std::string joined;
  {
    std::lock_guard guard(lines->lock);
    for (std::size_t i = 0; i < lines->lines.size(); ++i) {
      if (i > 0) joined += "; ";
      joined += lines->lines[i];
    }
  }
  const auto first = joined.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) co_return fmt::format("server {} during initialization (no stderr output)", how);
  const auto last = joined.find_last_not_of(" \t\r\n\v\f");
  co_return fmt::format("server {} during initialization: {}", how, joined.substr(first, last - first + 1));
}

std::string workspace_folder_name(const std::filesystem::path& root) {
  std::filesystem::path last;
  bool first = true;
  for (const auto& part : root) {
    if (part.empty() || (part == "." && !first)) {
      first = false;
      continue;
    }
    first = false;
    last = part;
  }
  const std::string name = last.native();
  if (name.empty() || name == "/" || name == "." || name == ".." || !utils::is_valid_utf8(name)) return "workspace";
  return name;
}

LspResult<Json> initialize_params(const LspServerConfig& config, const std::filesystem::path& root) {
  auto uri = path_to_uri(root);
  if (!uri) return std::unexpected(std::move(uri.error()));
  // Only UTF-16 is offered: every position conversion here counts UTF-16 units, so a server
  // that picked UTF-8 would get wrong columns on non-ASCII lines.
  // Symbol trees are asked for so that nested names can be shown with their parents
  // ("Outer::Inner::m"); without it servers send flat lists without the nesting.
  // Diagnostic requests are announced because servers that offer both forms, such as the CSS
  // server, refuse them from a client that did not and push instead; pushed diagnostics because
  // some servers, such as typescript-language-server, push nothing to a client that did not.
  // Watched files are announced so that servers which keep unopened files in memory (pyright)
  // register watchers and can be told of the files the edit tools write.
  Json params = {
      {"capabilities",
       {{"general", {{"positionEncodings", Json::array({"utf-16"})}}},
        {"textDocument",
         {{"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}},
          {"diagnostic", Json::object()},
          {"publishDiagnostics", Json::object()}}},
        {"window", {{"workDoneProgress", true}}},
        {"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}}},
      {"clientInfo", {{"name", "larkspindle-lsp"}, {"version", "1.3.1"}}},
      {"processId", static_cast<std::int64_t>(::getpid())},
      {"rootUri", *uri},
      {"workspaceFolders", Json::array({{{"name", workspace_folder_name(root)}, {"uri", *uri}}})},
  };
  if (config.initialization_options) params["initializationOptions"] = *config.initialization_options;
  return params;
}

async::Task<LspResult<Json>> initialize_client(LspClient client, LspServerConfig config, std::filesystem::path root) {
  auto params = initialize_params(config, root);
  if (!params) co_return std::unexpected(std::move(params.error()));
  auto answer = co_await request<types::InitializeResult>(client, "initialize", std::move(*params));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  Json empty = Json::object();
  if (auto sent = co_await client.notify("initialized", std::move(empty)); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  co_await client.set_state(ServerState::Initialized);
  co_return std::move(answer->capabilities);
}

LspServer::LspServer(std::unique_ptr<Process> process, LspServerConfig config, LspClient client)
    : process_(std::move(process)), config_(std::move(config)), client_(std::move(client)) {}

LspServer::LspServer(LspServer&&) noexcept = default;

LspServer& LspServer::operator=(LspServer&& other) noexcept {
  if (this == &other) return *this;
  end_process();  // a server replaced in a table is torn down as one destroyed
  process_ = std::move(other.process_);
  config_ = std::move(other.config_);
  client_ = std::move(other.client_);
  capabilities_ = std::move(other.capabilities_);
  return *this;
}

int LspServer::pid() const { return process_ ? process_->child.id() : -1; }

std::chrono::seconds LspServer::uptime() const {
  if (!process_) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - process_->started);
}

LspServer::~LspServer() { end_process(); }

void LspServer::end_process() {
  if (!process_) return;
  int status = 0;
  std::string error;
  if (!process_->exited(status, error)) ::kill(process_->child.id(), SIGKILL);
  // Reap on the runtime without blocking this thread; a child that never got there (the runtime
  // ended first) is waited for by the record's destructor.
  auto executor = process_->executor;
  asio::co_spawn(
      executor,
      [process = std::shared_ptr<Process>(std::move(process_))]() -> Task<void> {
        int status = 0;
        std::string error;
        while (!process->exited(status, error)) co_await async::sleep_for(kExitPoll);
      },
      asio::detached);
}

async::Task<LspResult<LspServer>> LspServer::spawn(LspServerConfig config, std::filesystem::path root) {
  const auto executor = co_await current_executor();
  auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto fail = [&](std::string error) {
    return std::unexpected(LspError::server_spawn_failed(config.language_id, config.command, std::move(error)));
  };

  const std::filesystem::path folder = config.working_dir.value_or(root);
  const auto program = program_path(config.command, folder);
  if (!program) co_return fail(program.error());
  bp::async_pipe in(context), out(context), err(context);
  for (int fd : {in.native_source(), in.native_sink(), out.native_source(), out.native_sink(), err.native_source(),
                 err.native_sink()}) {
    close_on_exec(fd);
  }
  auto env = boost::this_process::environment();
  for (const auto& [name, value] : config.env) env[name] = value;
  auto process = std::make_unique<Process>(executor);
  process->stderr_lines = std::make_shared<StderrLines>();
  std::error_code ec;
  process->child = bp::child(*program, bp::args(config.args), bp::std_in<in, bp::std_out> out, bp::std_err > err, env,
                             bp::start_dir(folder.string()), ec);
  if (ec) co_return fail(ec.message());

  asio::co_spawn(executor, stderr_reader(std::move(err).source(), config.language_id, process->stderr_lines),
                 asio::detached);
  auto client =
      LspClient::from_transport(executor, config, LspReader(std::move(out).source()), LspWriter(std::move(in).sink()));
  // From here every failure drops `server`, which kills and reaps the process.
  LspServer server(std::move(process), config, client);
  Process* child = server.process_.get();

  auto abandoned = std::make_shared<bool>(false);
  auto handshake_task = initialize_client(client, config, root);
  auto exit_task = wait_for_exit(child, abandoned);
  auto outcome = co_await async::race(std::move(handshake_task), std::move(exit_task));
  *abandoned = true;
  if (outcome.index() == 0) {
    auto& handshake = std::get<0>(outcome);
    if (handshake) {
      lifecycle()->info("LSP server '{}' initialized successfully", config.language_id);
      server.capabilities_ = std::move(*handshake);
      co_return std::move(server);
    }
    ExitOutcome exit;
    if (!child->exited(exit.status, exit.error)) co_return std::unexpected(std::move(handshake.error()));
    auto text = co_await exited_during_init_message(exit.status, exit.error, child->stderr_lines);
    co_return fail(std::move(text));
  }
  const auto exit = std::get<1>(outcome);
  auto text = co_await exited_during_init_message(exit.status, exit.error, child->stderr_lines);
  co_return fail(std::move(text));
}

async::Task<LspResult<void>> LspServer::shutdown(LspServer server) {
  const std::string& language = server.config_.language_id;
  Json no_params;  // the shutdown request and the exit notification carry null params
  // Either may fail on a server already gone; the wait below ends it whatever they answered.
  (void)co_await request<types::AnyValue>(server.client_, "shutdown", no_params);
  (void)co_await server.client_.notify("exit", no_params);
  if (!server.process_) {
    lifecycle()->warn("LSP server '{}' already shut down", language);
    co_return LspResult<void>{};
  }
  const auto deadline = Clock::now() + kShutdownWait;
  ExitOutcome exit;
  bool ended = false;
  while (!(ended = server.process_->exited(exit.status, exit.error)) && Clock::now() < deadline) {
    co_await async::sleep_for(kExitPoll);
  }
  if (!ended) {
    lifecycle()->warn("LSP server '{}' did not exit within timeout, killing on drop", language);
  } else if (!exit.error.empty()) {
    lifecycle()->warn("Failed to wait for LSP server '{}': {}", language, exit.error);
  } else if (WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0) {
    lifecycle()->info("LSP server '{}' exited cleanly", language);
  } else {
    const std::string code = WIFEXITED(exit.status) ? fmt::format("Some({})", WEXITSTATUS(exit.status)) : "None";
    lifecycle()->warn("LSP server '{}' exited with code {}", language, code);
  }
  co_return LspResult<void>{};
}

}  // namespace larkspindle::lsp
