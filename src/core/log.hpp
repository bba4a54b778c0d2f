// Logging: one spdlog logger per target (a module path such as "larkspindle_core::database::pool"),
// all writing through one process-wide sink that starts out as standard error. The command line
// sets level and pattern at start-up; tests add a capturing sink.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace larkspindle::log {

// The logger of a target, created on first use with the process-wide level and pattern.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The logger of one target, looked up at its first use and kept, so a log line costs no registry
// lookup. A file declares `const log::Logger logger{"larkspindle_core::database::pool"};` and writes
// `logger()->info(...)`. The constructor is constexpr, so the object is ready before any static
// initialiser runs and is destroyed after every dynamically initialised static.
class Logger {
 public:
  constexpr explicit Logger(std::string_view target) noexcept : target_(target) {}

  const std::shared_ptr<spdlog::logger>& operator()() const {
    std::call_once(once_, [this] { logger_ = get(target_); });
    return logger_;
  }

 private:
  std::string_view target_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<spdlog::logger> logger_;
};

// The process-wide sink every logger writes to; add or remove sinks on it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> process_sink();

}  // namespace larkspindle::log
