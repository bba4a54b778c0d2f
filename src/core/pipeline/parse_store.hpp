// Parse and store (phase 2): the new and changed files parsed on a pool of workers, largest
// first, and stored in batches on the run's thread as the parses finish. A batch is stored when
// full or, in a run that embeds nothing, as soon as no parsed file is waiting.
//
// Reads: the files to parse and the tree they are read in, the tree's header language (from
// discovery), all given to the call; the pipeline's parser, configuration (batch size,
// concurrency, memory threshold, cross-file mode) and embedding service, with its selection; a
// failed file's content again, to hash it.
// Writes, into the target the call is given: each file's rows, through the bulk writer when the
// run loads in bulk (opened here), and in a run over stored rows in place of what each batch's
// files hold, dropping the entities no longer there in the same transaction; each batch's
// entities' vectors (embedding_flush.hpp), flushed after the batch.
// Gives, as values: each stored file's manifest facts, the paths whose parse failed (with the
// facts of those whose content or type is what failed), for the cross-file phase each stored
// file's symbols and imports, and the run's counts of files, entities, edges, failed files'
// errors and vectors.
//
// Invariants: what a worker hands over holds only what the store needs; the parse itself is
// freed on the worker. A file whose rows cannot be made fails the batch that would store it, as a
// failed batch write does. A file that fails to parse is counted (or skipped, when no parser reads
// its type) and stored not at all; when its content or type is what failed, its manifest row will
// say so. A file is in the output's stored list only once its batch is stored, so a run stopped in
// this phase vouches for nothing; and since a batch's files are stored in place of their rows, rows
// an interrupted earlier run left of them go when they are stored again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/database/manifest.hpp"
#include "core/error.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/discovery.hpp"
#include "core/pipeline/embedding_flush.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/pipeline_result.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// A file's rows as a batch holds them until stored, with the number of its edges the store keeps
// (the first of each key) and what its manifest row will record.
struct BatchFile {
  db::FileRows rows;
  std::uint64_t stored_edges = 0;
  StoredFile stored;
};

// A parse with what the run makes of it on the worker, off the writer's thread.
struct PreparedFile {
  processing::FileEntry entry;
  // On success its tree, text, entities and relationships are gone: what the run keeps of them is
  // below.
  Result<parser::ParsedFile> parsed;
  std::optional<FileSymbols> symbols;  // when the cross-file phase runs
  // A file whose rows cannot be made (text that is not UTF-8 in an entity) fails the batch that
  // would store it.
  Result<BatchFile> stored = BatchFile{};
  std::string content_hash;  // of the parsed text; of a failed one's file as listed, when kept
  EmbeddingQueue to_embed;   // the entities the selection admits, in file order
};

// What the phase gives the phases after it.
struct ParseOutput {
  std::vector<StoredFile> stored;  // in the order stored
  std::unordered_set<std::string> failed_paths;
  std::vector<StoredFile> refused;  // the failed files whose content or type failed, as listed
  SymbolsByFile symbols;  // of the stored files, when the cross-file phase runs
  // The run's result as far as this phase counts it: files parsed, failed and unsupported, errors,
  // entities and edges extracted, vectors stored and missing; the other fields are left zero.
  PipelineResult counts;
};

// One parse phase: construct it for the call to run.
class ParseStore {
 public:
  // The pipeline's configuration, parser and service (null when the run stores no vectors).
  ParseStore(const PipelineConfig& config, const parser::TreeSitterParser& parser,
             const embeddings::EmbeddingService* service)
      : config_(config), parser_(parser), embeddings_(service, config.embedding_batch_size) {}

  // Parses `files`, read beneath `tree`, stores them into `target`, then flushes what is left to
  // embed. `into_empty`: a full run into an empty database, which writes through a bulk writer
  // opened here and has nothing to replace; otherwise each batch's files drop their stored
  // entities no longer there. `header_language`: what the tree gives its undecided ".h" headers.
  Result<ParseOutput> run(RunTarget& target, const processing::ScannedRoot& tree,
                          std::vector<processing::FileEntry> files, bool into_empty, std::string_view header_language);

 private:
  Result<void> take(PreparedFile item);
  Result<void> store_batch(RunTarget& target);
  Result<void> flush_batch(RunTarget& target);
  Result<ParseOutput> end_phase(RunTarget& target);

  const PipelineConfig& config_;             // the pipeline's
  const parser::TreeSitterParser& parser_;  // the pipeline's
  EmbeddingFlush embeddings_;

  Clock::time_point phase_start_;
  Clock::duration insert_time_{};
  std::uint64_t batch_number_ = 0;
  std::vector<BatchFile> batch_;
  ParseOutput output_;
};

}  // namespace larkspindle::pipeline
