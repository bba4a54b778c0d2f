#include "core/pipeline/codebase_pipeline.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/database/edit_scope.hpp"
#include "core/database/manifest.hpp"
#include "core/database/replacement.hpp"
#include "core/database/time_text.hpp"
#include "core/database/unfinished_runs.hpp"
#include "core/database/vector_store.hpp"
#include "core/log.hpp"
#include "core/model/entity_text.hpp"
#include "core/parser/relations/cross_file.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/embedding_flush.hpp"
#include "core/pipeline/name_mentions.hpp"
#include "core/pipeline/parse_stream.hpp"
#include "core/pipeline/run_lock.hpp"
#include "core/processing/scanner.hpp"
#include "core/utils/memory_guard.hpp"
#include "core/utils/security.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::pipeline {

namespace fs = std::filesystem;
using processing::FileEntry;
using Clock = std::chrono::steady_clock;

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::pipeline"};

// A file's edges as the store keeps them: the first of each key, the others skipped.
std::uint64_t stored_edge_count(const std::vector<db::RelationshipRow>& edges) {
  if (edges.size() < 2) return edges.size();
  std::unordered_set<std::string> keys;
  keys.reserve(edges.size());
  for (const db::RelationshipRow& row : edges) keys.insert(db::edge_key(row));
  return keys.size();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::int64_t whole_ms(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// For tests that stop a run where it stands, as a kill would: LARKSPINDLE_TEST_EXIT_AT=point makes
// the process end at once when its run reaches that point (one of the names passed below).
void exit_if_asked(std::string_view point) {
  static const char* const wanted = std::getenv("LARKSPINDLE_TEST_EXIT_AT");
  if (wanted != nullptr && point == wanted) ::_exit(86);
}

// Stored in place of a modification time that cannot vouch for the content: no file has it, so
// the size-and-time shortcut never passes and the next run hashes the file.
constexpr std::int64_t kUntrustedMtime = -1;

// One file's part of the cross-file symbol table.
struct FileSymbols {
  std::vector<parser::SymbolEntry> entries;
  std::vector<parser::ImportInfo> imports;
};

// Keyed by path text, so the table is built in the same order by every run whatever order the
// parses finished in: ambiguous names then resolve alike in full and incremental runs.
using SymbolsByFile = std::map<std::string, FileSymbols>;

// Whether parse workers take each function's called names from the body they hold, sparing the
// cross-file phase reading the bodies back. Only worth it when that phase will search calls; in
// automatic mode a tree whose entities so far, or their projection over all its bytes, pass the
// limit will most likely not, and its bodies are then read back if it does after all.
class CallNameGate {
 public:
  CallNameGate(const PipelineConfig& config, std::uint64_t total_bytes)
      : mode_(config.cross_file_enabled ? config.cross_file_mode : parser::CrossFileMode::off),
        total_bytes_(std::max<std::uint64_t>(total_bytes, 1)) {}

  // Counts one parsed file of `bytes` and `entities`; says whether to take its called names.
  bool admits(std::uint64_t bytes, std::uint64_t entities) {
    if (mode_ != parser::CrossFileMode::automatic) return mode_ == parser::CrossFileMode::calls_and_type_uses;
    const std::uint64_t bytes_done = bytes_ += bytes;
    const std::uint64_t so_far = entities_ += entities;
    const double limit = parser::CrossFileRelationshipExtractor::auto_mode_limit;
    const double projected = static_cast<double>(so_far) * static_cast<double>(total_bytes_) /
                             static_cast<double>(std::max<std::uint64_t>(bytes_done, 1));
    return static_cast<double>(so_far) <= limit && projected <= limit;
  }

 private:
  parser::CrossFileMode mode_;
  std::uint64_t total_bytes_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> entities_{0};
};

FileSymbols symbols_of(const parser::ParsedFile& parsed, bool with_called_names) {
  FileSymbols out;
  out.entries.reserve(parsed.entities.size());
  for (const model::Entity& entity : parsed.entities) {
    parser::SymbolEntry& entry = out.entries.emplace_back(parser::SymbolEntry::from_entity(entity));
    if (with_called_names && parser::searches_body(entry))
      entry.called_names = parser::called_names_in(entry, entity.body());
  }
  if (parsed.tree)
    parser::traverse_for_imports(ts_tree_root_node(parsed.tree.get()), parsed.source, parsed.file_info.language,
                                 out.imports);
  return out;
}

bool lies_under(std::string_view path, std::string_view root_prefix) { return path.starts_with(root_prefix); }

// A file's rows as a batch holds them until stored, with its entities' ids for the reconcile.
struct BatchFile {
  db::FileRows rows;
  std::vector<model::Uuid> entity_ids;
};

// A parse with what the run makes of it on the worker, off the writer's thread.
struct PreparedFile {
  FileEntry entry;
  // On success its tree, text, entities and relationships are gone: what the run keeps of them is
  // below.
  Result<parser::ParsedFile> parsed;
  std::optional<FileSymbols> symbols;  // when the cross-file phase runs
  // A file whose rows cannot be made (text that is not UTF-8 in an entity) fails the batch that
  // would store it.
  Result<BatchFile> stored = BatchFile{};
  std::string content_hash;  // of the parsed text
  EmbeddingQueue to_embed;   // the entities the selection admits, in file order
};

PreparedFile failed_preparation(FileEntry entry, Error error) {
  return {std::move(entry), std::unexpected(std::move(error)), std::nullopt, BatchFile{}, {}, {}};
}

Result<BatchFile> batch_file_of(const parser::ParsedFile& parsed) {
  BatchFile out{LS_TRY(db::file_rows({parsed.file_info, parsed.entities, parsed.relationships})), {}};
  out.entity_ids.reserve(parsed.entities.size());
  for (const model::Entity& entity : parsed.entities) out.entity_ids.push_back(entity.id());
  return out;
}

// `selection` is given when the run embeds; `call_names` when it runs the cross-file phase.
ParseStream<PreparedFile>::Work prepare_with(parser::TreeSitterParser parser, CallNameGate* call_names,
                                             std::optional<config::EmbeddingSelection> selection) {
  return [parser = std::move(parser), call_names, selection](FileEntry entry) {
    auto parsed = parser.parse_file(entry.path);
    PreparedFile out{std::move(entry), std::move(parsed), std::nullopt, BatchFile{}, {}, {}};
    if (!out.parsed) return out;
    if (selection) {
      for (const model::Entity& entity : out.parsed->entities)
        if (config::selection_admits(*selection, entity.type_name(), entity.name(), entity.body()))
          out.to_embed.push(entity.id(), model::entity_to_text(entity));
    }
    if (call_names)
      out.symbols = symbols_of(*out.parsed, call_names->admits(out.entry.size, out.parsed->entities.size()));
    out.content_hash = parser::compute_checksum(out.parsed->source);
    out.stored = batch_file_of(*out.parsed);
    // Freed here rather than on the writer's thread, which has no use for them and would wait on
    // the workers' allocator arenas to free them.
    out.parsed->tree.reset();
    out.parsed->source = {};
    out.parsed->entities = {};
    out.parsed->relationships = {};
    return out;
  };
}

// The edges' row texts, made on the pool's threads rather than the writer's.
std::vector<db::RelationshipRow> relationship_rows(const std::vector<model::Relationship>& edges) {
  std::vector<db::RelationshipRow> rows(edges.size());
  tbb::parallel_for(std::size_t{0}, edges.size(), [&](std::size_t i) { rows[i] = db::relationship_row(edges[i]); });
  return rows;
}

// An unchanged file read again for its part of the cross-file symbol table.
struct SeededFile {
  FileEntry entry;
  std::optional<FileSymbols> symbols;
  // Only the syntax-tree road gives stable ids; prose sections get new ids at every parse, so a
  // file parsed without a tree is handed over for its symbols to come from the stored rows.
  std::optional<parser::ParsedFile> prose;
  // Work that threw: unlike a parse error, which the file had before, this says nothing of the
  // file, so its symbols cannot be left out.
  std::optional<Error> failure;
};

SeededFile failed_seed(FileEntry entry, Error error) {
  return {std::move(entry), std::nullopt, std::nullopt, std::move(error)};
}

// Files a seeding worker may run ahead: its results are small once the parse is dropped.
constexpr std::size_t kSeedLookaheadPerWorker = 8;

// Parses and takes the symbols on the worker, which then frees the parse where it was made.
ParseStream<SeededFile>::Work seed_with(parser::TreeSitterParser parser) {
  return [parser = std::move(parser)](FileEntry entry) {
    auto parsed = parser.parse_file(entry.path);
    SeededFile out{std::move(entry), std::nullopt, std::nullopt, std::nullopt};
    if (!parsed) return out;
    if (parsed->tree)
      out.symbols = symbols_of(*parsed, false);
    else
      out.prose = std::move(*parsed);
    return out;
  };
}

// The state of one run, from its start to its result.
class Run {
 public:
  // `known`: what a watcher kept from its last run, or null. `may_build_beside`: a full run into an
  // empty database may write a new file beside it.
  Run(const CodebasePipeline& pipeline, const fs::path& root, KnownIndex* known, bool may_build_beside)
      : pipeline_(pipeline),
        config_(pipeline.config()),
        current_(pipeline.database()),
        db_(current_),
        may_build_beside_(may_build_beside),
        service_(pipeline.embedding_service() ? &*pipeline.embedding_service() : nullptr),
        root_(canonical_root(root)),
        root_prefix_(parser::path_text(root_) + "/"),
        incremental_(pipeline.config().incremental),
        known_(known) {}

  Result<PipelineResult> execute() {
    const auto started_wall = std::chrono::system_clock::now();
    run_start_secs_ = std::chrono::duration_cast<std::chrono::seconds>(started_wall.time_since_epoch()).count();
    logger()->info("Phase 1: Discovering files in {}", root_.string());
    // Read while the tree is walked: neither needs the other.
    auto manifest = std::async(std::launch::async, [this] { return manifest_at_start(); });
    auto discovered = discover();
    auto loaded = manifest.get();
    if (!discovered) return std::unexpected(std::move(discovered.error()));
    manifest_ = LS_TRY(std::move(loaded));
    std::vector<FileEntry> files = std::move(*discovered);
    // The manifest vouches only for what a complete run wrote.
    if (!LS_TRY(db::unfinished_runs_overlapping(pipeline_.database().pool(), root_prefix_)).empty()) {
      logger()->warn("An earlier indexing run of {} did not finish; indexing every file again to repair the index",
                     root_.string());
      repairing_ = true;
      incremental_ = false;
    }
    const bool incremental = incremental_;
    if (!incremental) {
      // Unknown counts as not empty: rows may need reconciling.
      const auto stats = db_.get_stats();
      empty_at_start_ = stats && stats->entities == 0;
    }
    reconcile_needed_ = !empty_at_start_;
    if (empty_at_start_ && may_build_beside_)
      build_beside();
    else
      db::Replacement::remove_leftover(db_);
    // A file built beside is put in place only complete; the target itself is marked before the
    // run's first write to it.
    if (!replacement_) {
      LS_TRY(db::record_run_start(db_.pool(), root_prefix_));
      marked_ = true;
    }
    // A full run into an empty database loads in bulk: there is nothing to search until it ends
    // anyway, and building the full-text and secondary indexes once at the end is far cheaper.
    const bool bulk = !incremental && (config_.bulk_load || empty_at_start_);
    LS_TRY(find_removed_files(files));
    std::vector<FileEntry> unchanged;
    if (incremental) unchanged = LS_TRY(detect_changes(files));
    if (bulk) {
      logger()->info("Bulk-load mode: dropping FTS5 sync triggers for fast batch insert");
      LS_TRY(db_.begin_bulk_load());
    }
    auto parsed = parse_phase(std::move(files));
    // A failed bulk load still gets its index rebuilt, so rows written before the failure are
    // searchable and later trigger deletes match what the index holds.
    if (parsed) parsed = finish_phases(std::move(unchanged));
    bulk_writer_.reset();  // commits whatever a failure left pending, and frees the write lock
    if (bulk) {
      logger()->info("Bulk-load mode: rebuilding FTS5 index and restoring triggers");
      if (auto ended = db_.end_bulk_load(); !ended) {
        logger()->warn("FTS5 rebuild failed: {}", ended.error().message());
        // A file without a journal is undefined after the failed transaction's rollback.
        if (replacement_ && parsed) parsed = std::unexpected(std::move(ended.error()));
      }
    }
    if (replacement_) {
      current_ = pipeline_.database();
      if (parsed) parsed = put_in_place();
      replacement_.reset();  // the new file goes unless it is in place
    }
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Before the watcher's manifest is kept: it takes the data version after the run's last write.
    if (marked_) LS_TRY(db::record_run_end(pipeline_.database().pool(), root_prefix_));
    if (service_) clean_up_orphan_vectors();
    if (known_) keep_manifest();
    result_.elapsed_seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - started_wall).count();
    if (service_ && config_.unload_model_after_scan) {
      service_->provider->unload();
      logger()->info(
          "Embedding model unloaded after scan (unload_model_after_scan=true). Freed the shared model (~760 MB). "
          "Semantic search remains available via stored vectors.");
    }
    return std::move(result_);
  }

  // Whether the run built a complete new file that could not be put in place (the target was in use
  // or had gained rows meanwhile): its work is lost and the run must be made again on the target.
  bool replacement_refused() const { return replacement_refused_; }

 private:
  // Writes the run to a new file beside the target, when the target may be replaced by it.
  void build_beside() {
    auto started = db::Replacement::begin(db_);
    if (!started) return;
    replacement_.emplace(std::move(*started));
    logger()->info("Building the index beside {} with the journal off", db_.path());
    current_ = replacement_->database();
  }

  Result<void> put_in_place() {
    auto placed = replacement_->put_in_place();
    if (placed)
      logger()->info("Built index moved into place at {}", db_.path());
    else
      replacement_refused_ = true;
    return placed;
  }

  void clean_up_orphan_vectors() const {
    const auto removed = db::vector::cleanup_orphan_vectors(db_.pool());
    if (!removed)
      logger()->warn("Failed to cleanup orphan vectors: {}", removed.error().message());
    else if (*removed > 0)
      logger()->warn("Cleaned up {} orphaned embedding vectors left by previous runs", *removed);
  }

  Result<std::vector<FileEntry>> discover() {
    processing::FileScanner scanner{pipeline_.build_file_filter()};
    auto files = LS_TRY(scanner.scan(root_));
    logger()->info("Discovered {} files", files.size());
    result_.files_discovered = files.size();
    return files;
  }

  // What the last run kept, when nothing has written the database since; else the stored rows.
  Result<db::ScanManifest> manifest_at_start() const {
    if (db::ScanManifest* known = known_ ? known_->current_manifest(db_) : nullptr) {
      db::ScanManifest taken = std::move(*known);
      known_->forget();  // the run keeps it again when it has written all it writes
      logger()->debug("Manifest of {} files known from the last run", taken.size());
      return taken;
    }
    return db::load_scan_manifest_by_path(db_.pool());
  }

  // Manifest paths under the root that the scan no longer lists; both kinds of run remove them.
  // Also finds each listed file's manifest row for detect_changes.
  Result<void> find_removed_files(const std::vector<FileEntry>& files) {
    rows_of_files_.clear();
    rows_of_files_.reserve(files.size());
    std::size_t listed = 0;
    for (const FileEntry& file : files) {
      // A path that is UTF-8 is its own path text.
      const auto row = utils::is_valid_utf8(file.path) ? manifest_.find(std::string_view(file.path))
                                                       : manifest_.find(parser::path_text(file.path));
      rows_of_files_.push_back(row == manifest_.end() ? nullptr : &row->second);
      if (row != manifest_.end()) ++listed;
    }
    // Every listed file lies under the root, so rows under it beyond those listed are gone. Rows are
    // counted only when the manifest has more than were listed.
    if (manifest_.size() > listed && rows_under_root() > listed) {
      std::unordered_set<const db::ManifestFacts*> found(rows_of_files_.begin(), rows_of_files_.end());
      for (const auto& [path, row] : manifest_)
        if (lies_under(path, root_prefix_) && !found.contains(&row)) removed_paths_.push_back(path);
      std::ranges::sort(removed_paths_);
    }
    if (repairing_) LS_TRY(add_stored_files_not_listed(files));
    if (!removed_paths_.empty() && incremental_)
      logger()->info("Incremental: {} files removed since last scan", removed_paths_.size());
    return {};
  }

  // A run that did not finish may have stored files that its manifest rows never listed and that
  // are gone since.
  Result<void> add_stored_files_not_listed(const std::vector<FileEntry>& files) {
    std::unordered_set<std::string> listed(removed_paths_.begin(), removed_paths_.end());
    for (const FileEntry& file : files) listed.insert(parser::path_text(file.path));
    for (std::string& path : LS_TRY(db::stored_file_paths_under(pipeline_.database().pool(), root_prefix_)))
      if (!listed.contains(path)) removed_paths_.push_back(std::move(path));
    std::ranges::sort(removed_paths_);
    return {};
  }

  std::size_t rows_under_root() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(manifest_, [&](const auto& row) { return lies_under(row.first, root_prefix_); }));
  }

  // Keeps in `files` the new and changed ones and returns the unchanged ones.
  Result<std::vector<FileEntry>> detect_changes(std::vector<FileEntry>& files) {
    const auto shortcut = [&](std::size_t i) {
      const db::ManifestFacts* row = rows_of_files_[i];
      return row && static_cast<std::uint64_t>(row->size_bytes) == files[i].size &&
             static_cast<std::uint64_t>(row->mtime_secs) == files[i].mtime_secs;
    };
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!shortcut(i)) candidates.push_back(i);
    std::vector<Result<std::string>> hashes(candidates.size(), std::string{});
    tbb::parallel_for(std::size_t{0}, candidates.size(),
                      [&](std::size_t i) { hashes[i] = utils::compute_file_hash(files[candidates[i]].path); });
    std::vector<bool> same(files.size(), true);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::size_t file = candidates[i];
      const db::ManifestFacts* row = rows_of_files_[file];
      same[file] = hashes[i] && row && row->content_hash == *hashes[i];
      if (!hashes[i]) {
        logger()->warn("Failed to hash {}: {}", files[file].path, hashes[i].error().message());
        continue;
      }
      computed_hashes_[files[file].path] = std::move(*hashes[i]);
      // A row stored without a time gets one once the content proves unchanged, or the file would
      // be hashed on every run.
      if (same[file] && row->mtime_secs == kUntrustedMtime)
        add_manifest_row(parser::path_text(files[file].path), files[file], {});
    }
    // The unchanged files, nearly all of them on a re-run, stay in place; the others move out.
    std::vector<FileEntry> kept;
    std::size_t unchanged_count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!same[i]) {
        kept.push_back(std::move(files[i]));
        continue;
      }
      if (i != unchanged_count) files[unchanged_count] = std::move(files[i]);
      ++unchanged_count;
    }
    files.resize(unchanged_count);
    std::vector<FileEntry> unchanged = std::exchange(files, std::move(kept));
    rows_of_files_.clear();
    result_.files_skipped = unchanged.size();
    const std::uint64_t hashed = computed_hashes_.size();
    logger()->info("Incremental: skipped {} unchanged files ({} hashed, {} mtime-fast-pathed), processing {}",
                   unchanged.size(), hashed, unchanged.size() > hashed ? unchanged.size() - hashed : 0, files.size());

    // A changed file is stored over its rows under the spelling the run writes, as a full run
    // stores over a stored tree: rows the edit left alike stay untouched, with the edges other files
    // have into them, and those it made stale go once the file is stored. Its rows under the other
    // spelling go now, and its vectors, made from the text before the edit.
    std::vector<std::string> spellings, other_spellings;
    for (const FileEntry& file : files) {
      std::vector<std::string> texts = stored_spellings(file.path, root_);
      changed_paths_.push_back(texts.front());
      spellings.insert(spellings.end(), texts.begin(), texts.end());
      other_spellings.insert(other_spellings.end(), std::make_move_iterator(texts.begin() + 1),
                             std::make_move_iterator(texts.end()));
    }
    read_edit_scope(spellings);
    if (!known_) manifest_.clear();
    LS_TRY(db::delete_file_vectors(db_.pool(), changed_paths_));
    if (!other_spellings.empty()) {
      const db::DeletedRows deleted = LS_TRY(db_.delete_entities_by_file_paths(other_spellings));
      stored_rows_deleted_ = deleted.entities > 0;
      if (deleted.entities > 0)
        logger()->info("Incremental: deleted {} stale entities and {} relationships for {} changed files",
                       deleted.entities, deleted.relationships, files.size());
    }
    return unchanged;
  }

  // What the changed and removed files' rows say before they are written over or deleted, for a
  // cross-file phase that may re-resolve only these files and those naming what they define. Any
  // failure here only means the whole tree is resolved again.
  void read_edit_scope(std::vector<std::string> spellings) {
    if (!config_.cross_file_enabled || config_.cross_file_mode == parser::CrossFileMode::off ||
        (changed_paths_.empty() && removed_paths_.empty()))
      return;
    spellings.insert(spellings.end(), removed_paths_.begin(), removed_paths_.end());
    if (spellings.size() > kMaxScopedFiles) return;
    auto states = db::load_stored_file_states(db_.pool(), spellings);
    if (!states) return;
    EditScope scope{removed_paths_, std::move(*states), {}};
    for (const std::string& path : changed_paths_)
      if (const auto row = manifest_.find(path); row != manifest_.end())
        scope.manifest_hashes.emplace(path, row->second.content_hash);
    for (const std::string& path : removed_paths_) scope.manifest_hashes.emplace(path, manifest_.at(path).content_hash);
    edit_scope_ = std::move(scope);
  }

  // The names whose entries in the symbol table the edit changed: those a changed or removed
  // file defined before or defines now with other kinds, ids, languages or order; a file that
  // failed to parse defines nothing now, as in a fresh run. Nothing when the whole tree must be
  // resolved again: a stored file of the scope was not stored whole by a run that completed (its
  // files row carries the checksum the manifest vouches for, and a file with a manifest row has its
  // files row), so its stored names cannot be trusted.
  std::optional<std::set<std::string>> names_changed_by_edit() const {
    if (!edit_scope_) return std::nullopt;
    for (const auto& [path, state] : edit_scope_->before) {
      const auto vouched = edit_scope_->manifest_hashes.find(path);
      if (vouched == edit_scope_->manifest_hashes.end() || vouched->second != state.checksum) return std::nullopt;
    }
    using KeysByName = std::map<std::string, std::vector<db::SymbolKey>>;
    std::set<std::string> names;
    const auto compare = [&](const std::string& path, const std::vector<parser::SymbolEntry>* now) {
      KeysByName before_keys, now_keys;
      if (const auto before = edit_scope_->before.find(path); before != edit_scope_->before.end())
        for (const db::SymbolKey& key : before->second.symbols) before_keys[key.name].push_back(key);
      if (now)
        for (const parser::SymbolEntry& entry : *now)
          now_keys[entry.name].push_back(
              {entry.name, entry.entity_type, model::uuid_to_text(entry.entity_id), entry.language});
      for (const auto& [name, keys] : before_keys)
        if (const auto found = now_keys.find(name); found == now_keys.end() || found->second != keys)
          names.insert(name);
      for (const auto& [name, keys] : now_keys)
        if (!before_keys.contains(name)) names.insert(name);
    };
    for (const std::string& path : changed_paths_) {
      if (edit_scope_->manifest_hashes.contains(path) && !edit_scope_->before.contains(path)) return std::nullopt;
      const auto now = symbols_.find(path);
      if (now != symbols_.end())
        compare(path, &now->second.entries);
      else if (failed_paths_.contains(path))
        compare(path, nullptr);
      else
        return std::nullopt;
    }
    for (const std::string& path : edit_scope_->removed) {
      if (!edit_scope_->before.contains(path)) return std::nullopt;
      compare(path, nullptr);
    }
    return names;
  }

  Result<void> parse_phase(std::vector<FileEntry> files) {
    logger()->info("Phase 2: Parsing files...");
    phase_start_ = Clock::now();
    auto guard = config_.memory_threshold_mb == 0 ? utils::MemoryGuard::new_adaptive()
                                                  : utils::MemoryGuard(config_.memory_threshold_mb);
    if (empty_at_start_) bulk_writer_.emplace(LS_TRY(db_.bulk_writer()));
    const std::size_t batch_size = std::max<std::uint64_t>(config_.batch_size, 1);
    const std::size_t concurrency = effective_parse_concurrency(config_.parse_concurrency);
    std::optional<config::EmbeddingSelection> selection;
    if (service_) {
      selection = config_.embedding_selection;
      logger()->info("Embedding selection: {}", config::selection_name(*selection));
    }
    // Largest first, so that no long parse is left running alone at the end of the phase; the
    // results are taken in the order they finish anyway.
    std::stable_sort(files.begin(), files.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
    std::optional<CallNameGate> call_names;
    if (config_.cross_file_enabled) {
      std::uint64_t bytes = 0;
      for (const FileEntry& file : files) bytes += file.size;
      call_names.emplace(config_, bytes);
    }
    // Room for the next batch to be parsed while this one is stored.
    ParseStream<PreparedFile> stream(std::move(files),
                                     prepare_with(pipeline_.parser(), call_names ? &*call_names : nullptr, selection),
                                     failed_preparation, concurrency, concurrency + batch_size);
    while (auto item = stream.next()) {
      if (guard.is_critical())
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      else if (guard.is_under_pressure())
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      LS_TRY(take(std::move(*item)));
      if (batch_.size() >= batch_size) LS_TRY(flush_batch());
    }
    return end_phase();
  }

  Result<void> take(PreparedFile item) {
    if (!item.parsed) {
      failed_paths_.insert(parser::path_text(item.entry.path));
      // A file of a type the scan lists but no parser reads (".rst", say) is no failure of its own.
      if (item.parsed.error().kind() == Error::Kind::UnsupportedLanguage) {
        ++result_.files_unsupported;
        logger()->debug("{}: skipped, no parser for it: {}", item.entry.path, item.parsed.error().message());
        return {};
      }
      ++result_.files_failed;
      std::string text = fmt::format("{}: {}", item.entry.path, item.parsed.error().message());
      logger()->warn("{}", text);
      if (result_.errors.size() < PipelineResult::kMaxErrors) result_.errors.push_back(std::move(text));
      return {};
    }
    const parser::ParsedFile& parsed = *item.parsed;
    // As a failed batch write: the batch it would have joined is not stored.
    if (!item.stored) return std::unexpected(std::move(item.stored.error()));
    const db::FileRows& rows = item.stored->rows;
    ++result_.files_parsed;
    result_.entities_extracted += rows.entities.size();
    result_.relationships_extracted += stored_edge_count(rows.relationships);
    if (result_.files_parsed % 5000 == 0) {
      const double elapsed = seconds_since(phase_start_);
      logger()->info("Phase 2 progress: {} files, {} entities, {} embeddings ({:.0f} files/s, {:.1f}s elapsed)",
                     result_.files_parsed, result_.entities_extracted, result_.vectors_stored,
                     elapsed > 0 ? static_cast<double>(result_.files_parsed) / elapsed : 0.0, elapsed);
    }
    result_.entities_by_language[parsed.file_info.language] += rows.entities.size();
    for (const db::EntityRow& row : rows.entities) ++result_.entities_by_type[std::string(row.type)];
    std::string path = parser::path_text(item.entry.path);
    if (item.symbols) symbols_[path] = std::move(*item.symbols);
    add_manifest_row(std::move(path), item.entry, std::move(item.content_hash));
    for (std::size_t i = 0; i < item.to_embed.ids.size(); ++i)
      embed_queue_.push(item.to_embed.ids[i], std::move(item.to_embed.texts[i]));
    batch_.push_back(std::move(*item.stored));
    return {};
  }

  void add_manifest_row(std::string path, const FileEntry& entry, std::string hash) {
    if (incremental_) {
      const auto found = computed_hashes_.find(entry.path);
      if (found == computed_hashes_.end()) return;
      hash = found->second;
    }
    // The content was read after the run started; a write later in the same second as the time
    // recorded here would keep size and time, so such a time must not pass the shortcut.
    const auto mtime = static_cast<std::int64_t>(entry.mtime_secs);
    manifest_updates_.push_back({std::move(path),
                                 std::move(hash),
                                 {},
                                 static_cast<std::int64_t>(entry.size),
                                 mtime >= run_start_secs_ ? kUntrustedMtime : mtime});
  }

  Result<void> store_batch() {
    std::vector<db::FileRows> files;
    files.reserve(batch_.size());
    for (BatchFile& file : batch_) files.push_back(std::move(file.rows));
    if (bulk_writer_)
      LS_TRY(bulk_writer_->batch_insert_file_rows(files));
    else
      LS_TRY(db_.batch_insert_file_rows(files));
    if (reconcile_needed_) {
      exit_if_asked("before-reconcile");
      std::vector<db::FileKeptIds> kept;
      kept.reserve(batch_.size());
      for (std::size_t i = 0; i < batch_.size(); ++i)
        kept.push_back({std::move(files[i].path), std::move(batch_[i].entity_ids)});
      LS_TRY(db_.reconcile_file_entities(kept));
    }
    return {};
  }

  Result<void> flush_batch() {
    ++batch_number_;
    std::uint64_t entities = 0;
    for (const BatchFile& file : batch_) entities += file.rows.entities.size();
    const auto start = Clock::now();
    LS_TRY(store_batch());
    const auto insert = Clock::now() - start;
    insert_time_ += insert;
    exit_if_asked("after-batch-commit");
    const auto embed = service_ ? LS_TRY(flush_embeddings()) : Clock::duration{};
    if (batch_number_ % 20 == 0)
      logger()->info(
          "Batch {}: {} files / {} entities | insert {}ms, embed {}ms | totals: {} files, {} entities, {} embeddings, "
          "{:.0f}s elapsed",
          batch_number_, batch_.size(), entities, whole_ms(insert), whole_ms(embed), result_.files_parsed,
          result_.entities_extracted, result_.vectors_stored, seconds_since(phase_start_));
    batch_.clear();
    return {};
  }

  // Embeds what the stored batches queued; answers how long it took.
  Result<Clock::duration> flush_embeddings() {
    const auto start = Clock::now();
    // The vectors are written on other connections, which would wait for the bulk writer's lock.
    if (bulk_writer_ && !embed_queue_.empty()) LS_TRY(bulk_writer_->commit());
    const FlushCounts counts =
        LS_TRY(flush_embedding_batch(db_.pool(), *service_, config_.embedding_batch_size, embed_queue_, embed_run_));
    result_.vectors_stored += counts.vectors_stored;
    result_.cache_hits += counts.cache_hits;
    const auto took = Clock::now() - start;
    embed_time_ += took;
    return took;
  }

  Result<void> end_phase() {
    if (!batch_.empty()) {
      LS_TRY(store_batch());
      batch_.clear();
    }
    if (bulk_writer_) LS_TRY(bulk_writer_->commit());
    if (!embed_queue_.empty()) LS_TRY(flush_embeddings());
    report_unavailable_model(embed_run_);
    if (embed_run_.model_unavailable) {
      result_.embedding_model_unavailable = embed_run_.model_unavailable->message();
      result_.vectors_missing = embed_run_.texts_left;
    }
    logger()->info(
        "Phase 2 complete in {:.1f}s: {} files, {} entities | DB insert {:.1f}s, embedding {:.1f}s for {} stored "
        "(remainder ≈ parse/extract)",
        seconds_since(phase_start_), result_.files_parsed, result_.entities_extracted,
        std::chrono::duration<double>(insert_time_).count(), std::chrono::duration<double>(embed_time_).count(),
        result_.vectors_stored);
    return {};
  }

  // Last of all: a file's manifest row vouches for everything the run derives from it, the
  // cross-file edges included, so a run killed before this point redoes those files next time.
  Result<void> write_manifest() {
    exit_if_asked("before-manifest-write");
    if (!removed_paths_.empty()) LS_TRY(db::delete_scan_manifest_entries(db_.pool(), removed_paths_));
    if (manifest_updates_.empty()) return {};
    const std::string parsed_at = db::display_time_text(model::DateTime::now());
    for (db::ScanManifestEntry& row : manifest_updates_) row.last_parsed_at = parsed_at;
    LS_TRY(db::batch_upsert_scan_manifest(db_.pool(), manifest_updates_));
    if (incremental_)
      logger()->info("Incremental: updated manifest for {} files", manifest_updates_.size());
    else
      logger()->info("Seeded manifest for {} files", manifest_updates_.size());
    return {};
  }

  // The manifest as the run's writes left it, for the next run to start from.
  void keep_manifest() {
    for (const std::string& path : removed_paths_) manifest_.erase(path);
    if (incremental_)
      for (const std::string& path : failed_paths_) manifest_.erase(path);
    for (db::ScanManifestEntry& row : manifest_updates_)
      manifest_.insert_or_assign(std::move(row.path),
                                 db::ManifestFacts{std::move(row.content_hash), row.size_bytes, row.mtime_secs});
    known_->keep(std::move(manifest_), db_);
  }

  Result<void> finish_phases(std::vector<FileEntry> unchanged) {
    if (!removed_paths_.empty()) {
      const db::RemovedFileRows removed = LS_TRY(db_.delete_removed_files(removed_paths_));
      logger()->info("{} {} removed files ({} entities, {} relationships)",
                     incremental_ ? "Incremental: cleaned up" : "Cleaned up", removed_paths_.size(),
                     removed.entities, removed.relationships);
    }
    // A file that fails to parse now is stored as a fresh run stores it, not at all: its rows, its
    // files row and its manifest row go here.
    if (incremental_ && !failed_paths_.empty()) {
      const std::vector<std::string> failed(failed_paths_.begin(), failed_paths_.end());
      if (LS_TRY(db_.delete_removed_files(failed)).entities > 0) stored_rows_deleted_ = true;
      LS_TRY(db::delete_scan_manifest_entries(db_.pool(), failed));
    }
    if (config_.cross_file_enabled)
      LS_TRY(cross_file_phase(std::move(unchanged)));
    else if (incremental_)
      LS_TRY(sweep_edges_found_by(changed_paths_, {}));
    return write_manifest();
  }

  // The cross-file edges the files found that resolving found no more. A changed file is stored
  // over its rows, so its edges stay until here.
  Result<std::uint64_t> sweep_edges_found_by(std::span<const std::string> paths, const db::EdgeKeys& found) const {
    return db::delete_cross_file_edges_found_by_except(db_.pool(), paths, found);
  }

  // Reads the unchanged files' symbols and imports again so that the phase resolves the whole tree,
  // as a full run does; only needed when something changed. An unchanged file whose symbols
  // cannot be had fails the run: resolving without them would sweep the edges into the file,
  // and its manifest row would keep the next run from finding them again.
  Result<void> seed_unchanged(std::vector<FileEntry> unchanged) {
    const std::size_t concurrency = effective_parse_concurrency(config_.parse_concurrency);
    ParseStream<SeededFile> stream(std::move(unchanged), seed_with(pipeline_.parser()), failed_seed, concurrency,
                                   concurrency * kSeedLookaheadPerWorker);
    while (auto item = stream.next()) {
      if (item->failure) return seed_failure(item->entry, std::move(*item->failure));
      if (item->prose) {
        auto stored = db_.get_entities_by_file(item->prose->file_info.path);
        if (!stored) return seed_failure(item->entry, std::move(stored.error()));
        item->prose->entities = std::move(*stored);
        item->symbols = symbols_of(*item->prose, false);
      }
      if (item->symbols) symbols_.emplace(parser::path_text(item->entry.path), std::move(*item->symbols));
    }
    return {};
  }

  static std::unexpected<Error> seed_failure(const FileEntry& entry, Error error) {
    logger()->error("Phase 3: symbols of unchanged file {} unavailable: {}", entry.path, error.message());
    return std::unexpected(std::move(error));
  }

  Result<void> cross_file_phase(std::vector<FileEntry> unchanged) {
    logger()->info("Phase 3: Extracting cross-file relationships...");
    const auto start = Clock::now();
    // Rows stored, deleted or gone change what resolves where: for the edit alone when its scope
    // allows, else over the whole tree. A file that failed again as before changed nothing.
    const bool rows_changed =
        !incremental_ || result_.files_parsed > 0 || stored_rows_deleted_ || !removed_paths_.empty();
    parser::CrossFileRelationshipExtractor extractor;
    extractor.mode = config_.cross_file_mode;
    const bool resolving = config_.cross_file_mode != parser::CrossFileMode::off;
    std::optional<std::set<std::string>> changed_names;
    if (incremental_ && rows_changed && resolving) changed_names = names_changed_by_edit();
    const bool scoped = changed_names && LS_TRY(scope_to_edit(*changed_names, unchanged, extractor));
    const bool whole_tree = rows_changed && !scoped;
    if (incremental_ && whole_tree && resolving) LS_TRY(seed_unchanged(std::move(unchanged)));
    std::size_t entries = 0;
    for (const auto& [path, file] : symbols_) entries += file.entries.size();
    extractor.symbol_table.reserve(entries);
    // Each file's part is freed once moved, so the run never holds the table twice.
    for (auto file = symbols_.begin(); file != symbols_.end(); file = symbols_.erase(file)) {
      for (parser::SymbolEntry& entry : file->second.entries) extractor.symbol_table.add_entry(std::move(entry));
      if (!file->second.imports.empty())
        extractor.symbol_table.add_imports(file->first, std::move(file->second.imports));
    }
    // Over stored rows, the stored cross-file edges that are found again stay where they are and
    // those not found again are swept at the end, so resolving the whole tree again writes only
    // what changed. An empty database just takes every edge.
    db::EdgeKeys found;
    const parser::CrossFileStore store{[&](std::span<const model::Uuid> ids) -> Result<parser::BodyMap> {
                                         auto bodies = LS_TRY(stored_bodies(ids));
                                         return parser::BodyMap(std::make_move_iterator(bodies.begin()),
                                                                std::make_move_iterator(bodies.end()));
                                       },
                                       [&](const std::vector<model::Relationship>& edges) -> Result<std::uint64_t> {
                                         auto rows = relationship_rows(edges);
                                         if (bulk_writer_) return bulk_writer_->insert_relationships(rows);
                                         // The first edge of a key is the one a run into an empty database keeps.
                                         std::vector<db::RelationshipRow> first;
                                         for (db::RelationshipRow& row : rows)
                                           if (found.insert(db::edge_key(row)).second) first.push_back(std::move(row));
                                         const auto stored =
                                             LS_TRY(db::upsert_cross_file_relationships(db_.pool(), first));
                                         exit_if_asked("cross-file-edges-stored");
                                         return stored;
                                       }};
    const std::size_t total = LS_TRY(extractor.extract_all_relationships(store));
    if (bulk_writer_) LS_TRY(bulk_writer_->commit());
    std::optional<std::uint64_t> swept;
    if (whole_tree && !empty_at_start_ && extractor.effective_mode() != parser::CrossFileMode::off)
      swept = LS_TRY(db::delete_cross_file_edges_except(db_.pool(), root_prefix_, found));
    else if (incremental_)
      swept = LS_TRY(sweep_edges_found_by(scoped ? resolved_again_ : changed_paths_, found));
    if (swept) logger()->debug("Phase 3: {} cross-file relationships no longer found", *swept);
    result_.cross_file_relationships = total;
    result_.relationships_extracted += total;
    logger()->info("Phase 3 complete in {:.1f}s: {} cross-file relationships from {} symbols", seconds_since(start),
                   total, extractor.symbol_table.size());
    return {};
  }

  // Read on the bulk writer's connection while there is one: a file without a journal locks other
  // readers out once the writer's pending rows spill.
  Result<std::map<model::Uuid, std::string>> stored_bodies(std::span<const model::Uuid> ids) {
    return bulk_writer_ ? bulk_writer_->entity_bodies(ids) : db_.get_entity_bodies(ids);
  }

  // Whether the edit can be resolved without the whole tree; if so, sets the extractor up for it.
  // The files re-resolved are the changed ones and, when `changed_names` is not empty, the
  // unchanged files whose text names one of them (read again for their symbols and imports). The
  // edges other files had into the changed ones are restored where their entity is still there.
  // The extractor gets those files as its only sources and a table holding, besides their own
  // entries, every stored entry bearing a name they resolve. The mode a whole-tree table would
  // take is fixed here, since this table is smaller; an edit that moves the count across the
  // automatic limit changes every file's edges, and so does not take this road.
  Result<bool> scope_to_edit(const std::set<std::string>& changed_names, const std::vector<FileEntry>& unchanged,
                             parser::CrossFileRelationshipExtractor& extractor) {
    parser::CrossFileMode mode = extractor.mode;
    if (mode == parser::CrossFileMode::automatic) {
      const auto now = LS_TRY(db::count_entities_under(db_.pool(), root_prefix_));
      std::uint64_t before = now;
      for (const auto& [path, state] : edit_scope_->before) before += state.symbols.size();
      for (const std::string& path : changed_paths_) before -= entries_of(path).size();
      const auto mode_for = [](std::uint64_t entities) {
        return entities <= parser::CrossFileRelationshipExtractor::auto_mode_limit
                   ? parser::CrossFileMode::calls_and_type_uses
                   : parser::CrossFileMode::type_uses;
      };
      if (mode_for(before) != mode_for(now)) return false;
      mode = mode_for(now);
    }
    // The mode is not stored; a graph without calls edges may have been made without the call
    // search, and one with them was made with it.
    const bool calls_searched = mode == parser::CrossFileMode::calls_and_type_uses && extractor.call_search_enabled;
    if (LS_TRY(db::has_cross_file_calls_under(db_.pool(), root_prefix_)) != calls_searched) return false;
    std::vector<FileEntry> naming;
    if (!changed_names.empty()) {
      const std::vector<bool> found = NameMentions(changed_names, calls_searched).in_files(unchanged);
      for (std::size_t i = 0; i < unchanged.size(); ++i)
        if (found[i]) naming.push_back(unchanged[i]);
      if (naming.size() > unchanged.size() / 2) return false;  // resolving the whole tree is as cheap
    }
    extractor.mode = mode;
    resolved_again_ = changed_paths_;
    for (const FileEntry& file : naming) resolved_again_.push_back(parser::path_text(file.path));
    const std::size_t naming_files = naming.size();
    LS_TRY(seed_unchanged(std::move(naming)));
    std::set<std::string> names;
    for (const std::string& path : resolved_again_) {
      const auto file = symbols_.find(path);
      if (file == symbols_.end()) continue;  // an unchanged file that gave nothing
      std::vector<model::Uuid> ids;
      for (const parser::SymbolEntry& entry : file->second.entries)
        if (entry.has_body) ids.push_back(entry.entity_id);
      auto stored_bodies = LS_TRY(db_.get_entity_bodies(ids));
      const parser::BodyMap bodies(std::make_move_iterator(stored_bodies.begin()),
                                   std::make_move_iterator(stored_bodies.end()));
      for (const parser::SymbolEntry& entry : file->second.entries)
        for (std::string& name : extractor.names_to_resolve(entry, extractor.mode, bodies))
          names.insert(std::move(name));
      for (const parser::ImportInfo& import : file->second.imports)
        names.insert(import.lookup_name.value_or(import.local_name));
    }
    const std::vector<std::string> wanted(names.begin(), names.end());
    for (db::StoredSymbol& stored :
         LS_TRY(db::stored_symbols_named(db_.pool(), wanted, root_prefix_, resolved_again_))) {
      parser::SymbolEntry entry;
      entry.name = std::move(stored.name);
      entry.file_path = stored.file_path;
      entry.language = std::move(stored.language);
      entry.entity_type = std::move(stored.type);
      entry.entity_id = stored.id;
      symbols_[std::move(stored.file_path)].entries.push_back(std::move(entry));
    }
    extractor.source_files.emplace(resolved_again_.begin(), resolved_again_.end());
    if (changed_names.empty())
      logger()->info("Incremental: names unchanged; re-resolving {} changed files against {} stored symbols",
                     changed_paths_.size(), names.size());
    else
      logger()->info(
          "Incremental: {} names changed; re-resolving {} changed files and {} files naming them against {} stored "
          "symbols",
          changed_names.size(), changed_paths_.size(), naming_files, names.size());
    return true;
  }

  // A parsed file's symbol entries; none for a file that failed.
  std::span<const parser::SymbolEntry> entries_of(const std::string& path) const {
    const auto file = symbols_.find(path);
    if (file == symbols_.end()) return {};
    return file->second.entries;
  }

  // Beyond this many changed files, resolving the whole tree again is as cheap.
  static constexpr std::size_t kMaxScopedFiles = 256;

  struct EditScope {
    std::vector<std::string> removed;  // the files gone since the last run
    std::map<std::string, db::StoredFileState> before;
    std::map<std::string, std::string> manifest_hashes;
  };

  const CodebasePipeline& pipeline_;
  const PipelineConfig& config_;
  // The database the run writes to: the pipeline's, or the new file while one is built beside it.
  db::Database current_;
  const db::Database& db_;
  const bool may_build_beside_;
  std::optional<db::Replacement> replacement_;
  bool replacement_refused_ = false;
  const embeddings::EmbeddingService* service_;  // null when the run stores no vectors
  fs::path root_;
  std::string root_prefix_;  // path text of the root with a trailing "/"
  // As configured, unless an unfinished run is being repaired: then every file is indexed again.
  bool incremental_;
  bool repairing_ = false;
  bool marked_ = false;  // the target records this run as begun
  std::int64_t run_start_secs_ = 0;
  PipelineResult result_;

  KnownIndex* known_;  // what a watcher keeps between runs; null for a one-off run
  db::ScanManifest manifest_;
  std::vector<const db::ManifestFacts*> rows_of_files_;  // each discovered file's row, or null
  std::map<std::string, std::string> computed_hashes_;
  std::vector<std::string> removed_paths_;
  std::unordered_set<std::string> failed_paths_;  // files whose parse failed in this run
  std::vector<std::string> changed_paths_;        // the new and changed files, as the run stores them
  bool stored_rows_deleted_ = false;              // an incremental run deleted rows of changed files
  bool empty_at_start_ = false;                   // a full run found no entities stored
  std::vector<db::ScanManifestEntry> manifest_updates_;

  Clock::time_point phase_start_;
  Clock::duration insert_time_{};
  Clock::duration embed_time_{};
  EmbeddingQueue embed_queue_;  // entities stored and not yet embedded
  EmbeddingRunState embed_run_;
  std::uint64_t batch_number_ = 0;
  bool reconcile_needed_ = false;
  std::optional<db::BulkWriter> bulk_writer_;  // a full run into an empty database writes through it
  std::optional<EditScope> edit_scope_;        // an incremental run's changed files, before their rows went
  std::vector<std::string> resolved_again_;    // the files an incremental run re-resolved, when not all
  std::vector<BatchFile> batch_;
  SymbolsByFile symbols_;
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
  const auto guard = utils::MemoryGuard::new_adaptive();
  if (guard.is_critical()) {
    logger()->warn(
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
    logger()->warn(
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
  logger()->warn("The index built beside {} could not replace it ({}); indexing into it directly", database().path(),
                 result.error().message());
  return Run(*this, root, known, false).execute();
}

}  // namespace larkspindle::pipeline
