// The command line's log output: one line per event on standard error,
//   2026-12-15T20:03:51.123456Z  WARN larkspindle_core::database: message
// (UTC to the microsecond, the level in capitals right-aligned in five columns, the target, the
// message). Warnings and above, debug and above when verbose; coloured only when standard error is
// a terminal and NO_COLOR is unset or empty.
#pragma once

#include <optional>
#include <string_view>

namespace larkspindle::cli {

struct LoggingOptions {
  bool verbose = false;                      // --verbose
  std::optional<std::string_view> no_color;  // the NO_COLOR value, when set
};

// Sets level, pattern and colour on the process-wide sink and every logger.
void install_logging(const LoggingOptions& options);

}  // namespace larkspindle::cli
