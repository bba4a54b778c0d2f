/*
 * Provides the logger and elapsed-time helper shared by the phases of a run, and the stop points
 * at which a test hook runs before the process may end.
 */
#include "core/pipeline/run_context.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "core/log.hpp"

namespace larkspindle::pipeline {

const larkspindle::log::Logger pipeline_logger{"larkspindle_core::pipeline"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

namespace {
std::function<void(std::string_view)>& test_point_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
}  // namespace

void set_test_point_hook(std::function<void(std::string_view)> hook) { test_point_hook() = std::move(hook); }

void exit_if_asked(std::string_view point) {
  if (const auto& hook = test_point_hook()) hook(point);
  // Read once, at the first stop point reached; later changes to the variable are not seen.
  static const char* const wanted = std::getenv("LARKSPINDLE_TEST_EXIT_AT");
  // _exit skips destructors and exit handlers, so nothing is flushed or rolled back by this
  // process.
  if (wanted != nullptr && point == wanted) ::_exit(86);
}

}  // namespace larkspindle::pipeline
