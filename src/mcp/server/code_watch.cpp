/*
 * Keeps one current directory watch, run on its own thread, and reports on it as JSON. A start
 * analyses the directory on the calling thread, then hands the same pipeline to the watcher
 * thread, which publishes its counts through a status object shared with the slot. Stopping does
 * not wait: the thread moves to a retired list, to be joined by a later start or stop once it has
 * ended, or by the destructor. The slot's mutex is taken before the status mutex, and the watcher
 * thread takes only the latter.
 */
#include "mcp/server/code_watch.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/database/damage.hpp"
#include "core/log.hpp"
#include "core/pipeline/code_watcher.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::mcp::server {

using nlohmann::json;

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::server::state"};

constexpr std::uint64_t kEmbeddingBatch = 16;

pipeline::PipelineConfig watch_config(const db::Database& database, bool embed) {
  pipeline::PipelineConfig config;
  config.database_config.path = database.path();
  config.incremental = true;
  config.skip_embeddings = !embed;
  if (embed) config.embedding_config = pipeline::EmbeddingConfig{.batch_size = kEmbeddingBatch, .show_progress = true};
  return config;
}

std::string path_text(const std::filesystem::path& path) { return utils::to_valid_utf8(path.string()); }

bool has_ended(const std::shared_ptr<std::atomic<bool>>& finished) { return finished->load(); }

}  // namespace

// The threads are moved out under the lock and joined after it is released. All are asked to stop
// before the first join, so they wind down together instead of one after another.
CodeWatchSlot::~CodeWatchSlot() {
  std::vector<std::jthread> tasks;
  {
    const std::lock_guard lock(mutex_);
    if (handle_) tasks.push_back(std::move(handle_->task));
    for (auto& retired : retired_) tasks.push_back(std::move(retired.task));
    handle_.reset();
    retired_.clear();
  }
  for (auto& task : tasks) task.request_stop();
  // Leaving the scope joins them.
}

// The caller holds mutex_. Erasing an entry joins its thread, which is brief because the flag is
// the last thing the task sets.
void CodeWatchSlot::reap_retired() {
  std::erase_if(retired_, [](const Retired& retired) { return has_ended(retired.finished); });
}

std::expected<void, std::string> CodeWatchSlot::start(std::shared_ptr<const db::Database> database,
                                                      const std::filesystem::path& path, std::uint64_t debounce_ms,
                                                      bool embed) {
  {
    const std::lock_guard lock(mutex_);
    // A watch that ended by itself does not block a new start.
    if (handle_ && !has_ended(handle_->finished))
      return std::unexpected("Already watching " + path_text(handle_->path));
    // Overlapping starts: the first one holds the place until it stores its watch or fails.
    if (starting_) return std::unexpected("Already watching " + path_text(*starting_));
    starting_ = path;
  }
  // Each failure after the place is taken must return through here; a `starting_` left set would
  // refuse every later start.
  const auto give_up = [&](std::string message) -> std::expected<void, std::string> {
    const std::lock_guard lock(mutex_);
    starting_.reset();
    return std::unexpected(std::move(message));
  };

  // Bound before the call because argument evaluation order is unspecified: the move could empty
  // `database` before watch_config() reads it.
  const auto& db = *database;
  auto pipeline = pipeline::CodebasePipeline::with_database(watch_config(db, embed), std::move(database));
  if (!pipeline) return give_up(pipeline.error().message());
  auto shared = std::make_shared<const pipeline::CodebasePipeline>(std::move(*pipeline));
  // Runs without the lock, so status() can answer during a long analysis. The result is only
  // checked for failure, so `rescans` does not count this first pass.
  if (auto initial = shared->analyze_directory(path); !initial) return give_up(initial.error().message());

  // Shared with the task, which may still write to both after stop() has dropped the handle.
  auto status = std::make_shared<SharedWatchStatus>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The watcher's poll takes an int of milliseconds; longer intervals are cut to that.
  const auto debounce = std::chrono::milliseconds(std::min<std::uint64_t>(debounce_ms, INT_MAX));
  pipeline::CodeWatcher watcher{path, debounce, std::move(shared)};
  std::jthread task;
  // The jthread constructor throws std::system_error when no thread can be started.
  try {
    task = std::jthread([watcher = std::move(watcher), status, finished](std::stop_token stop) {
      const auto outcome = watcher.run(
          [&](const pipeline::PipelineResult& result) {
            const std::lock_guard lock(status->mutex);
            // The new value is built in full before it is assigned, so the old count can be read
            // here: after two rescans the third stores 3, while the other fields describe the
            // latest rescan alone.
            status->value = CodeWatchStatus{.rescans = status->value.rescans + 1,
                                            .files_parsed = result.files_parsed,
                                            .files_skipped = result.files_skipped,
                                            .entity_count = result.entities_extracted,
                                            .relationship_count = result.relationships_extracted,
                                            .seconds = result.elapsed_seconds};
          },
          stop);
      if (!outcome) {
        logger()->error("code watcher stopped with error: {}", outcome.error().message());
        const std::lock_guard lock(status->mutex);
        status->failure = db::with_damage_advice(outcome.error().message());
      }
      // Set after the failure is stored, so a status() that sees the end also finds its error.
      finished->store(true);
    });
  } catch (const std::system_error& e) {
    return give_up(e.what());
  }

  const std::lock_guard lock(mutex_);
  reap_retired();
  // Anything still here is a watch that ended by itself.
  if (handle_) retired_.push_back(Retired{std::move(handle_->task), handle_->finished});
  // Stored under the same lock that clears `starting_`, so no other start can slip in between. The
  // interval is kept as requested: 3000000000 is reported as such although the watcher got
  // INT_MAX.
  handle_ = CodeWatchHandle{.path = path,
                            .task = std::move(task),
                            .finished = std::move(finished),
                            .status = std::move(status),
                            .debounce_ms = debounce_ms,
                            .embed = embed};
  starting_.reset();
  return {};
}

json CodeWatchSlot::status() const {
  const std::lock_guard lock(mutex_);
  if (!handle_) return json{{"watching", false}};
  // The error of an ended watch stays readable until a new start replaces the handle or stop()
  // clears it.
  if (has_ended(handle_->finished)) {
    const std::lock_guard status_lock(handle_->status->mutex);
    if (const auto& failure = handle_->status->failure) return json{{"watching", false}, {"error", *failure}};
    return json{{"watching", false}};
  }
  // Copied so that the JSON is built without holding up the watcher's next update.
  CodeWatchStatus counts;
  {
    const std::lock_guard status_lock(handle_->status->mutex);
    counts = handle_->status->value;
  }
  return json{{"watching", true},
              {"path", path_text(handle_->path)},
              {"debounce_ms", handle_->debounce_ms},
              {"embed", handle_->embed},
              {"rescans", counts.rescans},
              {"last_rescan",
               {{"files_parsed", counts.files_parsed},
                {"files_skipped", counts.files_skipped},
                {"entity_count", counts.entity_count},
                {"relationship_count", counts.relationship_count},
                {"seconds", std::isfinite(counts.seconds) ? json(counts.seconds) : json(nullptr)}}}};
}

// Also answers "stopped": true for a watch that has already ended but still has its handle.
json CodeWatchSlot::stop() {
  const std::lock_guard lock(mutex_);
  reap_retired();
  if (!handle_) return json{{"stopped", false}, {"message", "no watcher running"}};
  CodeWatchHandle handle = std::move(*handle_);
  handle_.reset();
  handle.task.request_stop();
  // Only the thread and its flag are moved away, so the path is still there for the answer.
  retired_.push_back(Retired{std::move(handle.task), std::move(handle.finished)});
  return json{{"stopped", true}, {"path", path_text(handle.path)}};
}

}  // namespace larkspindle::mcp::server
