#include "core/parser/parse_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace larkspindle::parser {

namespace {

// The stack size this module gave the calling thread; 0 on threads it did not start.
thread_local std::size_t current_stack_bytes = 0;

struct ThreadJob {
  const std::function<void()>* work;
  std::string name;
  std::size_t stack_bytes;
  std::optional<std::string> exception;
};

std::optional<std::string> run_catching(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
  return std::nullopt;
}

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  current_stack_bytes = job->stack_bytes;
  // Names are cut to the 15 characters Linux keeps.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  job->exception = run_catching(*job->work);
  return nullptr;
}

}  // namespace

std::expected<void, ThreadFailure> run_on_large_stack(std::string_view name, std::size_t stack_bytes,
                                                      const std::function<void()>& work) {
  // Already on a stack this large (a long-lived worker): starting a thread per call costs more
  // than many small parses.
  if (current_stack_bytes >= stack_bytes) {
    if (auto exception = run_catching(work))
      return std::unexpected(ThreadFailure{ThreadFailure::Kind::Threw, std::move(*exception)});
    return {};
  }
  ThreadJob job{&work, std::string(name), stack_bytes, std::nullopt};
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::SpawnFailed, std::strerror(rc)});
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ThreadFailure{ThreadFailure::Kind::SpawnFailed, std::strerror(rc)});
  pthread_join(thread, nullptr);
  if (job.exception) return std::unexpected(ThreadFailure{ThreadFailure::Kind::Threw, *job.exception});
  return {};
}

}  // namespace larkspindle::parser
