#include "cli/app/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/log.hpp"

namespace larkspindle::cli {

namespace {

// The level as "TRACE", "DEBUG", " INFO", " WARN" or "ERROR" (critical shows as ERROR too).
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", ""};
    const auto name = kNames[static_cast<std::size_t>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return formatter;
}

// A log kept in a file (the background embed run's) is read with tools that show colour codes as text.
bool stderr_is_file() {
  struct stat target {};
  return ::fstat(STDERR_FILENO, &target) == 0 && S_ISREG(target.st_mode);
}

}  // namespace

void install_logging(const LoggingOptions& options) {
  const bool colour = (!options.no_color || options.no_color->empty()) && !stderr_is_file();
  const auto sink = log::process_sink();
  for (const auto& inner : sink->sinks()) {
    if (auto terminal = std::dynamic_pointer_cast<spdlog::sinks::stderr_color_sink_mt>(inner)) {
      terminal->set_color_mode(colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    }
  }
  sink->set_formatter(line_formatter());
  // Sets every registered logger and the level that later ones start with.
  spdlog::set_level(options.verbose ? spdlog::level::debug : spdlog::level::warn);
}

}  // namespace larkspindle::cli
