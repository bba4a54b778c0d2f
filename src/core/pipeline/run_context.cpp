#include "core/pipeline/run_context.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/log.hpp"

namespace larkspindle::pipeline {

const larkspindle::log::Logger pipeline_logger{"larkspindle_core::pipeline"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void exit_if_asked(std::string_view point) {
  static const char* const wanted = std::getenv("LARKSPINDLE_TEST_EXIT_AT");
  if (wanted != nullptr && point == wanted) ::_exit(86);
}

}  // namespace larkspindle::pipeline
