/*
 * Starts, stops and restarts language servers on request, and lists a folder's files in pages.
 * Start and restart share start_one, which forgets an earlier failure, spawns the server and
 * registers it with the translator. Stop and restart first remove the running server from the
 * translator, then hand it to a detached shutdown, so the answer does not wait for the process to
 * end. Failures come back as a result with a false flag and a message, not as an error type.
 */
#include "lsp/bridge/server_control.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/bridge/spawn.hpp"

namespace larkspindle::lsp {

namespace fs = std::filesystem;

namespace {

const log::Logger logger{"larkspindle_lsp::bridge"};

constexpr int kMaxProjectDepth = 10;  // levels below the directory; its own files are level 1

// Takes the server by value, so the coroutine owns it until the shutdown ends. An error can only
// be logged, since the caller has gone on.
async::Task<void> shut_down(LspServer server, std::string language_id) {
  if (auto ended = co_await LspServer::shutdown(std::move(server)); !ended)
    logger()->warn("LSP server '{}' shutdown error: {}", language_id, ended.error().message());
}

// Nobody waits for the shutdown: the operation that removed the server has already answered.
async::Task<void> shut_down_in_background(LspServer server, std::string language_id) {
  // The shutdown runs on the caller's own executor, and both arguments are moved in because the
  // caller's frame may be gone before it finishes.
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, shut_down(std::move(server), std::move(language_id)), boost::asio::detached);
}

// The spawn step for one configuration; when nothing started, each failure's first line (the rest,
// often a backtrace, is in the log), else the servers registered.
async::Task<std::optional<std::string>> start_one(Translator& translator, LspServerConfig config) {
  // Cleared before the attempt, so a lazy start after this one is not refused because of an older
  // failure.
  translator.forget_failed_start(config.language_id);
  std::vector<LspServerConfig> servers(1, std::move(config));
  auto roots = translator.roots();
  const auto depth = translator.config().workspace.heuristics_max_depth;
  auto result = co_await spawn_servers(std::move(servers), std::move(roots), depth);
  if (result.started.empty() && !result.failures.empty()) {
    std::vector<std::string> summaries;
    for (const auto& failure : result.failures) summaries.push_back(failure.summary());
    co_return fmt::format("{}", fmt::join(summaries, "; "));
  }
  co_await translator.register_servers(std::move(result.started));
  co_return std::nullopt;
}

ServerActionResult no_configuration(const std::string& language_id) {
  return {false, fmt::format("No server configuration found for language: {}", language_id)};
}

}  // namespace

async::Task<ServerActionResult> handle_start_server(Translator& translator, std::string language_id) {
  const auto* config = translator.config_for_language(language_id);
  if (config == nullptr) co_return no_configuration(language_id);
  // Under the lock of the lazy starts, so that a server starting for a file is not started twice.
  auto start_lock = translator.start_lock();
  // Held until this coroutine returns, so across the whole spawn. A file request that arrives
  // meanwhile waits in start_server_for_file and then finds the registered client.
  auto held = co_await start_lock->lock();
  // A running server keeps what it has loaded and indexed; a new one would start from nothing.
  if (translator.client_registry().contains(language_id)) {
    co_return ServerActionResult{true, fmt::format("Server for {} is already running; it keeps its state "
                                                   "(restart_server starts a new one)",
                                                   language_id)};
  }
  LspServerConfig chosen = *config;  // g++ 12: no temporaries inside a co_await expression
  auto failed = co_await start_one(translator, std::move(chosen));
  if (failed) co_return ServerActionResult{false, fmt::format("Failed to start server: {}", *failed)};
  co_return ServerActionResult{true, fmt::format("Server for {} started successfully", language_id)};
}

// Having nothing to stop is reported as a failure here, whereas a restart simply goes on to the
// start.
async::Task<ServerActionResult> handle_stop_server(Translator& translator, std::string language_id) {
  std::string language = language_id;
  auto removed = co_await translator.remove_server(std::move(language));
  if (!removed)
    co_return ServerActionResult{false, fmt::format("No running server found for language: {}", language_id)};
  std::string owner = language_id;
  co_await shut_down_in_background(std::move(*removed), std::move(owner));
  co_return ServerActionResult{true, fmt::format("Server for {} stopped successfully", language_id)};
}

async::Task<ServerActionResult> handle_restart_server(Translator& translator, std::string language_id) {
  std::optional<LspServerConfig> config;
  // Copied before the suspensions below, since the configuration is needed again only after the
  // old server has been removed.
  if (const auto* found = translator.config_for_language(language_id)) config = *found;
  std::string language = language_id;
  auto removed = co_await translator.remove_server(std::move(language));
  if (removed) {
    std::string owner = language_id;
    co_await shut_down_in_background(std::move(*removed), std::move(owner));
  }
  if (!config) co_return no_configuration(language_id);
  // The old server may still be shutting down in the background while the new one starts.
  auto failed = co_await start_one(translator, std::move(*config));
  if (failed) co_return ServerActionResult{false, fmt::format("Restart failed: failed to start server: {}", *failed)};
  co_return ServerActionResult{true, fmt::format("Server for {} restarted successfully", language_id)};
}

// An empty path, a missing one or one that is not a directory gives an empty list rather than an
// error.
ProjectFilesResult handle_project_files(const fs::path& directory, std::uint32_t offset, std::uint32_t limit) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!directory.empty() && fs::is_directory(directory, ec)) {
    auto it = fs::recursive_directory_iterator(directory, fs::directory_options::skip_permission_denied, ec);
    // An error while advancing ends the walk, and the files gathered up to then are still
    // returned.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // The iterator counts depth from 0, so an entry at depth 9 is on level 10. A file there is
      // still listed, but a folder there is not entered.
      if (it.depth() >= kMaxProjectDepth - 1) it.disable_recursion_pending();
      std::error_code status_ec;
      // Symlinks are tested first because is_regular_file follows them and would list a link to a
      // file. The separate error code keeps one unreadable entry from ending the loop, which stops
      // on `ec`.
      if (it->is_symlink(status_ec) || !it->is_regular_file(status_ec)) continue;
      files.push_back(utils::to_valid_utf8(it->path().string()));
    }
  }
  // The page is cut from the complete list, so a small limit does not shorten the walk.
  auto [page, pagination] = tools::paginate(std::move(files), offset, limit);
  return {std::move(page), pagination};
}

}  // namespace larkspindle::lsp
