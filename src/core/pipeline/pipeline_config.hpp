// The settings of an indexing run, and the file filter a run derives from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database/database.hpp"
#include "core/parser/relations/cross_file.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/processing/file_filter.hpp"

namespace larkspindle::pipeline {

// Which entities get vectors.
enum class EmbeddingSelection : std::uint8_t { all, standard, significant };

// LARKSPINDLE_EMBEDDING_SELECTION ("all", "standard" or "significant", blanks and ASCII case
// ignored), else `fallback`.
EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback);

// The embedding provider's settings; without them a pipeline makes no embedding service.
struct EmbeddingConfig {
  std::uint64_t batch_size = 0;  // texts per inference batch
  bool show_progress = false;    // draw a progress bar while model files download
};

struct PipelineConfig {
  db::DatabaseConfig database_config;
  std::vector<std::string> include_extensions;  // with or without dots, any case; replaces the defaults
  std::vector<std::string> exclude_patterns;    // appended after the filter's defaults
  parser::ParserSettings parser_settings;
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
  parser::CrossFileMode cross_file_mode = parser::CrossFileMode::automatic;
};

// The file filter of one run: the defaults, with the configuration's size limit, extensions (leading
// dots removed, lower-cased) and extra exclude patterns; the patterns are compiled once here.
processing::FileFilter build_file_filter(const PipelineConfig& config);

}  // namespace larkspindle::pipeline
