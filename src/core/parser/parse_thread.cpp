#include "core/parser/parse_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace larkspindle::parser {

namespace {

struct ThreadJob {
  const std::function<void()>* work;
  std::string name;
  std::optional<std::string> exception;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // Names are cut to the 15 characters Linux keeps.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->exception = e.what();
  } catch (...) {
    job->exception = "unknown exception";
  }
  return nullptr;
}

}  // namespace

std::expected<void, ThreadFailure> run_on_large_stack(std::string_view name, std::size_t stack_bytes,
                                                      const std::function<void()>& work) {
  ThreadJob job{&work, std::string(name), std::nullopt};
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
