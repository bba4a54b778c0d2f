// The indexing run: discovery, change detection against the scan manifest, concurrent parsing,
// batch storing, removal of vanished files and the cross-file phase. A run composes its phases,
// each a unit whose header says what it reads and writes: discovery.hpp (discovery and the
// manifest), parse_store.hpp (parse and store), embedding_flush.hpp (the vectors of what is
// stored), clean_up.hpp (removed and failed files), cross_file_resolution.hpp; run_context.hpp
// holds what they share. Around them the run takes the run lock, records that it began and ended,
// and may build a new file beside an empty target.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/database.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/pipeline/known_index.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/pipeline_result.hpp"

namespace larkspindle::pipeline {

// The root a run works on: the real path, else the path itself when absolute, else the path
// joined to the working directory.
std::filesystem::path canonical_root(const std::filesystem::path& path);

// The texts under which the rows of `file` may be stored: its path text, and "./{relative}" when
// it lies under `root` with a non-empty remainder.
std::vector<std::string> stored_spellings(const std::filesystem::path& file, const std::filesystem::path& root);

// A service over a new provider when `settings` are given, the sqlite-vec extension is loaded and
// memory is not critically low (else a warning says embeddings are skipped and why); nothing is
// loaded or downloaded here.
std::optional<embeddings::EmbeddingService> maybe_create_embedding_service(
    const std::optional<EmbeddingConfig>& settings);

// Performs indexing runs with one configuration, parser and database, and an embedding service
// unless embeddings are skipped or not configured. Immutable after construction; several runs may
// share one pipeline.
class CodebasePipeline {
 public:
  // Opens the configuration's database (creating or migrating its schema).
  static Result<CodebasePipeline> create(PipelineConfig config);
  // Works on a database the caller already holds; `database_config` is not used.
  static Result<CodebasePipeline> with_database(PipelineConfig config, std::shared_ptr<const db::Database> database);
  // As with_database, with the given service in place of the configuration's.
  static Result<CodebasePipeline> with_embedding_service(PipelineConfig config,
                                                         std::shared_ptr<const db::Database> database,
                                                         std::optional<embeddings::EmbeddingService> service);

  const PipelineConfig& config() const { return config_; }
  const db::Database& database() const { return *database_; }
  const parser::TreeSitterParser& parser() const { return parser_; }
  const std::optional<embeddings::EmbeddingService>& embedding_service() const { return embedding_service_; }

  processing::FileFilter build_file_filter() const { return pipeline::build_file_filter(config_); }

  // One indexing run over `root`; blocks until it ends.
  Result<PipelineResult> analyze_directory(const std::filesystem::path& root) const;
  // As above, starting from what `known` kept of the last run over the same database and keeping
  // what this one leaves; a failed run leaves nothing kept.
  Result<PipelineResult> analyze_directory(const std::filesystem::path& root, KnownIndex& known) const;

 private:
  // A full run into an empty database whose new file could not replace it runs again on the target.
  Result<PipelineResult> run_over(const std::filesystem::path& root, KnownIndex* known) const;

  CodebasePipeline(PipelineConfig config, parser::TreeSitterParser parser, std::shared_ptr<const db::Database> database,
                   std::optional<embeddings::EmbeddingService> service)
      : config_(std::move(config)),
        parser_(std::move(parser)),
        database_(std::move(database)),
        embedding_service_(std::move(service)) {}

  PipelineConfig config_;
  parser::TreeSitterParser parser_;
  std::shared_ptr<const db::Database> database_;
  std::optional<embeddings::EmbeddingService> embedding_service_;
};

}  // namespace larkspindle::pipeline
