// Work whose exceptions must not cross the public API: an exception escaping `work` comes back as
// an error carrying its text, the form a crashed blocking task takes ("Task failed: {label}: {what}").
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace larkspindle::db {

// Runs `work` (returning a Result) and turns an exception escaping it into `on_exception(what)`.
template <class Work, class OnException>
std::invoke_result_t<Work&> run_guarded(Work&& work, OnException&& on_exception) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(on_exception(std::string(e.what())));
  } catch (...) {
    return std::unexpected(on_exception(std::string("unknown exception")));
  }
}

// The same, the exception becoming Error::task_join(label, what). `label` must outlive the error.
template <class Work>
std::invoke_result_t<Work&> run_guarded(std::string_view label, Work&& work) {
  return run_guarded(std::forward<Work>(work),
                     [label](std::string what) { return Error::task_join(label, std::move(what)); });
}

}  // namespace larkspindle::db
