// The settings of an indexing run, and the file filter a run derives from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/processing/file_filter.hpp"

namespace larkspindle::pipeline {

// The settings of the database a pipeline opens itself. Only `path` varies in practice.
// Stands in for the database layer's own settings type; the two must keep the same fields.
struct DatabaseConfig {
  std::string path = "larkspindle.db";  // relative to the working folder
  std::string synchronous = "NORMAL";
  std::uint64_t query_timeout_secs = 30;            // statistics queries; 0: no limit
  std::int32_t cache_size = adaptive_cache_size();  // PRAGMA cache_size form: negative means KiB
  bool enable_vector_store = true;

  // The per-connection page cache for this machine's RAM: 5, 10, 20 or 50 MiB for up to 4, 8, 16
  // or more GiB.
  static std::int32_t adaptive_cache_size();
};

// Which entities get vectors.
enum class EmbeddingSelection : std::uint8_t { all, standard, significant };

// LARKSPINDLE_EMBEDDING_SELECTION ("all", "standard" or "significant", blanks and ASCII case
// ignored), else `fallback`.
EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback);

// Handed whole to the parser.
struct ParserSettings {
  std::uint64_t parser_cache_capacity = 50;  // grammar handles kept
  std::uint64_t mmap_threshold = 10485760;   // bytes; larger files are memory-mapped
  bool enable_cleaning = true;
  bool enable_validation = true;
  bool drop_invalid_entities = true;  // with validation: remove failing entities, not just warn
  bool keep_decorators = false;
};

// The embedding provider's settings; without them a pipeline makes no embedding service.
struct EmbeddingConfig {
  std::uint64_t batch_size = 0;  // texts per inference batch
  bool show_progress = false;    // draw a progress bar while model files download
};

struct PipelineConfig {
  DatabaseConfig database_config;
  std::vector<std::string> include_extensions;  // with or without dots, any case; replaces the defaults
  std::vector<std::string> exclude_patterns;    // appended after the filter's defaults
  ParserSettings parser_settings;
  std::optional<EmbeddingConfig> embedding_config;
  std::uint64_t batch_size = 50;                                              // parsed files per stored batch
  std::uint64_t embedding_batch_size = 16;                                    // texts per embedding call
  std::uint64_t max_file_size = processing::FileFilter::kDefaultMaxFileSize;  // 0: the filter's own
  std::uint64_t parse_concurrency = 0;                                        // parses in flight; 0: automatic
  std::uint64_t memory_threshold_mb = 0;                                      // 0: the adaptive memory guard
  bool cross_file_enabled = true;
  bool incremental = false;
  bool bulk_load = false;
  bool unload_model_after_scan = false;
  bool skip_embeddings = false;
  // Read from the environment each time a configuration is made.
  EmbeddingSelection embedding_selection = embedding_selection_from_env_or(EmbeddingSelection::standard);
  std::uint8_t cross_file_mode = 3;  // 0 off, 1 type uses, 2 calls and type uses, 3 automatic
};

// The file filter of one run: the defaults, with the configuration's size limit, extensions (leading
// dots removed, lower-cased) and extra exclude patterns; the patterns are compiled once here.
processing::FileFilter build_file_filter(const PipelineConfig& config);

}  // namespace larkspindle::pipeline
