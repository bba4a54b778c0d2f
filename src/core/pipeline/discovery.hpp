// Discovery and the manifest: the files a run lists under its root, which of them the scan
// manifest says are unchanged, which manifest rows are gone from the tree, and the manifest rows
// the run writes back once everything else is written.
//
// Reads (discover): the scan of the root, with the project manifests of its folders; the manifest
// at the start (what a watcher kept, when nothing has written the database since, else the stored
// rows); the target's records of unfinished runs; the record of the projects the stored edges were
// resolved under; when repairing, the paths of the stored files. Reads (classify): in an
// incremental run, the contents of files whose size or time changed (hashed). Reads
// (delete_stale_rows): the stored rows of the changed and removed files (the edit scope).
// Writes, each into the database its call is given: in an incremental run, before the parse
// (delete_stale_rows), the vectors of the changed files and their rows stored under the other
// spelling; last of all (ManifestUpdate::write), the manifest rows (removed ones deleted, those of
// stored files and of files whose parse failed upserted) and, when they changed, the record of the
// tree's projects; and what a watcher keeps for its next run (ManifestUpdate::keep).
// Gives, as values: the files listed and what was found beside them (Listing); the files split in
// an incremental run into the new and changed ones and the unchanged ones (unchanged files that
// stored nothing counted apart), the removed and changed paths, the rows of unchanged files that
// take the file's times (Changes); the edit scope or why it was not read, and whether rows were
// deleted (StaleRows).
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
// last C++ source left), so an incremental run stores it as a full run would. The classification
// writes nothing. The one deletion before the parse takes the classification, which holds the
// removed files, as its argument, so it cannot come before them; it keeps nothing, so a second
// call would find nothing left to delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/database/database.hpp"
#include "core/database/manifest.hpp"
#include "core/error.hpp"
#include "core/pipeline/known_index.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/road.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/projects.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::pipeline {

// A stored file, or one that stored nothing, as its manifest row records it.
struct StoredFile {
  std::string path;  // as the run stores it
  processing::FileEntry entry;  // its size is that of the text parsed
  std::string content_hash;     // of the text parsed
  std::string tree_language;    // the language the tree gave a header; "" when its name or text decided
  db::ParseOutcome outcome = db::ParseOutcome::stored;
};

// What discovery found beside the listed files, before the run writes anything.
struct Discovered {
  db::ScanManifest manifest;  // at the start
  // As configured, unless an earlier run of the root did not finish: every file is then indexed
  // again, repairing the index.
  bool incremental = false;
  // When repairing: the files stored under the root, which the stopped run may have stored
  // without writing their manifest rows.
  std::vector<std::string> stored_paths;
  std::string_view header_language = "c";  // what the listed tree gives its ".h" headers whose text decides neither way
  processing::ProjectLayout projects;      // of the listed tree
  std::optional<std::string> stored_projects;  // the digest of the layout of the stored edges

  // The projects differ from those the stored edges were resolved under (or those are unknown).
  bool projects_changed() const { return stored_projects != projects.digest(); }
};

struct Listing {
  std::vector<processing::FileEntry> files;  // in path order
  Discovered found;
};

// What the manifest says of the listed files, decided from them, the manifest and the tree's
// header language (and, for files whose size or times moved, their content): classify writes
// nothing.
struct Changes {
  // To parse, in path order: every listed file in a full run; in an incremental run the new ones,
  // those whose content changed, and those whose content did not but that a parse now reads
  // otherwise: a header whose tree language flipped, a file a parser now reads by its name.
  std::vector<processing::FileEntry> changed;
  std::vector<processing::FileEntry> unchanged;  // with rows stored; empty in a full run
  std::size_t unchanged_unstored = 0;  // unchanged files that stored nothing (their parse failed, or no parser reads them)
  // Sorted: the manifest paths under the root that the scan no longer lists (and, when repairing,
  // the stored files it does not list), and those outside it whose files are gone (a tree moved
  // or deleted since it was indexed); both kinds of run remove them.
  std::vector<std::string> removed;
  std::vector<std::string> changed_paths;  // incremental runs: the changed files as the run stores them
  // Files whose content proved unchanged but whose row's size or times are not the file's (stored
  // without a time, or the file touched): their rows take the file's, or the file would be hashed
  // on every run.
  std::vector<StoredFile> refreshed;
};

// The edit scope as the file stood before the run's first write: read beside the parse, on a
// snapshot taken before it.
class PendingEditScope {
 public:
  PendingEditScope() = default;
  explicit PendingEditScope(EditScopeRead read) : read_(std::move(read)) {}
  explicit PendingEditScope(std::future<EditScopeRead> reading) : reading_(std::move(reading)) {}

  // Waits for the read to end.
  const EditScopeRead& get() {
    if (reading_.valid()) read_ = reading_.get();
    return read_;
  }

 private:
  std::future<EditScopeRead> reading_;
  EditScopeRead read_ = std::unexpected(std::string("not read"));
};

// What delete_stale_rows read before it deleted, and whether it deleted rows.
struct StaleRows {
  PendingEditScope edit_scope;
  bool rows_deleted = false;  // rows of changed files stored under their other spelling
};

class Discovery {
 public:
  // The pipeline's configuration; the run's canonical root.
  Discovery(const PipelineConfig& config, std::filesystem::path root);

  // Phase 1: lists the files under the root while the manifest is read from `target`, or taken
  // from what `known` (a watcher's, or null) kept. A root with an unfinished run makes the run a
  // full, repairing one.
  Result<Listing> discover(const db::Database& target, KnownIndex* known) const;

  // Splits `files`, as listed with `found`, by what the manifest vouches for; their content is
  // read beneath `tree`. Writes nothing.
  Changes classify(std::vector<processing::FileEntry> files, const Discovered& found,
                   const processing::ScannedRoot& tree) const;

  // Incremental runs, before the parse: begins to read the edit scope from `db`, then deletes the
  // changed files' vectors and their rows stored under the other spelling.
  Result<StaleRows> delete_stale_rows(const db::Database& db, const Discovered& found, const Changes& changes) const;

 private:
  PendingEditScope read_edit_scope(const db::Database& db, const db::ScanManifest& manifest, const Changes& changes,
                                   std::vector<std::string> spellings) const;

  const PipelineConfig& config_;  // the pipeline's
  std::filesystem::path root_;
  std::string root_prefix_;  // path text of the root with a trailing "/"
};

// The manifest rows a run writes last of all, gathered as its phases give them.
class ManifestUpdate {
 public:
  // Starts with the rows `changes` refreshes. `run_start_secs`: when the run started, in seconds.
  ManifestUpdate(const Discovered& found, const Changes& changes, std::string root_prefix, std::int64_t run_start_secs);

  // Records the manifest row of a stored file, with the hash of the text parsed and the entry's
  // size, which is that text's, and the language the tree gave it.
  void add_stored(StoredFile file);
  // Records that a file, as listed and with content of its hash, stored nothing: its parse failed,
  // or no parser reads it (its outcome).
  void add_unstored(StoredFile file);

  // Last of the run's writes, into `db`: deletes the removed files' rows and upserts those
  // recorded, with the record of the tree's projects when they changed.
  Result<void> write(const db::Database& db);

  // Hands `manifest` (as the run found it) as the run's writes left it to `known`, for the
  // watcher's next run over `db`; the files that failed to parse have only the rows recorded for
  // them.
  void keep(KnownIndex& known, const db::Database& db, db::ScanManifest manifest,
            const std::unordered_set<std::string>& failed_paths) &&;

 private:
  void add_row(StoredFile file);

  std::string root_prefix_;
  std::int64_t run_start_secs_;
  bool incremental_;  // words the log
  std::string_view header_language_;
  std::vector<std::string> removed_;
  std::optional<std::string> projects_to_store_;  // their digest, when they changed
  std::vector<db::ScanManifestEntry> rows_;
};

}  // namespace larkspindle::pipeline
