#include "core/parser/parse_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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

void name_this_thread(const std::string& name) {
  // Names are cut to the 15 characters Linux keeps.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  current_stack_bytes = job->stack_bytes;
  name_this_thread(job->name);
  job->exception = run_catching(*job->work);
  return nullptr;
}

std::atomic<std::size_t> left_running{0};

// One thread that runs the works of run_until for the thread owning it, one at a time: a thread
// started for each parse made a one-line file's parse cost 107-151 us in bench/parser_front_bench,
// against 68-83 us handed to a thread kept for it. The state is shared with the thread, which
// outlives its owner when a work is left running.
class Runner {
 public:
  explicit Runner(std::string name) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = std::move(name)] {
      name_this_thread(name);
      serve(*state);
    });
  }
  ~Runner() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->quit = true;
    }
    state_->changed.notify_all();
    thread_.join();
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs `work` and waits for it until `deadline`; nullopt when it is left running, which ends
  // this runner (its thread ends with the work).
  std::optional<std::optional<std::string>> run(std::function<void()> work,
                                                std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->work = std::move(work);
    state_->done = false;
    state_->changed.notify_all();
    if (!state_->changed.wait_until(lock, deadline, [&] { return state_->done; })) {
      state_->left = true;
      ++left_running;
      lock.unlock();
      thread_.detach();
      return std::nullopt;
    }
    return std::move(state_->exception);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> work;
    bool done = false;
    bool quit = false;
    bool left = false;  // the owner stopped waiting
    std::optional<std::string> exception;
  };

  static void serve(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.changed.wait(lock, [&] { return state.quit || state.work; });
      if (state.quit) return;
      std::function<void()> work = std::move(state.work);
      state.work = nullptr;
      lock.unlock();
      auto exception = run_catching(work);
      work = nullptr;  // what it owns goes before the owner hears it is done
      lock.lock();
      state.exception = std::move(exception);
      state.done = true;
      if (state.left) {
        --left_running;
        return;
      }
      state.changed.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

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

std::expected<Waited, ThreadFailure> run_until(std::string_view name, std::chrono::steady_clock::time_point deadline,
                                               std::function<void()> work) {
  thread_local std::unique_ptr<Runner> runner;
  if (!runner) {
    try {
      runner = std::make_unique<Runner>(std::string(name));
    } catch (const std::system_error& e) {
      return std::unexpected(ThreadFailure{ThreadFailure::Kind::SpawnFailed, e.what()});
    }
  }
  auto exception = runner->run(std::move(work), deadline);
  if (!exception) {
    runner.reset();
    return Waited::left_running;
  }
  if (*exception) return std::unexpected(ThreadFailure{ThreadFailure::Kind::Threw, std::move(**exception)});
  return Waited::finished;
}

std::size_t works_left_running() { return left_running.load(); }

}  // namespace larkspindle::parser
