#include "core/pipeline/codebase_pipeline.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <utility>

#include "core/database/connection.hpp"
#include "core/database/replacement.hpp"
#include "core/database/unfinished_runs.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/clean_up.hpp"
#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/discovery.hpp"
#include "core/pipeline/embedding_flush.hpp"
#include "core/pipeline/parse_store.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/pipeline/run_lock.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/scanner.hpp"
#include "core/utils/memory_guard.hpp"

namespace larkspindle::pipeline {

namespace fs = std::filesystem;
using processing::FileEntry;

namespace {

// Past this share of the tree's bytes stored again, building the full-text index once at the end
// costs less than keeping it up row by row, which tokenizes each stored row's old text to take it
// out and its new text to put it in.
constexpr double kFullTextRebuildShare = 0.2;

// Whether an incremental run storing `to_store` again, beside `unchanged`, rebuilds the full-text
// index at its end.
bool rebuilds_full_text(const std::vector<FileEntry>& to_store, const std::vector<FileEntry>& unchanged) {
  const auto bytes = [](const std::vector<FileEntry>& files) {
    std::uint64_t sum = 0;
    for (const FileEntry& file : files) sum += file.size;
    return static_cast<double>(sum);
  };
  const double stored = bytes(to_store);
  return stored > 0 && stored > kFullTextRebuildShare * (stored + bytes(unchanged));
}

// How the indexes keep up with the rows a run stores.
enum class IndexUpkeep : std::uint8_t {
  // The full-text triggers index each row as it is written.
  per_row,
  // The triggers and the secondary indexes are dropped, and all are built once at the end.
  bulk_load,
  // The triggers are dropped and the full-text index rebuilt at the end; the other indexes stay,
  // for the reads and reconciles of an edit.
  full_text_at_end,
};

// `outcome`, failed with `step`'s error when `step` failed after `outcome` succeeded.
template <typename T>
void fail_with(Result<T>& outcome, Result<void> step) {
  if (outcome && !step) outcome = std::unexpected(std::move(step.error()));
}

// What discovery found that the run reports beside the parse phase's counts.
struct FoundCounts {
  std::uint64_t discovered = 0;
  std::uint64_t skipped = 0;  // unchanged, and unchanged without rows
  std::uint64_t removed = 0;
};

// One run from its start to its result. The run holds what all phases share: the target it writes
// (the pipeline's database, or a new file built beside it when a full run into an empty database
// may replace the target), the tree it reads, the record that it began, and bulk loading. The
// phases do the rest in order: discovery, parse and store, clean-up, cross-file resolution, the
// manifest; each call is given the target it writes and what the phases before it gave.
class Run {
 public:
  // `known`: what a watcher kept from its last run, or null. `may_build_beside`: a full run into an
  // empty database may write a new file beside it.
  Run(const CodebasePipeline& pipeline, const fs::path& root, KnownIndex* known, bool may_build_beside)
      : pipeline_(pipeline),
        config_(pipeline.config()),
        may_build_beside_(may_build_beside),
        service_(pipeline.embedding_service() ? &*pipeline.embedding_service() : nullptr),
        root_(canonical_root(root)),
        root_prefix_(parser::path_text(root_) + "/"),
        tree_(root_),
        known_(known),
        target_{pipeline.database(), std::nullopt} {}

  Result<PipelineResult> execute() {
    const auto started = std::chrono::system_clock::now();
    const Discovery discovery(config_, root_);
    auto [files, found] = LS_TRY(discovery.discover(target_.db, known_));
    const std::uint64_t files_discovered = files.size();
    LS_TRY(open_target(found.incremental));
    Changes changes = discovery.classify(std::move(files), found, tree_);
    StaleRows stale;
    if (found.incremental) stale = LS_TRY(discovery.delete_stale_rows(target_.db, found, changes));
    // Past here only a watcher's run needs the manifest as found: it keeps it for its next run.
    if (!known_) found.manifest = {};
    ManifestUpdate manifest(found, changes, root_prefix_,
                            std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count());
    const FoundCounts counts{files_discovered, changes.unchanged.size() + changes.unchanged_unstored,
                             changes.removed.size()};
    const IndexUpkeep upkeep = index_upkeep(found.incremental, changes);
    LS_TRY(begin_index_upkeep(upkeep));

    exit_if_asked("before-parse");
    auto parsed = ParseStore(config_, pipeline_.parser(), service_)
                      .run(target_, tree_, std::move(changes.changed), empty_at_start_, found.header_language);
    // The rows are in the file now; what follows adds edges and indexes.
    if (replacement_) replacement_->start_writeback();
    Result<std::size_t> edges = parsed ? finish_phases(found, std::move(changes), stale, *parsed, manifest)
                                       : std::unexpected(std::move(parsed.error()));
    // Even a failed run ends its writes and its bulk load, so that rows written before the failure
    // are searchable and later trigger deletes match what the index holds.
    fail_with(edges, end_writes(upkeep));
    if (replacement_) fail_with(edges, stop_building_beside(edges.has_value()));
    if (!edges) return std::unexpected(std::move(edges.error()));

    // Before the watcher's manifest is kept: it takes the data version after the run's last write.
    if (marked_) LS_TRY(db::record_run_end(target_.db.pool(), root_prefix_));
    if (service_) clean_up::remove_orphan_vectors(target_.db);
    if (known_) std::move(manifest).keep(*known_, target_.db, std::move(found.manifest), parsed->failed_paths);
    PipelineResult result = result_of(std::move(parsed->counts), counts, found.incremental, *edges, started);
    unload_model_if_asked();
    return result;
  }

  // Whether the run built a complete new file that could not be put in place (the target was in use
  // or had gained rows meanwhile): its work is lost and the run must be made again on the target.
  bool replacement_refused() const { return replacement_refused_; }

 private:
  // Chooses where the run writes. A full run first tells whether the database is empty (unknown
  // counts as not empty: rows may need reconciling); into an empty one it builds a new file beside
  // the target when it may. The target itself is marked before the run's first write to it; a file
  // built beside is put in place only complete.
  Result<void> open_target(bool incremental) {
    if (!incremental) {
      const auto stats = target_.db.get_stats();
      empty_at_start_ = stats && stats->entities == 0;
    }
    if (empty_at_start_ && may_build_beside_)
      build_beside();
    else
      db::Replacement::remove_leftover(target_.db);
    if (replacement_) return {};
    LS_TRY(db::record_run_start(target_.db.pool(), root_prefix_));
    marked_ = true;
    return {};
  }

  // Writes the run to a new file beside the target, when the target may be replaced by it.
  void build_beside() {
    auto started = db::Replacement::begin(target_.db);
    if (!started) return;
    replacement_.emplace(std::move(*started));
    pipeline_logger()->info("Building the index beside {} with the journal off", target_.db.path());
    target_.db = replacement_->database();
  }

  // A full run into an empty database loads in bulk: there is nothing to search until it ends
  // anyway, and building the full-text and secondary indexes once at the end is far cheaper. An
  // edit that stores much of the tree again builds the full-text index at the end as a full run
  // does, keeping the other indexes, which its reads and reconciles use.
  IndexUpkeep index_upkeep(bool incremental, const Changes& changes) const {
    if (!incremental && (config_.bulk_load || empty_at_start_)) return IndexUpkeep::bulk_load;
    if (incremental && rebuilds_full_text(changes.changed, changes.unchanged)) return IndexUpkeep::full_text_at_end;
    return IndexUpkeep::per_row;
  }

  Result<void> begin_index_upkeep(IndexUpkeep upkeep) const {
    switch (upkeep) {
      case IndexUpkeep::per_row:
        return {};
      case IndexUpkeep::bulk_load:
        pipeline_logger()->info("Bulk-load mode: dropping FTS5 sync triggers for fast batch insert");
        return target_.db.begin_bulk_load();
      case IndexUpkeep::full_text_at_end:
        pipeline_logger()->info("Incremental: storing much of the tree again; the full-text index is rebuilt at the end");
        return target_.db.begin_bulk_load(true);
    }
    return {};
  }

  // Ends the run's writes: the bulk writer commits whatever a failure left pending and frees the
  // write lock, and a dropped full-text index is rebuilt. A failed rebuild is left for the next
  // open to finish, except in a file built beside, which has no journal and so is undefined after
  // the failed transaction's rollback.
  Result<void> end_writes(IndexUpkeep upkeep) {
    target_.bulk_writer.reset();
    if (upkeep == IndexUpkeep::per_row) return {};
    pipeline_logger()->info("Bulk-load mode: rebuilding FTS5 index and restoring triggers");
    auto ended = target_.db.end_bulk_load();
    if (ended) return {};
    pipeline_logger()->warn("FTS5 rebuild failed: {}", ended.error().message());
    return replacement_ ? ended : Result<void>{};
  }

  // The run writes to the target again; the file built beside takes its place when `complete`,
  // and is removed otherwise.
  Result<void> stop_building_beside(bool complete) {
    target_.db = pipeline_.database();
    Result<void> placed = complete ? put_in_place() : Result<void>{};
    replacement_.reset();
    return placed;
  }

  Result<void> put_in_place() {
    auto placed = replacement_->put_in_place();
    if (placed)
      pipeline_logger()->info("Built index moved into place at {}", target_.db.path());
    else
      replacement_refused_ = true;
    return placed;
  }

  void unload_model_if_asked() const {
    if (!service_ || !config_.unload_model_after_scan) return;
    service_->provider->unload();
    pipeline_logger()->info(
        "Embedding model unloaded after scan (unload_model_after_scan=true). Freed the shared model (~760 MB). "
        "Semantic search remains available via stored vectors.");
  }

  // The parse phase counted files, entities, edges and vectors; the run adds what the others found.
  static PipelineResult result_of(PipelineResult parsed, const FoundCounts& found, bool incremental, std::size_t edges,
                                  std::chrono::system_clock::time_point started) {
    parsed.files_discovered = found.discovered;
    parsed.incremental = incremental;
    parsed.files_skipped = found.skipped;
    parsed.files_removed = found.removed;
    parsed.cross_file_relationships = edges;
    parsed.relationships_extracted += edges;
    parsed.elapsed_seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - started).count();
    return parsed;
  }

  // What follows the parse phase, given what the phases before it gave; the manifest goes last,
  // since its rows vouch for everything the run derives from their files, the cross-file edges
  // included. Gives the number of cross-file edges found.
  Result<std::size_t> finish_phases(const Discovered& found, Changes changes, StaleRows& stale,
                                    ParseOutput& parsed, ManifestUpdate& manifest) {
    for (StoredFile& file : parsed.stored) manifest.add_stored(std::move(file));
    for (StoredFile& file : parsed.refused) manifest.add_unstored(std::move(file));
    const bool failed_rows_deleted =
        LS_TRY(clean_up::remove_files(target_.db, changes.removed, parsed.failed_paths, found.incremental));
    std::size_t edges = 0;
    if (config_.cross_file_enabled) {
      const EditFacts edit{found.incremental,
                           empty_at_start_,
                           parsed.counts.files_parsed > 0,
                           stale.rows_deleted || failed_rows_deleted,
                           changes.changed_paths,
                           changes.removed,
                           stale.edit_scope.get(),
                           found.header_language,
                           found.projects,
                           found.projects_changed()};
      edges = LS_TRY(CrossFileResolution(config_, pipeline_.parser(), root_prefix_)
                         .run(target_, tree_, std::move(parsed.symbols), std::move(changes.unchanged), edit));
    } else if (found.incremental) {
      LS_TRY(clean_up::sweep_edges_of(target_.db, changes.changed_paths));
    }
    LS_TRY(manifest.write(target_.db));
    return edges;
  }

  const CodebasePipeline& pipeline_;
  const PipelineConfig& config_;                  // the pipeline's
  const bool may_build_beside_;
  const embeddings::EmbeddingService* service_;  // the pipeline's; null when the run stores no vectors
  const fs::path root_;
  const std::string root_prefix_;          // path text of the root with a trailing "/"
  const processing::ScannedRoot tree_;     // where the run's listed files are opened
  KnownIndex* const known_;                // what a watcher keeps between runs; null for a one-off run
  // Where the run writes: the pipeline's database, or the new file while one is built beside it.
  RunTarget target_;
  std::optional<db::Replacement> replacement_;
  bool replacement_refused_ = false;
  bool marked_ = false;          // the target records this run as begun
  bool empty_at_start_ = false;  // a full run found no entities stored
};

}  // namespace

fs::path canonical_root(const fs::path& path) {
  std::error_code ec;
  if (auto real = fs::canonical(path, ec); !ec) return real;
  if (!path.empty() && path.native().front() == '/') return path;
  const auto cwd = fs::current_path(ec);
  return ec ? path : cwd / path;
}

std::vector<std::string> stored_spellings(const fs::path& file, const fs::path& root) {
  std::vector<std::string> out{parser::path_text(file)};
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (f == file.end() || *f != *r) return out;
  }
  fs::path rest;
  for (; f != file.end(); ++f) rest /= *f;
  if (std::string text = parser::path_text(rest); !text.empty()) out.push_back(fmt::format("./{}", text));
  return out;
}

std::optional<embeddings::EmbeddingService> maybe_create_embedding_service(
    const std::optional<EmbeddingConfig>& settings) {
  if (!settings) return std::nullopt;
  // No vector could be stored: the model is neither loaded nor asked.
  if (const auto missing = db::sqlite_vec_unavailable()) {
    pipeline_logger()->warn("Embeddings skipped, vector search is unavailable: {}", *missing);
    return std::nullopt;
  }
  const auto guard = utils::MemoryGuard::new_adaptive();
  if (guard.is_critical()) {
    pipeline_logger()->warn(
        "Memory pressure detected before model load ({} MB free < {} MB hard stop). Skipping embeddings to prevent "
        "OOM. Use `--skip-embeddings` to suppress this warning.",
        utils::free_ram_mb().value_or(0), guard.hard_stop_mb());
    return std::nullopt;
  }
  return embeddings::EmbeddingService::create(settings->batch_size, settings->show_progress);
}

Result<CodebasePipeline> CodebasePipeline::create(PipelineConfig config) {
  auto database = LS_TRY(db::Database::open(config.database_config));
  if (config.skip_embeddings && config.embedding_config)
    pipeline_logger()->warn(
        "skip_embeddings=true: ONNX model will NOT be loaded. FTS5 keyword search is available; semantic search "
        "requires a subsequent `larkspindle embed` run.");
  return with_database(std::move(config), std::make_shared<const db::Database>(std::move(database)));
}

Result<CodebasePipeline> CodebasePipeline::with_database(PipelineConfig config,
                                                         std::shared_ptr<const db::Database> database) {
  auto service = config.skip_embeddings ? std::nullopt : maybe_create_embedding_service(config.embedding_config);
  return with_embedding_service(std::move(config), std::move(database), std::move(service));
}

Result<CodebasePipeline> CodebasePipeline::with_embedding_service(PipelineConfig config,
                                                                  std::shared_ptr<const db::Database> database,
                                                                  std::optional<embeddings::EmbeddingService> service) {
  auto parser = LS_TRY(parser::TreeSitterParser::create(config.parser_settings));
  return CodebasePipeline(std::move(config), std::move(parser), std::move(database), std::move(service));
}

Result<PipelineResult> CodebasePipeline::analyze_directory(const fs::path& root) const {
  return run_over(root, nullptr);
}

Result<PipelineResult> CodebasePipeline::analyze_directory(const fs::path& root, KnownIndex& known) const {
  return run_over(root, &known);
}

Result<PipelineResult> CodebasePipeline::run_over(const fs::path& root, KnownIndex* known) const {
  const RunLock lock = LS_TRY(RunLock::acquire(database().path()));
  Run run(*this, root, known, true);
  auto result = run.execute();
  if (!run.replacement_refused()) return result;
  pipeline_logger()->warn("The index built beside {} could not replace it ({}); indexing into it directly", database().path(),
                 result.error().message());
  return Run(*this, root, known, false).execute();
}

}  // namespace larkspindle::pipeline
