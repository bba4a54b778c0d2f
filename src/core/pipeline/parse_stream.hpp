// Parses a list of files on `concurrency` worker threads, handing the results out in the order the
// parses finish. The workers run ahead of the consumer by at most `lookahead` files started and
// not yet handed out, so parsing goes on while the consumer stores a batch, and a consumer that
// sleeps (memory pressure) holds back new reads once that many are waiting.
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
  // `lookahead` below `concurrency` is taken as `concurrency`.
  ParseStream(std::vector<processing::FileEntry> files, parser::TreeSitterParser parser, std::size_t concurrency,
              std::size_t lookahead = 0);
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
  std::size_t lookahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_file_ = 0;  // first file not yet started
  std::size_t in_flight_ = 0;  // started and not yet handed out
  std::deque<ParseItem> done_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// Parses in flight for a configured value: 0 is the processors this process may run on, at least 2.
std::size_t effective_parse_concurrency(std::uint64_t configured);

}  // namespace larkspindle::pipeline
