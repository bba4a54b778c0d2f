/*
 * Pairs each configured server with the roots where it applies and starts the pairs as detached
 * tasks that report into one shared Batch. The loop in spawn_servers tops up the running starts,
 * sleeps until an outcome arrives, then folds the new ones into the result by index. The tasks run
 * on the caller's executor, which must be single-threaded because Batch has no lock. An exception
 * or error from one start becomes a failure record, so the other starts go on.
 */
#include "lsp/bridge/spawn.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "lsp/bridge/compile_database.hpp"

namespace larkspindle::lsp {
namespace {

namespace asio = boost::asio;

const log::Logger logger{"larkspindle_lsp::bridge::spawn"};

struct WorkItem {
  LspServerConfig config;
  std::filesystem::path root;
};

struct Started {
  std::string language_id;
  LspServer server;
};
using Outcome = std::variant<Started, ServerSpawnFailure>;

// The start-ups in flight report here; the caller folds their outcomes as they arrive.
struct Batch {
  std::vector<Outcome> finished;  // in finishing order
  async::WaitQueue arrived;
};

async::Task<Outcome> start_one(WorkItem item) {
  const std::string root_text = item.root.string();
  auto failure = [&](const std::string& message) {
    logger()->warn("Failed to spawn {} for {}: {}", item.config.language_id, root_text, message);
    return ServerSpawnFailure{item.config.language_id, item.config.command,
                              "Failed to spawn for " + root_text + ": " + message};
  };
  // Still empty after the try block means that something threw, and `thrown` holds the text; an
  // error that spawn returned sits inside the optional instead.
  std::optional<LspResult<LspServer>> spawned;
  std::string thrown;
  try {
    auto config = with_fallback_flags(item.config, item.root);  // g++ 12: no temporary in a co_await
    spawned.emplace(co_await LspServer::spawn(std::move(config), item.root));
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!spawned) co_return failure(thrown);
  if (!*spawned) co_return failure(spawned->error().message());
  logger()->info("Spawned LSP server '{}'", item.config.language_id);
  co_return Started{item.config.language_id, std::move(**spawned)};
}

// Each task shares ownership of the batch, so it can still report if the caller's frame is gone.
// The outcome is appended before the notification because the woken caller goes by the size of
// `finished`.
async::Task<void> run_into(std::shared_ptr<Batch> batch, WorkItem item) {
  auto outcome = co_await start_one(std::move(item));
  batch->finished.push_back(std::move(outcome));
  batch->arrived.notify_all();
}

}  // namespace

bool applies_under(const LspServerConfig& server, const std::filesystem::path& root, std::uint64_t depth) {
  return !server.heuristics || server.heuristics->find_any_marker_recursive(root, depth);
}

async::Task<SpawnResult> spawn_servers(std::vector<LspServerConfig> servers, std::vector<std::filesystem::path> roots,
                                       std::uint64_t depth) {
  std::vector<WorkItem> items;
  for (const auto& server : servers) {
    const auto before = items.size();
    for (const auto& root : roots) {
      if (applies_under(server, root, depth)) items.push_back({server, root});
    }
    if (items.size() == before) {
      logger()->info("Skipping LSP server '{}' ({}): no project markers found", server.language_id, server.command);
    }
  }

  SpawnResult result;
  // 2 items give 2 and 9 give 4; the lower bound of 1 keeps the clamp range valid for no items,
  // when the loop below does not run.
  const std::size_t limit = std::clamp<std::size_t>(items.size(), 1, kMaxConcurrentStarts);
  auto batch = std::make_shared<Batch>();
  const auto executor = co_await asio::this_coro::executor;
  std::size_t next = 0, folded = 0;  // started so far; outcomes taken so far
  while (folded < items.size()) {
    // `next - folded` counts the starts not yet folded. With 6 items and a limit of 4, items 0 to
    // 3 start first; once two outcomes are folded, 4 - 2 leaves room for items 4 and 5.
    while (next < items.size() && next - folded < limit) {
      asio::co_spawn(executor, run_into(batch, std::move(items[next++])), asio::detached);
    }
    while (batch->finished.size() == folded) co_await batch->arrived.wait();
    // Nothing in this loop suspends, so no task can append meanwhile and move the element that
    // `outcome` refers to.
    for (; folded < batch->finished.size(); ++folded) {
      auto& outcome = batch->finished[folded];
      if (auto* started = std::get_if<Started>(&outcome)) {
        LspServer server = std::move(started->server);
        // A later server of a language that already started is ended here, as it goes out of scope.
        if (!result.started.contains(started->language_id)) {
          result.started.emplace(started->language_id, std::move(server));
        }
      } else {
        result.failures.push_back(std::move(std::get<ServerSpawnFailure>(outcome)));
      }
    }
  }

  // The match is by language id, so a server skipped for lack of markers gets no record when
  // another server of its language started or failed.
  for (const auto& server : servers) {
    const bool recorded = result.started.contains(server.language_id) ||
                          std::any_of(result.failures.begin(), result.failures.end(),
                                      [&](const auto& f) { return f.language_id == server.language_id; });
    if (!recorded) {
      result.failures.push_back({server.language_id, server.command, "Failed to spawn for any workspace root"});
    }
  }
  co_return result;
}

}  // namespace larkspindle::lsp
