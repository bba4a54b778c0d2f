// Logging: one spdlog logger per target (a module path such as "larkspindle_core::database::pool"),
// all writing through one process-wide sink that starts out as standard error. The command line
// sets level and pattern at start-up; tests add a capturing sink.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace larkspindle::log {

// The logger of a target, created on first use with the process-wide level and pattern.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The process-wide sink every logger writes to; add or remove sinks on it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> process_sink();

}  // namespace larkspindle::log
