// What one indexing run did, in counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace larkspindle::pipeline {

struct PipelineResult {
  static constexpr std::size_t kMaxErrors = 100;

  std::vector<std::string> errors;  // "{path}: {message}" of the first kMaxErrors failed files
  std::unordered_map<std::string, std::uint64_t> entities_by_type;
  std::unordered_map<std::string, std::uint64_t> entities_by_language;  // a file without entities adds 0
  std::uint64_t files_discovered = 0;
  std::uint64_t files_parsed = 0;
  std::uint64_t files_failed = 0;
  std::uint64_t files_unsupported = 0;  // no parser for their language: skipped, not failed
  std::uint64_t files_skipped = 0;      // unchanged files of an incremental run
  std::uint64_t files_removed = 0;      // files gone since the last run, their rows deleted
  bool incremental = false;             // only new and changed files were parsed; the counts are this run's
  std::uint64_t entities_extracted = 0;
  std::uint64_t relationships_extracted = 0;   // stored per-file edges plus cross_file_relationships
  std::uint64_t cross_file_relationships = 0;  // stored by the cross-file phase
  std::uint64_t vectors_stored = 0;
  std::uint64_t cache_hits = 0;
  // Set when the embedding model could not be had: why, and how many entities got no vector.
  std::optional<std::string> embedding_model_unavailable;
  std::uint64_t vectors_missing = 0;
  double elapsed_seconds = 0;
};

}  // namespace larkspindle::pipeline
