// Discovery and the manifest: the files a run lists under its root, which of them the scan
// manifest says are unchanged, which manifest rows are gone from the tree, and the manifest rows
// the run writes back once everything else is written.
//
// Reads: the scan of the root, with the project manifests of its folders; the manifest at the
// start (what a watcher kept, when nothing has written the database since, else the stored rows);
// the target's records of unfinished runs; the record of the projects the stored edges were
// resolved under; in an incremental run, the contents of files whose size or time changed
// (hashed), and the stored rows of the changed and removed files (the edit scope).
// Writes: in an incremental run, at once, the vectors of the changed files and their rows stored
// under the other spelling; last of all, the manifest rows (removed ones deleted, those of stored
// files and of files whose parse failed upserted) and, when they changed, the record of the
// tree's projects; and what a watcher keeps for its next run.
// Gives, as values: the files listed, split in an incremental run into the new and changed ones
// and the unchanged ones (unchanged files that stored nothing counted apart); the removed and
// changed paths; the edit scope or why it was not read; whether it deleted rows; the language the
// tree gives its headers; the tree's projects and whether they changed.
//
// Invariants: the manifest vouches only for what a complete run wrote, so a root with an
// unfinished run is indexed in full again (repairing). A manifest row is written after everything
// the run derives from its file, so a run killed before then redoes that file. A file is unchanged
// without being read only while its size, modification time and status change time are all its
// row's; the last moves at every write, whatever the others were set back to. A row whose time
// cannot vouch for the content (the file was written in the second the run started, or later)
// stores kUntrustedMtime, so the next run hashes it. A file whose row says its parse failed, or
// that no parser reads it, is unchanged like any other until its content changes, and is not read
// again; one that no parser read is changed once a parser reads its name. A header whose language
// the tree gave it is changed when the tree now gives another (the first C source arrived, the
// last C++ source left), so an incremental run stores it as a full run would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/database/database.hpp"
#include "core/database/edit_scope.hpp"
#include "core/database/manifest.hpp"
#include "core/error.hpp"
#include "core/pipeline/cross_file_resolution.hpp"
#include "core/pipeline/known_index.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/projects.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

class Discovery {
 public:
  // `writes_to`: the database the run writes (as RunTarget::db); `target`: the pipeline's own,
  // which holds the unfinished-run records. `tree`: the root held open, where listed files are
  // read. `known`: what a watcher kept, or null.
  Discovery(const db::Database& writes_to, const db::Database& target, const PipelineConfig& config,
            const std::filesystem::path& root, const std::string& root_prefix, const processing::ScannedRoot& tree,
            KnownIndex* known)
      : db_(writes_to),
        target_(target),
        config_(config),
        root_(root),
        root_prefix_(root_prefix),
        tree_(tree),
        known_(known),
        incremental_(config.incremental) {}

  // Phase 1: lists the files under the root while the manifest is read. A root with an unfinished
  // run makes the run a full, repairing one. `run_start_secs`: when the run started, in seconds.
  Result<std::vector<processing::FileEntry>> discover(std::int64_t run_start_secs);

  // As configured, unless an unfinished run is being repaired: then every file is indexed again.
  bool incremental() const { return incremental_; }
  // What the listed tree gives its ".h" headers whose text decides neither way.
  std::string_view header_language() const { return header_language_; }
  // The projects of the listed tree.
  const processing::ProjectLayout& projects() const { return projects_; }
  // The projects differ from those the stored edges were resolved under (or those are unknown).
  bool projects_changed() const { return stored_projects_ != projects_.digest(); }

  // Finds the manifest paths under the root that the scan no longer lists (and, when repairing,
  // the stored files it does not list); both kinds of run remove them. Also finds each listed
  // file's manifest row for detect_changes.
  Result<void> find_removed_files(const std::vector<processing::FileEntry>& files);

  // Incremental runs: keeps in `files` the new and changed ones and returns the unchanged ones
  // that have rows stored (not those that stored nothing); reads the edit scope, then deletes the
  // changed files' vectors and their rows stored under the other spelling.
  Result<std::vector<processing::FileEntry>> detect_changes(std::vector<processing::FileEntry>& files);

  // Records the manifest row of a stored file, at `path` as the run stores it, with the hash of
  // the text parsed and the entry's size, which is that text's, and the language the tree gave it
  // ("" when its name or text decided it). Without a hash, an incremental run takes the one
  // detect_changes computed, and records nothing for a file it did not hash.
  void add_manifest_row(std::string path, const processing::FileEntry& entry, std::string hash,
                        std::string tree_language);
  // Records that the file of `entry`, as listed and with content of `hash`, stored nothing: its
  // parse failed, or no parser reads it (`outcome`).
  void add_unstored_row(std::string path, const processing::FileEntry& entry, std::string hash,
                        db::ParseOutcome outcome);

  // Last of the run's writes: deletes the removed files' rows and upserts those recorded.
  Result<void> write_manifest();

  // Hands the manifest as the run's writes left it to the watcher, for its next run; the files
  // that failed to parse have only the rows recorded for them. Only with a watcher's KnownIndex.
  void keep_manifest(const std::unordered_set<std::string>& failed_paths);

  const std::vector<std::string>& removed_paths() const { return removed_paths_; }
  const std::vector<std::string>& changed_paths() const { return changed_paths_; }  // as the run stores them
  const EditScopeRead& edit_scope() const { return edit_scope_; }
  // detect_changes deleted rows of changed files stored under their other spelling.
  bool stored_rows_deleted() const { return stored_rows_deleted_; }
  // Unchanged files that stored nothing (their parse failed, or no parser reads them), left out of
  // the unchanged list.
  std::size_t unchanged_unstored_count() const { return unchanged_unstored_; }

 private:
  Result<db::ScanManifest> manifest_at_start() const;
  Result<void> add_stored_files_not_listed(const std::vector<processing::FileEntry>& files);
  std::size_t rows_under_root() const;
  EditScopeRead read_edit_scope(std::vector<std::string> spellings) const;
  void add_row(std::string path, const processing::FileEntry& entry, std::string hash, std::string tree_language,
               db::ParseOutcome outcome);

  const db::Database& db_;
  const db::Database& target_;
  const PipelineConfig& config_;
  const std::filesystem::path& root_;
  const std::string& root_prefix_;  // path text of the root with a trailing "/"
  const processing::ScannedRoot& tree_;
  KnownIndex* known_;               // what a watcher keeps between runs; null for a one-off run

  bool incremental_;
  std::string_view header_language_ = "c";
  processing::ProjectLayout projects_;
  std::optional<std::string> stored_projects_;  // the digest of the layout of the stored edges
  bool repairing_ = false;
  std::int64_t run_start_secs_ = 0;
  db::ScanManifest manifest_;
  std::vector<const db::ManifestFacts*> rows_of_files_;  // each discovered file's row, or null
  std::map<std::string, std::string> computed_hashes_;
  std::vector<std::string> removed_paths_;
  std::vector<std::string> changed_paths_;
  bool stored_rows_deleted_ = false;
  std::size_t unchanged_unstored_ = 0;
  EditScopeRead edit_scope_ = std::unexpected(WholeTree{WholeTreeReason::stored_rows_not_read, {}});
  std::vector<db::ScanManifestEntry> manifest_updates_;
};

}  // namespace larkspindle::pipeline
