#include "core/pipeline/discovery.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <iterator>
#include <utility>

#include "core/database/root_records.hpp"
#include "core/database/time_text.hpp"
#include "core/database/unfinished_runs.hpp"
#include "core/database/vector_store.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/stored_facts.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "core/pipeline/run_context.hpp"
#include "core/processing/file_read.hpp"
#include "core/utils/security.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::pipeline {

using processing::FileEntry;

namespace {

// Stored in place of a modification time that cannot vouch for the content: no file has it, so
// the size-and-time shortcut never passes and the next run hashes the file.
constexpr std::int64_t kUntrustedMtime = -1;

bool lies_under(std::string_view path, std::string_view root_prefix) { return path.starts_with(root_prefix); }

// This build's format of the parse facts a files row stores, as a root's record holds it.
std::string current_facts_format() { return std::to_string(parser::kStoredFactsFormat); }

// The content hash of a file the scan listed, opened as the parse opens it.
Result<std::string> hash_listed_file(const processing::ScannedRoot& tree, const std::string& path) {
  const processing::RegularFile file = LS_TRY(tree.open(path));
  return utils::compute_file_hash(file.fd());
}

// The language the tree gave the file of `row` when it was parsed, "" when its name or text
// decided it. A row from before the tree had a say gave an undecided header C, as the parse did then.
std::string_view tree_language_of(const db::ManifestFacts& row, const FileEntry& file) {
  if (row.tree_language) return *row.tree_language;
  return parser::is_shared_header_extension(file.extension) ? "c" : "";
}

// The projects of the tree, their folders spelled as the run stores paths.
processing::ProjectLayout project_layout(std::string_view root_prefix, std::vector<processing::ProjectManifest> found) {
  for (processing::ProjectManifest& manifest : found) manifest.folder = parser::path_text(manifest.folder);
  processing::ProjectLayout layout(std::string(root_prefix.substr(0, root_prefix.size() - 1)), found);
  if (!layout.folders().empty())
    pipeline_logger()->debug("{} projects besides the root's, from {} manifests", layout.folders().size(), found.size());
  return layout;
}

// Each listed file's row, or null.
std::vector<const db::ManifestFacts*> rows_of(const db::ScanManifest& manifest, const std::vector<FileEntry>& files) {
  std::vector<const db::ManifestFacts*> rows;
  rows.reserve(files.size());
  for (const FileEntry& file : files) {
    // A path that is UTF-8 is its own path text.
    const auto row = utils::is_valid_utf8(file.path) ? manifest.find(std::string_view(file.path))
                                                     : manifest.find(parser::path_text(file.path));
    rows.push_back(row == manifest.end() ? nullptr : &row->second);
  }
  return rows;
}

// Whether the file of a manifest row outside the run's root is gone: that root was moved or
// deleted since, and no run of it will ever list the row again. A row of another root whose file
// is there stays that root's.
bool file_gone(const std::string& path) {
  struct stat info {};
  return path.starts_with('/') && ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The manifest paths the run removes, sorted: those under the root that the scan no longer lists,
// and those elsewhere whose files are gone; `rows_of_files` are the listed files' rows. Every
// listed file lies under the root, so a manifest of no more rows than were listed has none to
// remove.
std::vector<std::string> removed_from(const db::ScanManifest& manifest,
                                      const std::vector<const db::ManifestFacts*>& rows_of_files,
                                      std::string_view root_prefix) {
  const auto listed = static_cast<std::size_t>(std::ranges::count_if(rows_of_files, [](auto row) { return row; }));
  std::vector<std::string> removed;
  if (manifest.size() > listed) {
    std::unordered_set<const db::ManifestFacts*> found(rows_of_files.begin(), rows_of_files.end());
    for (const auto& [path, row] : manifest)
      if (lies_under(path, root_prefix) ? !found.contains(&row) : file_gone(path)) removed.push_back(path);
    std::ranges::sort(removed);
  }
  return removed;
}

// A run that did not finish may have stored files that its manifest rows never listed and that
// are gone since.
void add_stored_files_not_listed(std::vector<std::string>& removed, const std::vector<std::string>& stored_paths,
                                 const std::vector<FileEntry>& files) {
  std::unordered_set<std::string> listed(removed.begin(), removed.end());
  for (const FileEntry& file : files) listed.insert(parser::path_text(file.path));
  for (const std::string& path : stored_paths)
    if (!listed.contains(path)) removed.push_back(path);
  std::ranges::sort(removed);
}

}  // namespace

Discovery::Discovery(const PipelineConfig& config, std::filesystem::path root)
    : config_(config), root_(std::move(root)), root_prefix_(parser::path_text(root_) + "/") {}

Result<Listing> Discovery::discover(const db::Database& target, KnownIndex* known) const {
  pipeline_logger()->info("Phase 1: Discovering files in {}", root_.string());
  Discovered found;
  // Read while the tree is walked: neither needs the other.
  auto manifest = std::async(std::launch::async, [&target, known]() -> Result<db::ScanManifest> {
    if (db::ScanManifest* kept = known ? known->current_manifest(target) : nullptr) {
      db::ScanManifest taken = std::move(*kept);
      known->forget();  // the run keeps it again when it has written all it writes
      pipeline_logger()->debug("Manifest of {} files known from the last run", taken.size());
      return taken;
    }
    return db::load_scan_manifest_by_path(target.pool());
  });
  auto discovered = [&]() -> Result<std::vector<FileEntry>> {
    processing::FileScanner scanner{build_file_filter(config_)};
    processing::ScannedTree tree = LS_TRY(scanner.scan_tree(root_));
    pipeline_logger()->info("Discovered {} files", tree.files.size());
    found.projects = project_layout(root_prefix_, std::move(tree.manifests));
    return std::move(tree.files);
  }();
  auto loaded = manifest.get();
  if (!discovered) return std::unexpected(std::move(discovered.error()));
  found.header_language = parser::header_language_of_tree(*discovered);
  found.manifest = LS_TRY(std::move(loaded));
  found.stored_projects = LS_TRY(db::stored_root_record(target.pool(), db::RootRecord::project_layout, root_prefix_));
  found.incremental = config_.incremental;
  if (!LS_TRY(db::unfinished_runs_overlapping(target.pool(), root_prefix_)).empty()) {
    pipeline_logger()->warn(
        "An earlier indexing run of {} did not finish; indexing every file again to repair the index",
        root_.string());
    found.incremental = false;
    found.stored_paths = LS_TRY(db::stored_file_paths_under(target.pool(), root_prefix_));
  } else if (const auto format =
                 LS_TRY(db::stored_root_record(target.pool(), db::RootRecord::parse_facts_format, root_prefix_));
             format != current_facts_format()) {
    // Stored by another build, the rows' call sites, imports and left-out lines would be read as if
    // their numbers meant this build's.
    found.stored_paths = LS_TRY(db::stored_file_paths_under(target.pool(), root_prefix_));
    if (!found.stored_paths.empty()) {
      if (found.incremental)
        pipeline_logger()->warn(
            "The index of {} holds parse facts stored by another build (format {}, this build's {}); indexing every "
            "file again",
            root_.string(), format.value_or("unknown"), current_facts_format());
      found.incremental = false;
    }
  }
  return Listing{std::move(*discovered), std::move(found)};
}

Changes Discovery::classify(std::vector<FileEntry> files, const Discovered& found,
                            const processing::ScannedRoot& tree) const {
  Changes out;
  const std::vector<const db::ManifestFacts*> rows_of_files = rows_of(found.manifest, files);
  out.removed = removed_from(found.manifest, rows_of_files, root_prefix_);
  if (!found.incremental) {
    if (!found.stored_paths.empty()) add_stored_files_not_listed(out.removed, found.stored_paths, files);
    out.changed = std::move(files);
    return out;
  }
  if (!out.removed.empty())
    pipeline_logger()->info("Incremental: {} files removed since last scan", out.removed.size());

  const auto shortcut = [&](std::size_t i) {
    const db::ManifestFacts* row = rows_of_files[i];
    return row && static_cast<std::uint64_t>(row->size_bytes) == files[i].size &&
           static_cast<std::uint64_t>(row->mtime_secs) == files[i].mtime_secs && row->ctime_ns == files[i].ctime_ns;
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!shortcut(i)) candidates.push_back(i);
  std::vector<Result<std::string>> hashes(candidates.size(), std::string{});
  tbb::parallel_for(std::size_t{0}, candidates.size(),
                    [&](std::size_t i) { hashes[i] = hash_listed_file(tree, files[candidates[i]].path); });
  std::vector<bool> same(files.size(), true);
  std::uint64_t hashed = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::size_t file = candidates[i];
    const db::ManifestFacts* row = rows_of_files[file];
    same[file] = hashes[i] && row && row->content_hash == *hashes[i];
    if (!hashes[i]) {
      pipeline_logger()->warn("Failed to hash {}: {}", files[file].path, hashes[i].error().message());
      continue;
    }
    ++hashed;
    if (same[file])
      out.refreshed.push_back({parser::path_text(files[file].path), files[file], std::move(*hashes[i]),
                               std::string(tree_language_of(*row, files[file])), row->outcome});
  }
  const auto unchanged_at = [&](std::size_t i) {
    if (!same[i]) return false;
    const db::ManifestFacts& row = *rows_of_files[i];
    // A file no parser read is read once one reads its name (a grammar built in since, say).
    if (row.outcome == db::ParseOutcome::no_parser) return !parser::parses_by_name(files[i].path);
    // A header the tree gave its language is changed when the tree now gives another.
    const std::string_view given = tree_language_of(row, files[i]);
    return given.empty() || given == found.header_language;
  };
  // The unchanged files, nearly all of them on a re-run, stay in place; the others move out. A
  // file whose parse failed, or that no parser reads, stored nothing to resolve against.
  std::size_t unchanged_count = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!unchanged_at(i)) {
      out.changed_paths.push_back(parser::path_text(files[i].path));
      out.changed.push_back(std::move(files[i]));
      continue;
    }
    if (rows_of_files[i]->outcome != db::ParseOutcome::stored) {
      ++out.unchanged_unstored;
      continue;
    }
    if (i != unchanged_count) files[unchanged_count] = std::move(files[i]);
    ++unchanged_count;
  }
  files.resize(unchanged_count);
  out.unchanged = std::move(files);
  const std::uint64_t skipped = out.unchanged.size() + out.unchanged_unstored;
  pipeline_logger()->info("Incremental: skipped {} unchanged files ({} hashed, {} mtime-fast-pathed), processing {}",
                          skipped, hashed, skipped > hashed ? skipped - hashed : 0, out.changed.size());
  return out;
}

// A changed file is stored over its rows under the spelling the run writes, as a full run stores
// over a stored tree: rows the edit left alike stay untouched, with the edges other files have
// into them, and those it made stale go once the file is stored. Its rows under the other spelling
// go now, and its vectors, made from the text before the edit.
Result<StaleRows> Discovery::delete_stale_rows(const db::Database& db, const Discovered& found,
                                               const Changes& changes) const {
  std::vector<std::string> spellings, other_spellings;
  for (const FileEntry& file : changes.changed) {
    std::vector<std::string> texts = stored_spellings(file.path, root_);
    spellings.insert(spellings.end(), texts.begin(), texts.end());
    other_spellings.insert(other_spellings.end(), std::make_move_iterator(texts.begin() + 1),
                           std::make_move_iterator(texts.end()));
  }
  StaleRows out;
  if (config_.cross_file_enabled && config_.cross_file_mode != parser::CrossFileMode::off &&
      !(changes.changed_paths.empty() && changes.removed.empty()))
    out.edit_scope = read_edit_scope(db, found.manifest, changes, std::move(spellings));
  LS_TRY(db::delete_file_vectors(db.pool(), changes.changed_paths));
  if (!other_spellings.empty()) {
    const db::DeletedRows deleted = LS_TRY(db.delete_entities_by_file_paths(other_spellings));
    out.rows_deleted = deleted.entities > 0;
    if (deleted.entities > 0)
      pipeline_logger()->info("Incremental: deleted {} stale entities and {} relationships for {} changed files",
                              deleted.entities, deleted.relationships, changes.changed.size());
  }
  return out;
}

// A failure here only means the road cannot take the edit alone. Each changed, added and removed
// file counts once, whatever number of spellings its rows may be stored under. The stored rows are
// read beside the parse (a long file's parse leaves cores idle), from a snapshot taken here.
PendingEditScope Discovery::read_edit_scope(const db::Database& db, const db::ScanManifest& manifest,
                                            const Changes& changes, std::vector<std::string> spellings) const {
  if (!edit_scope_worth_reading(changes.changed_paths.size() + changes.removed.size()))
    return PendingEditScope(std::unexpected(std::string("not read: more files changed than the edit road takes")));
  auto snapshot = db::Snapshot::take(db.pool());
  if (!snapshot) return PendingEditScope(std::unexpected(snapshot.error().message()));
  spellings.insert(spellings.end(), changes.removed.begin(), changes.removed.end());
  // A row of a file that stored nothing vouches for no stored rows: such a file changed or removed
  // is as one that was never there.
  EditScope scope;
  for (const std::string& path : changes.changed_paths)
    if (const auto row = manifest.find(path); row != manifest.end() && row->second.outcome == db::ParseOutcome::stored)
      scope.manifest_hashes.emplace(path, row->second.content_hash);
  for (const std::string& path : changes.removed) {
    const db::ManifestFacts& row = manifest.at(path);
    if (row.outcome != db::ParseOutcome::stored) continue;
    scope.removed.push_back(path);
    scope.manifest_hashes.emplace(path, row.content_hash);
  }
  return PendingEditScope(std::async(
      std::launch::async, [snapshot = std::move(*snapshot), spellings = std::move(spellings), scope = std::move(scope),
                           root_prefix = root_prefix_]() mutable -> EditScopeRead {
        // Ended once read, not when the future is: a journal other than WAL keeps writers waiting
        // while it lasts.
        const db::Snapshot read = std::move(snapshot);
        auto states = db::load_stored_file_states(read.connection(), spellings);
        if (!states) return std::unexpected(states.error().message());
        auto calls_edges = db::has_cross_file_calls_under(read.connection(), root_prefix);
        if (!calls_edges) return std::unexpected(calls_edges.error().message());
        scope.before = std::move(*states);
        scope.calls_edges = *calls_edges;
        return scope;
      }));
}

ManifestUpdate::ManifestUpdate(const Discovered& found, const Changes& changes, std::string root_prefix,
                               std::int64_t run_start_secs)
    : root_prefix_(std::move(root_prefix)),
      run_start_secs_(run_start_secs),
      incremental_(found.incremental),
      header_language_(found.header_language),
      removed_(changes.removed) {
  if (found.projects_changed()) projects_to_store_ = found.projects.digest();
  for (const StoredFile& file : changes.refreshed) add_row(file);
}

void ManifestUpdate::add_stored(StoredFile file) {
  file.outcome = db::ParseOutcome::stored;
  add_row(std::move(file));
}

void ManifestUpdate::add_unstored(StoredFile file) {
  // Under another tree language the header may parse, as a full run would try it.
  file.tree_language = parser::is_shared_header_extension(file.entry.extension) ? header_language_ : "";
  add_row(std::move(file));
}

void ManifestUpdate::add_row(StoredFile file) {
  // The content was read after the run started; a write later in the same second as the time
  // recorded here would keep size and time, so such a time must not pass the shortcut.
  const auto mtime = static_cast<std::int64_t>(file.entry.mtime_secs);
  rows_.push_back({std::move(file.path),
                   std::move(file.content_hash),
                   {},
                   static_cast<std::int64_t>(file.entry.size),
                   mtime >= run_start_secs_ ? kUntrustedMtime : mtime,
                   std::move(file.tree_language),
                   file.outcome,
                   file.entry.ctime_ns});
}

Result<void> ManifestUpdate::write(const db::Database& db) {
  exit_if_asked("before-manifest-write");
  if (!removed_.empty()) LS_TRY(db::delete_scan_manifest_entries(db.pool(), removed_));
  // With the manifest rows, as they too vouch for the stored rows.
  if (projects_to_store_)
    LS_TRY(db::store_root_record(db.pool(), db::RootRecord::project_layout, root_prefix_, *projects_to_store_));
  LS_TRY(db::store_root_record(db.pool(), db::RootRecord::parse_facts_format, root_prefix_, current_facts_format()));
  if (rows_.empty()) return {};
  const std::string parsed_at = db::display_time_text(model::DateTime::now());
  for (db::ScanManifestEntry& row : rows_) row.last_parsed_at = parsed_at;
  LS_TRY(db::batch_upsert_scan_manifest(db.pool(), rows_));
  if (incremental_)
    pipeline_logger()->info("Incremental: updated manifest for {} files", rows_.size());
  else
    pipeline_logger()->info("Seeded manifest for {} files", rows_.size());
  return {};
}

void ManifestUpdate::keep(KnownIndex& known, const db::Database& db, db::ScanManifest manifest,
                          const std::unordered_set<std::string>& failed_paths) && {
  for (const std::string& path : removed_) manifest.erase(path);
  for (const std::string& path : failed_paths) manifest.erase(path);
  for (db::ScanManifestEntry& row : rows_)
    manifest.insert_or_assign(std::move(row.path),
                              db::ManifestFacts{std::move(row.content_hash), row.size_bytes, row.mtime_secs,
                                                std::move(row.tree_language), row.outcome, row.ctime_ns});
  known.keep(std::move(manifest), db);
}

}  // namespace larkspindle::pipeline
