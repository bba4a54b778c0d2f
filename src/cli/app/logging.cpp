#include "cli/app/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <memory>
#include <string>

#include "cli/app/terminal.hpp"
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

// The terminal sink, writing each line past the spinner on screen instead of through it.
class PastSpinnerSink final : public spdlog::sinks::sink {
 public:
  explicit PastSpinnerSink(std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> terminal)
      : terminal_(std::move(terminal)) {}
  spdlog::sinks::stderr_color_sink_mt& terminal() { return *terminal_; }
  void log(const spdlog::details::log_msg& msg) override {
    write_past_spinner([&] { terminal_->log(msg); });
  }
  void flush() override { terminal_->flush(); }
  void set_pattern(const std::string& pattern) override { terminal_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    terminal_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> terminal_;
};

}  // namespace

void install_logging(const LoggingOptions& options) {
  // A log read anywhere but on a terminal (a file, a pipe into tee or less) shows colour codes as text.
  const bool colour = colours_enabled(stderr, options.no_color);
  const auto sink = log::process_sink();
  const auto inner_sinks = sink->sinks();  // a copy: the terminal sink is replaced by its wrapper
  for (const auto& inner : inner_sinks) {
    auto wrapped = std::dynamic_pointer_cast<PastSpinnerSink>(inner);
    if (auto terminal = std::dynamic_pointer_cast<spdlog::sinks::stderr_color_sink_mt>(inner)) {
      wrapped = std::make_shared<PastSpinnerSink>(terminal);
      sink->remove_sink(inner);
      sink->add_sink(wrapped);
    }
    if (wrapped) wrapped->terminal().set_color_mode(colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  }
  sink->set_formatter(line_formatter());
  // Sets every registered logger and the level that later ones start with.
  spdlog::set_level(options.verbose ? spdlog::level::debug : spdlog::level::warn);
}

}  // namespace larkspindle::cli
