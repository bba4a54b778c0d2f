// What one run leaves known of the index for the next run over the same database, so that a
// watcher does not read it again between its re-runs: the scan manifest as the run left it.
//
// A commit by any other connection, in this process or another (a `scan` beside the watcher, an MCP
// server), changes the data version of the connection held here; the next run then reads the
// database again. The runs' own commits change it too, which is why the version is taken after a
// run's last write. A commit by someone else during a run that writes is taken for the run's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/database/database.hpp"
#include "core/database/manifest.hpp"

namespace larkspindle::pipeline {

class KnownIndex {
 public:
  KnownIndex();
  KnownIndex(KnownIndex&&) noexcept;
  KnownIndex& operator=(KnownIndex&&) noexcept;
  ~KnownIndex();

  // The manifest as the last run left it, when nothing has committed to `database` since; else
  // null, and what was kept is dropped.
  db::ScanManifest* current_manifest(const db::Database& database);
  // Keeps `manifest`, which must be what `database` holds now that the run has written all it writes.
  void keep(db::ScanManifest manifest, const db::Database& database);
  void forget();

 private:
  std::optional<std::int64_t> data_version(const db::Database& database);

  std::unique_ptr<db::Connection> connection_;  // opened at the first keep; only ever reads
  std::optional<std::int64_t> version_;         // its data version when the manifest was kept
  std::optional<db::ScanManifest> manifest_;
};

}  // namespace larkspindle::pipeline
