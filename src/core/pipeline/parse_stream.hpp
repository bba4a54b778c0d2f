// Works through a list of files on `concurrency` worker threads, handing the results out in the
// order they finish. The work is a parse and whatever the consumer wants done with it off its own
// thread. The workers run ahead of the consumer by at most `lookahead` files started and not yet
// handed out, so parsing goes on while the consumer stores a batch, and a consumer that sleeps
// (memory pressure) holds back new reads once that many are waiting. Work that throws fails its
// own file only: the exception becomes that file's item, so every file is handed out once.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/parser/parse_thread.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

template <class Item>
class ParseStream {
 public:
  using Work = std::function<Item(processing::FileEntry)>;
  // The item of a file whose work threw, from the file and "Blocking task failed: {what}".
  using Failed = std::function<Item(processing::FileEntry, Error)>;

  // `lookahead` below `concurrency` is taken as `concurrency`. `work` runs on the workers, many
  // at once.
  ParseStream(std::vector<processing::FileEntry> files, Work work, Failed failed, std::size_t concurrency,
              std::size_t lookahead = 0)
      : files_(std::move(files)), work_(std::move(work)), failed_(std::move(failed)) {
    const std::size_t threads = std::min(std::max<std::size_t>(concurrency, 1), files_.size());
    lookahead_ = std::max({lookahead, concurrency, std::size_t{1}});
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
      workers_.emplace_back([this] {
        // The whole loop on one large stack, so that each parse runs on it directly instead of
        // starting a thread of its own; without one, each parse starts its own as usual.
        const auto ran = parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, [this] { run_worker(); });
        if (!ran && ran.error().kind == parser::ThreadFailure::Kind::SpawnFailed) {
          log::get("larkspindle_core::pipeline")->debug("parse worker without a large stack: {}", ran.error().detail);
          run_worker();
        }
      });
  }

  // Waits for the work in flight to finish; its results are dropped.
  ~ParseStream() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
  }
  ParseStream(const ParseStream&) = delete;
  ParseStream& operator=(const ParseStream&) = delete;

  // Whether next() would return at once: an item is waiting, or every file has been handed out.
  bool has_ready() {
    std::lock_guard lock(mutex_);
    return ready();
  }

  // The next finished item, or nothing when every file has been handed out.
  std::optional<Item> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready(); });
    if (done_.empty()) return std::nullopt;
    Item item = std::move(done_.front());
    done_.pop_front();
    --in_flight_;
    changed_.notify_all();  // room for one more start
    return item;
  }

 private:
  // Under the lock.
  bool ready() const { return !done_.empty() || (in_flight_ == 0 && next_file_ == files_.size()); }

  void run_worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || (in_flight_ < lookahead_ && next_file_ < files_.size()); });
      if (stopping_) return;
      const std::size_t index = next_file_++;
      ++in_flight_;
      lock.unlock();
      std::optional<Item> item = run_one(index);
      lock.lock();
      if (item)
        done_.push_back(std::move(*item));
      else
        --in_flight_;  // nothing to hand out for it
      changed_.notify_all();
    }
  }

  // The file's item: the work's, or its failure when the work throws. None only when not even the
  // failure can be made (memory exhausted), so the file is still accounted for.
  std::optional<Item> run_one(std::size_t index) {
    try {
      processing::FileEntry entry = files_[index];  // for the failure: the work takes the original
      try {
        return work_(std::move(files_[index]));
      } catch (const std::exception& e) {
        return failed_(std::move(entry), Error::generic(fmt::format("Blocking task failed: {}", e.what())));
      } catch (...) {
        return failed_(std::move(entry), Error::generic("Blocking task failed: unknown exception"));
      }
    } catch (...) {
      log::get("larkspindle_core::pipeline")->error("A parse failed and its failure could not be recorded");
      return std::nullopt;
    }
  }

  std::vector<processing::FileEntry> files_;
  Work work_;
  Failed failed_;
  std::size_t lookahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_file_ = 0;  // first file not yet started
  std::size_t in_flight_ = 0;  // started and not yet handed out
  std::deque<Item> done_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// Parses in flight for a configured value: 0 is the processors this process may run on, at least 2.
std::size_t effective_parse_concurrency(std::uint64_t configured);

}  // namespace larkspindle::pipeline
