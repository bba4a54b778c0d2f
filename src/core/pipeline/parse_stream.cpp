#include "core/pipeline/parse_stream.hpp"

#include <sched.h>

#include "core/log.hpp"
#include "core/parser/parse_thread.hpp"

namespace larkspindle::pipeline {

std::size_t effective_parse_concurrency(std::uint64_t configured) {
  if (configured != 0) return configured;
  // The cores the process may use (taskset, cpusets), not every core of the machine.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return usable < 3 ? 2 : static_cast<std::size_t>(usable);
}

ParseStream::ParseStream(std::vector<processing::FileEntry> files, parser::TreeSitterParser parser,
                         std::size_t concurrency, std::size_t lookahead)
    : files_(std::move(files)), parser_(std::move(parser)) {
  const std::size_t threads = std::min(std::max<std::size_t>(concurrency, 1), files_.size());
  lookahead_ = std::max({lookahead, concurrency, std::size_t{1}});
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    workers_.emplace_back([this] {
      // The whole loop on one large stack, so that each parse runs on it directly instead of
      // starting a thread of its own; without one, each parse starts its own as usual.
      const auto ran = parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, [this] { work(); });
      if (!ran) {
        log::get("larkspindle_core::pipeline")->debug("parse worker without a large stack: {}", ran.error().detail);
        work();
      }
    });
}

ParseStream::~ParseStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  workers_.clear();  // joins
}

std::optional<ParseItem> ParseStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !done_.empty() || (in_flight_ == 0 && next_file_ == files_.size()); });
  if (done_.empty()) return std::nullopt;
  ParseItem item = std::move(done_.front());
  done_.pop_front();
  --in_flight_;
  changed_.notify_all();  // room for one more start
  return item;
}

void ParseStream::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (in_flight_ < lookahead_ && next_file_ < files_.size()); });
    if (stopping_) return;
    const std::size_t index = next_file_++;
    ++in_flight_;
    lock.unlock();
    processing::FileEntry entry = std::move(files_[index]);
    auto parsed = parser_.parse_file(entry.path);
    lock.lock();
    done_.push_back(ParseItem{std::move(entry), std::move(parsed)});
    changed_.notify_all();
  }
}

}  // namespace larkspindle::pipeline
