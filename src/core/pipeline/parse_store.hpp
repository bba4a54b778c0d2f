// Parse and store (phase 2): the new and changed files parsed on a pool of workers, largest
// first, and stored in batches on the run's thread as the parses finish. A batch is stored when
// full or, in a bulk load that embeds nothing, as soon as no parsed file is waiting.
//
// Reads: the files to parse, the parser, the tree's header language (from the discovery), the
// configuration (batch size, concurrency, memory threshold, cross-file mode), the embedding
// selection when the run embeds; a failed file's content again, to hash it.
// Writes: each file's rows, through the bulk writer when the run loads in bulk (opened here), and
// in a run over stored rows reconciles each batch's files, dropping the entities no longer
// there; the result's file, entity and edge counts and failed files' errors; each stored or
// refused file's manifest row with the discovery; each batch's entities to embed with the
// embedding flush, flushed after the batch; and, kept here for the cross-file phase, each stored
// file's symbols and imports, and the paths whose parse failed.
//
// Invariants: what a worker hands over holds only what the store needs; the parse itself is
// freed on the worker. A file whose rows cannot be made fails the batch that would store it, as a
// failed batch write does. A file that fails to parse is counted (or skipped, when no parser reads
// its type) and stored not at all; when its content is what failed, its manifest row says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/discovery.hpp"
#include "core/pipeline/embedding_flush.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/pipeline_result.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// A file's rows as a batch holds them until stored, with its entities' ids for the reconcile and
// the number of its edges the store keeps (the first of each key).
struct BatchFile {
  db::FileRows rows;
  std::vector<model::Uuid> entity_ids;
  std::uint64_t stored_edges = 0;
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

class ParseStore {
 public:
  // Manifest rows go to `manifest`, texts to embed to `embeddings`, counts to `result`.
  ParseStore(RunTarget& target, const PipelineConfig& config, const parser::TreeSitterParser& parser,
             Discovery& manifest, EmbeddingFlush& embeddings, PipelineResult& result)
      : target_(target),
        config_(config),
        parser_(parser),
        manifest_(manifest),
        embeddings_(embeddings),
        result_(result) {}

  // Parses and stores `files`, then flushes what is left to embed. `into_empty`: a full run into
  // an empty database, which writes through a bulk writer opened here and has nothing to
  // reconcile; otherwise each batch's files drop their stored entities no longer there.
  Result<void> run(std::vector<processing::FileEntry> files, bool into_empty);

  const std::unordered_set<std::string>& failed_paths() const { return failed_paths_; }
  // The stored files' symbols and imports, when the cross-file phase runs; taken once.
  SymbolsByFile take_symbols() { return std::move(symbols_); }

 private:
  Result<void> take(PreparedFile item);
  Result<void> store_batch();
  Result<void> flush_batch();
  Result<void> end_phase();

  RunTarget& target_;
  const PipelineConfig& config_;
  const parser::TreeSitterParser& parser_;
  Discovery& manifest_;
  EmbeddingFlush& embeddings_;
  PipelineResult& result_;

  bool reconcile_ = false;  // the run stores over stored rows
  Clock::time_point phase_start_;
  Clock::duration insert_time_{};
  std::uint64_t batch_number_ = 0;
  std::vector<BatchFile> batch_;
  std::unordered_set<std::string> failed_paths_;
  SymbolsByFile symbols_;
};

}  // namespace larkspindle::pipeline
