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
  // Registered without spdlog::initialize_logger: that would impose the global pattern on every
  // sink behind the process sink, undoing the patterns set on them.
  auto logger = std::make_shared<spdlog::logger>(name, process_sink());
  logger->set_level(spdlog::get_level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace larkspindle::log
