#include "core/config/watcher.hpp"

namespace larkspindle::config {

ConfigWatcher::ConfigWatcher(std::shared_ptr<Guarded<ConfigLoader>> loader) : loader_(std::move(loader)) {}

ConfigWatcher::~ConfigWatcher() {
  running_->store(false);
  // One slot at a time, task first, so the task never outlives the watch it serves.
  {
    const std::lock_guard lock(task_mutex_);
    if (task_) {
      std::optional<WatchTask> task = std::exchange(task_, std::nullopt);
      task->abort();
    }
  }
  {
    const std::lock_guard lock(watcher_mutex_);
    std::unique_ptr<FileChangeWatcher> watcher = std::move(watcher_);
  }
}

void ConfigWatcher::set_task(WatchTask task) {
  const std::lock_guard lock(task_mutex_);
  task_.emplace(std::move(task));
}

void ConfigWatcher::set_file_watcher(std::unique_ptr<FileChangeWatcher> watcher) {
  const std::lock_guard lock(watcher_mutex_);
  watcher_ = std::move(watcher);
}

}  // namespace larkspindle::config
