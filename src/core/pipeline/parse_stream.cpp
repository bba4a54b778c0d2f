#include "core/pipeline/parse_stream.hpp"

#include <unistd.h>

namespace larkspindle::pipeline {

std::size_t effective_parse_concurrency(std::uint64_t configured) {
  if (configured != 0) return configured;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online < 3 ? 2 : static_cast<std::size_t>(online);
}

ParseStream::ParseStream(std::vector<processing::FileEntry> files, parser::TreeSitterParser parser,
                         std::size_t concurrency)
    : files_(std::move(files)), parser_(std::move(parser)), concurrency_(concurrency == 0 ? 1 : concurrency) {
  const std::size_t threads = std::min(concurrency_, files_.size());
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ParseStream::~ParseStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_to_start_.clear();
  }
  changed_.notify_all();
  workers_.clear();  // joins
}

std::optional<ParseItem> ParseStream::next() {
  std::unique_lock lock(mutex_);
  while (in_flight_ < concurrency_ && next_file_ < files_.size()) {
    ready_to_start_.push_back(next_file_++);
    ++in_flight_;
  }
  changed_.notify_all();
  changed_.wait(lock, [&] { return !done_.empty() || in_flight_ == 0; });
  if (done_.empty()) return std::nullopt;
  ParseItem item = std::move(done_.front());
  done_.pop_front();
  --in_flight_;
  return item;
}

void ParseStream::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !ready_to_start_.empty(); });
    if (stopping_) return;
    const std::size_t index = ready_to_start_.front();
    ready_to_start_.pop_front();
    lock.unlock();
    processing::FileEntry entry = std::move(files_[index]);
    auto parsed = parser_.parse_file(entry.path);
    lock.lock();
    done_.push_back(ParseItem{std::move(entry), std::move(parsed)});
    changed_.notify_all();
  }
}

}  // namespace larkspindle::pipeline
