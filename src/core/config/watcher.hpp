// A holder for watching the configuration file. Nothing in the system starts one yet; what is
// fixed is what it holds and how it stops when dropped.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/config/app_config.hpp"
#include "core/config/loader.hpp"

namespace larkspindle::config {

// Something that watches the file system until it is released.
class FileChangeWatcher {
 public:
  virtual ~FileChangeWatcher() = default;
};

// The handle of the background task serving the watcher; abort() ends the task.
class WatchTask {
 public:
  explicit WatchTask(std::function<void()> abort) : abort_(std::move(abort)) {}
  void abort() {
    if (abort_) std::exchange(abort_, nullptr)();
  }

 private:
  std::function<void()> abort_;
};

// A value and the mutex that guards it.
template <class T>
struct Guarded {
  template <class... Args>
  explicit Guarded(Args&&... args) : value(std::forward<Args>(args)...) {}
  std::mutex mutex;
  T value;
};

// Never started: nothing outside the tests fills its task or file watcher slot.
class ConfigWatcher {
 public:
  explicit ConfigWatcher(std::shared_ptr<Guarded<ConfigLoader>> loader);
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;
  // Stops: clears the running flag, aborts and drops the task, then drops the file watcher.
  ~ConfigWatcher();

  const std::shared_ptr<std::atomic<bool>>& running() const { return running_; }
  void set_task(WatchTask task);
  void set_file_watcher(std::unique_ptr<FileChangeWatcher> watcher);

 private:
  std::shared_ptr<Guarded<ConfigLoader>> loader_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex watcher_mutex_;
  std::unique_ptr<FileChangeWatcher> watcher_;  // guarded by watcher_mutex_
  std::mutex task_mutex_;
  std::optional<WatchTask> task_;  // guarded by task_mutex_
};

}  // namespace larkspindle::config
