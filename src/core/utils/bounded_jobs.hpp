// A fixed list of jobs run with a bounded number in flight: the embedding of stored batches and the
// `embed` command both keep the inference sessions busy this way without oversubscribing them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace larkspindle::utils {

// Runs job(0) .. job(count - 1), starting them in index order with at most `limit` (at least 1)
// running at once, a new one as soon as one ends, every job to its end; returns the results in the
// order the jobs finished. A job must not throw. With one job in flight it runs on the caller's thread.
template <class Job>
std::vector<std::invoke_result_t<Job&, std::size_t>> run_bounded(std::size_t count, std::size_t limit, Job&& job) {
  using Outcome = std::invoke_result_t<Job&, std::size_t>;
  std::vector<Outcome> finished;
  finished.reserve(count);
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) finished.push_back(job(i));
    return finished;
  }
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
          Outcome outcome = job(i);
          std::lock_guard lock(mutex);
          finished.push_back(std::move(outcome));
        }
      });
    }
  }
  return finished;
}

}  // namespace larkspindle::utils
