// Keeps an index current: watches a tree through inotify and, once the tree has been quiet for the
// debounce interval after a relevant change, re-runs the shared pipeline over it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "core/error.hpp"
#include "core/pipeline/codebase_pipeline.hpp"

namespace larkspindle::pipeline {

// One file-system change as the watcher sees it.
struct FileEvent {
  enum class Kind { access, create, modify, remove, other };
  Kind kind = Kind::other;
  std::vector<std::filesystem::path> paths;  // relative to the watched root
};

// Whether the event concerns an indexable source file outside ignored folders and is not an
// editor's temporary file.
bool event_is_relevant(const FileEvent& event);

struct CodeWatcher {
  using Callback = std::function<void(const PipelineResult&)>;

  std::filesystem::path root;
  std::chrono::milliseconds debounce{400};
  std::shared_ptr<const CodebasePipeline> pipeline;

  // Watches until `stop` is requested; calls `on_result` after each successful re-run. A failed
  // re-run is logged and watching goes on, unless it found the database damaged: the watch then
  // fails with that error. Fails too when watching cannot start, and, before a re-run, when the
  // database's path no longer names the file the pipeline has open.
  Result<void> run(const Callback& on_result, std::stop_token stop) const;
};

}  // namespace larkspindle::pipeline
