#include "core/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace larkspindle::log {

std::shared_ptr<spdlog::sinks::dist_sink_mt> process_sink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    return dist;
  }();
  return sink;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, process_sink());
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace larkspindle::log
