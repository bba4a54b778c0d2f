#include "core/pipeline/discovery.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <utility>

#include "core/database/project_layouts.hpp"
#include "core/database/time_text.hpp"
#include "core/database/unfinished_runs.hpp"
#include "core/database/vector_store.hpp"
#include "core/parser/languages.hpp"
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

}  // namespace

Result<std::vector<FileEntry>> Discovery::discover(std::int64_t run_start_secs) {
  run_start_secs_ = run_start_secs;
  pipeline_logger()->info("Phase 1: Discovering files in {}", root_.string());
  // Read while the tree is walked: neither needs the other.
  auto manifest = std::async(std::launch::async, [this] { return manifest_at_start(); });
  auto discovered = [&]() -> Result<std::vector<FileEntry>> {
    processing::FileScanner scanner{build_file_filter(config_)};
    processing::ScannedTree tree = LS_TRY(scanner.scan_tree(root_));
    pipeline_logger()->info("Discovered {} files", tree.files.size());
    projects_ = project_layout(root_prefix_, std::move(tree.manifests));
    return std::move(tree.files);
  }();
  auto loaded = manifest.get();
  if (!discovered) return std::unexpected(std::move(discovered.error()));
  header_language_ = parser::header_language_of_tree(*discovered);
  manifest_ = LS_TRY(std::move(loaded));
  stored_projects_ = LS_TRY(db::stored_project_layout(db_.pool(), root_prefix_));
  if (!LS_TRY(db::unfinished_runs_overlapping(target_.pool(), root_prefix_)).empty()) {
    pipeline_logger()->warn(
        "An earlier indexing run of {} did not finish; indexing every file again to repair the index",
        root_.string());
    repairing_ = true;
    incremental_ = false;
  }
  return discovered;
}

Result<db::ScanManifest> Discovery::manifest_at_start() const {
  if (db::ScanManifest* known = known_ ? known_->current_manifest(db_) : nullptr) {
    db::ScanManifest taken = std::move(*known);
    known_->forget();  // the run keeps it again when it has written all it writes
    pipeline_logger()->debug("Manifest of {} files known from the last run", taken.size());
    return taken;
  }
  return db::load_scan_manifest_by_path(db_.pool());
}

Result<void> Discovery::find_removed_files(const std::vector<FileEntry>& files) {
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
    pipeline_logger()->info("Incremental: {} files removed since last scan", removed_paths_.size());
  return {};
}

// A run that did not finish may have stored files that its manifest rows never listed and that
// are gone since.
Result<void> Discovery::add_stored_files_not_listed(const std::vector<FileEntry>& files) {
  std::unordered_set<std::string> listed(removed_paths_.begin(), removed_paths_.end());
  for (const FileEntry& file : files) listed.insert(parser::path_text(file.path));
  for (std::string& path : LS_TRY(db::stored_file_paths_under(target_.pool(), root_prefix_)))
    if (!listed.contains(path)) removed_paths_.push_back(std::move(path));
  std::ranges::sort(removed_paths_);
  return {};
}

std::size_t Discovery::rows_under_root() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(manifest_, [&](const auto& row) { return lies_under(row.first, root_prefix_); }));
}

Result<std::vector<FileEntry>> Discovery::detect_changes(std::vector<FileEntry>& files) {
  const auto shortcut = [&](std::size_t i) {
    const db::ManifestFacts* row = rows_of_files_[i];
    return row && static_cast<std::uint64_t>(row->size_bytes) == files[i].size &&
           static_cast<std::uint64_t>(row->mtime_secs) == files[i].mtime_secs && row->ctime_ns == files[i].ctime_ns;
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!shortcut(i)) candidates.push_back(i);
  std::vector<Result<std::string>> hashes(candidates.size(), std::string{});
  tbb::parallel_for(std::size_t{0}, candidates.size(),
                    [&](std::size_t i) { hashes[i] = hash_listed_file(tree_, files[candidates[i]].path); });
  std::vector<bool> same(files.size(), true);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::size_t file = candidates[i];
    const db::ManifestFacts* row = rows_of_files_[file];
    same[file] = hashes[i] && row && row->content_hash == *hashes[i];
    if (!hashes[i]) {
      pipeline_logger()->warn("Failed to hash {}: {}", files[file].path, hashes[i].error().message());
      continue;
    }
    computed_hashes_[files[file].path] = std::move(*hashes[i]);
    // A row whose size or times are not the file's (stored without a time, or the file touched)
    // takes the file's once the content proves unchanged, or the file would be hashed on every run.
    if (same[file])
      add_row(parser::path_text(files[file].path), files[file], {}, std::string(tree_language_of(*row, files[file])),
              row->outcome);
  }
  const auto unchanged_at = [&](std::size_t i) {
    if (!same[i]) return false;
    const db::ManifestFacts& row = *rows_of_files_[i];
    // A file no parser read is read once one reads its name (a grammar built in since, say).
    if (row.outcome == db::ParseOutcome::no_parser) return !parser::parses_by_name(files[i].path);
    // A header the tree gave its language is changed when the tree now gives another.
    const std::string_view given = tree_language_of(row, files[i]);
    return given.empty() || given == header_language_;
  };
  // The unchanged files, nearly all of them on a re-run, stay in place; the others move out. A
  // file whose parse failed, or that no parser reads, stored nothing to resolve against.
  std::vector<FileEntry> kept;
  std::size_t unchanged_count = 0;
  std::size_t unstored_count = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!unchanged_at(i)) {
      kept.push_back(std::move(files[i]));
      continue;
    }
    if (rows_of_files_[i]->outcome != db::ParseOutcome::stored) {
      ++unstored_count;
      continue;
    }
    if (i != unchanged_count) files[unchanged_count] = std::move(files[i]);
    ++unchanged_count;
  }
  files.resize(unchanged_count);
  std::vector<FileEntry> unchanged = std::exchange(files, std::move(kept));
  rows_of_files_.clear();
  unchanged_unstored_ = unstored_count;
  const std::uint64_t skipped = unchanged.size() + unstored_count;
  const std::uint64_t hashed = computed_hashes_.size();
  pipeline_logger()->info("Incremental: skipped {} unchanged files ({} hashed, {} mtime-fast-pathed), processing {}",
                          skipped, hashed, skipped > hashed ? skipped - hashed : 0, files.size());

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
  if (config_.cross_file_enabled && config_.cross_file_mode != parser::CrossFileMode::off &&
      !(changed_paths_.empty() && removed_paths_.empty()))
    edit_scope_ = read_edit_scope(std::move(spellings));
  if (!known_) manifest_.clear();
  LS_TRY(db::delete_file_vectors(db_.pool(), changed_paths_));
  if (!other_spellings.empty()) {
    const db::DeletedRows deleted = LS_TRY(db_.delete_entities_by_file_paths(other_spellings));
    stored_rows_deleted_ = deleted.entities > 0;
    if (deleted.entities > 0)
      pipeline_logger()->info("Incremental: deleted {} stale entities and {} relationships for {} changed files",
                              deleted.entities, deleted.relationships, files.size());
  }
  return unchanged;
}

// Any failure here only means the whole tree is resolved again. Each changed, added and removed
// file counts once, whatever number of spellings its rows may be stored under.
EditScopeRead Discovery::read_edit_scope(std::vector<std::string> spellings) const {
  if (const std::size_t files = changed_paths_.size() + removed_paths_.size(); files > kMaxScopedFiles)
    return std::unexpected(WholeTree{WholeTreeReason::too_many_changes,
                                     fmt::format("{} files, more than {}", files, kMaxScopedFiles)});
  spellings.insert(spellings.end(), removed_paths_.begin(), removed_paths_.end());
  auto states = db::load_stored_file_states(db_.pool(), spellings);
  if (!states) return std::unexpected(WholeTree{WholeTreeReason::stored_rows_not_read, states.error().message()});
  auto calls_edges = db::has_cross_file_calls_under(db_.pool(), root_prefix_);
  if (!calls_edges)
    return std::unexpected(WholeTree{WholeTreeReason::stored_rows_not_read, calls_edges.error().message()});
  // A row of a file that stored nothing vouches for no stored rows: such a file changed or removed
  // is as one that was never there.
  EditScope scope{{}, std::move(*states), {}, *calls_edges};
  for (const std::string& path : changed_paths_)
    if (const auto row = manifest_.find(path); row != manifest_.end() && row->second.outcome == db::ParseOutcome::stored)
      scope.manifest_hashes.emplace(path, row->second.content_hash);
  for (const std::string& path : removed_paths_) {
    const db::ManifestFacts& row = manifest_.at(path);
    if (row.outcome != db::ParseOutcome::stored) continue;
    scope.removed.push_back(path);
    scope.manifest_hashes.emplace(path, row.content_hash);
  }
  return scope;
}

void Discovery::add_manifest_row(std::string path, const FileEntry& entry, std::string hash,
                                 std::string tree_language) {
  add_row(std::move(path), entry, std::move(hash), std::move(tree_language), db::ParseOutcome::stored);
}

void Discovery::add_unstored_row(std::string path, const FileEntry& entry, std::string hash,
                                 db::ParseOutcome outcome) {
  // Under another tree language the header may parse, as a full run would try it.
  std::string tree_language(parser::is_shared_header_extension(entry.extension) ? header_language_ : "");
  add_row(std::move(path), entry, std::move(hash), std::move(tree_language), outcome);
}

void Discovery::add_row(std::string path, const FileEntry& entry, std::string hash, std::string tree_language,
                        db::ParseOutcome outcome) {
  // A parsed file's hash is of the text the parse read, which a change since the hashing may
  // have made other than the hashed one.
  if (incremental_ && hash.empty()) {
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
                               mtime >= run_start_secs_ ? kUntrustedMtime : mtime,
                               std::move(tree_language),
                               outcome,
                               entry.ctime_ns});
}

Result<void> Discovery::write_manifest() {
  exit_if_asked("before-manifest-write");
  if (!removed_paths_.empty()) LS_TRY(db::delete_scan_manifest_entries(db_.pool(), removed_paths_));
  // With the manifest rows, as it too vouches for the stored edges.
  if (projects_changed()) LS_TRY(db::store_project_layout(db_.pool(), root_prefix_, projects_.digest()));
  if (manifest_updates_.empty()) return {};
  const std::string parsed_at = db::display_time_text(model::DateTime::now());
  for (db::ScanManifestEntry& row : manifest_updates_) row.last_parsed_at = parsed_at;
  LS_TRY(db::batch_upsert_scan_manifest(db_.pool(), manifest_updates_));
  if (incremental_)
    pipeline_logger()->info("Incremental: updated manifest for {} files", manifest_updates_.size());
  else
    pipeline_logger()->info("Seeded manifest for {} files", manifest_updates_.size());
  return {};
}

void Discovery::keep_manifest(const std::unordered_set<std::string>& failed_paths) {
  for (const std::string& path : removed_paths_) manifest_.erase(path);
  for (const std::string& path : failed_paths) manifest_.erase(path);
  for (db::ScanManifestEntry& row : manifest_updates_)
    manifest_.insert_or_assign(std::move(row.path),
                               db::ManifestFacts{std::move(row.content_hash), row.size_bytes, row.mtime_secs,
                                                 std::move(row.tree_language), row.outcome, row.ctime_ns});
  known_->keep(std::move(manifest_), db_);
}

}  // namespace larkspindle::pipeline
