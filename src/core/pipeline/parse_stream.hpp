// Parses a list of files on worker threads, at most `concurrency` at a time, handing the results
// out in the order the parses finish. A parse starts only while the consumer waits in next(), so
// no new file is read while the consumer stores a batch or sleeps.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

struct ParseItem {
  processing::FileEntry entry;
  Result<parser::ParsedFile> parsed;
};

class ParseStream {
 public:
  ParseStream(std::vector<processing::FileEntry> files, parser::TreeSitterParser parser, std::size_t concurrency);
  // Waits for parses in flight to finish; their results are dropped.
  ~ParseStream();
  ParseStream(const ParseStream&) = delete;
  ParseStream& operator=(const ParseStream&) = delete;

  // The next finished parse, or nothing when every file has been handed out.
  std::optional<ParseItem> next();

 private:
  void work();

  std::vector<processing::FileEntry> files_;
  parser::TreeSitterParser parser_;
  std::size_t concurrency_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_file_ = 0;  // first file not yet started
  std::size_t in_flight_ = 0;  // started and not yet handed out
  std::deque<std::size_t> ready_to_start_;
  std::deque<ParseItem> done_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// Parses in flight for a configured value: 0 is the processors online, at least 2.
std::size_t effective_parse_concurrency(std::uint64_t configured);

}  // namespace larkspindle::pipeline
