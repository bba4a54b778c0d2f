// The server's one code watch: after an incremental indexing run over a folder, a thread keeps
// re-running it whenever the folder's sources change, and counts the re-runs.
//
// Locks: the slot's mutex, and inside it a watch's status mutex (the watch thread takes the
// status mutex alone). Neither is held during an indexing run.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/database/database.hpp"

namespace larkspindle::mcp::server {

// The figures of a watch's re-runs; all but `rescans` are those of the last successful one.
struct CodeWatchStatus {
  std::uint64_t rescans = 0;  // re-runs that succeeded
  std::uint64_t files_parsed = 0;
  std::uint64_t files_skipped = 0;  // unchanged
  std::uint64_t entity_count = 0;
  std::uint64_t relationship_count = 0;
  double seconds = 0.0;
};

// A status shared by the slot and the watch thread that fills it.
struct SharedWatchStatus {
  mutable std::mutex mutex;
  CodeWatchStatus value;
  std::optional<std::string> failure;  // why the watch ended by itself, when it failed
};

// The running watch held in the slot.
struct CodeWatchHandle {
  std::filesystem::path path;  // as the client gave it
  std::jthread task;
  std::shared_ptr<std::atomic<bool>> finished;  // set when the thread's watch has ended
  std::shared_ptr<SharedWatchStatus> status;
  std::uint64_t debounce_ms = 0;
  bool embed = false;
};

class CodeWatchSlot {
 public:
  CodeWatchSlot() = default;
  CodeWatchSlot(const CodeWatchSlot&) = delete;
  CodeWatchSlot& operator=(const CodeWatchSlot&) = delete;
  // Stops every watch and waits for it; a re-run under way finishes first.
  ~CodeWatchSlot();

  // One incremental run over `path` on `database` (with embeddings when `embed` is set and memory
  // allows), then the watch on its own thread. Fails with the run's message, or with
  // "Already watching {}" while a watch runs or another start is under way; only one start wins.
  std::expected<void, std::string> start(std::shared_ptr<const db::Database> database,
                                         const std::filesystem::path& path, std::uint64_t debounce_ms, bool embed);
  // {"watching": false}, with "error" when the last watch ended by failing, or "watching" true with
  // "path", "debounce_ms", "embed", "rescans" and "last_rescan" {"entity_count", "files_parsed",
  // "files_skipped", "relationship_count", "seconds"}.
  nlohmann::json status() const;
  // Empties the slot and asks its watch to stop, answering at once: {"stopped": true, "path"}, or
  // {"stopped": false, "message": "no watcher running"}. A re-run under way still finishes.
  nlohmann::json stop();

 private:
  struct Retired {
    std::jthread task;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Under the lock: joins the stopped watches whose threads have ended.
  void reap_retired();

  mutable std::mutex mutex_;
  std::optional<CodeWatchHandle> handle_;
  std::optional<std::filesystem::path> starting_;  // the folder of a start under way
  std::vector<Retired> retired_;                   // stopped, possibly finishing a re-run
};

}  // namespace larkspindle::mcp::server
