// Blocking database work that must not let an exception escape: a throw inside it becomes the
// failed-task error of the caller's label ("Task failed: {label}: {what}").
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace larkspindle::db {

// Runs `work() -> Result<T>` and returns its result, or Error::task_join(label, ...) when it throws.
template <class F>
auto run_guarded(std::string_view label, F&& work) -> decltype(std::forward<F>(work)()) {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    return std::unexpected(Error::task_join(label, e.what()));
  } catch (...) {
    return std::unexpected(Error::task_join(label, "unknown exception"));
  }
}

}  // namespace larkspindle::db
