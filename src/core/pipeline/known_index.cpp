/*
 * Hands a run the manifest kept by the run before it while SQLite's data version, read through one
 * long-held connection, still equals the value recorded with it. A differing or unreadable version
 * drops both together.
 */
#include "core/pipeline/known_index.hpp"

#include "core/log.hpp"
#include "core/pipeline/run_context.hpp"

namespace larkspindle::pipeline {

KnownIndex::KnownIndex() = default;
KnownIndex::KnownIndex(KnownIndex&&) noexcept = default;
KnownIndex& KnownIndex::operator=(KnownIndex&&) noexcept = default;
KnownIndex::~KnownIndex() = default;

std::optional<std::int64_t> KnownIndex::data_version(const db::Database& database) {
  if (!connection_) {
    auto opened = db::Connection::open(database.path(), SQLITE_OPEN_READWRITE);
    if (!opened) {
      pipeline_logger()->debug("Cannot hold a connection to {} to see other writers: {}", database.path(),
                      opened.error().message());
      return std::nullopt;
    }
    connection_ = std::move(*opened);
  }
  auto version = connection_->query_value<std::int64_t>("PRAGMA data_version");
  if (!version) {
    // Both callers then forget the kept version, so it is never compared with a number from a
    // newly opened connection, which would be unrelated.
    connection_.reset();
    return std::nullopt;
  }
  return *version;
}

db::ScanManifest* KnownIndex::current_manifest(const db::Database& database) {
  if (!manifest_) return nullptr;
  if (const auto now = data_version(database); !now || now != version_) {
    pipeline_logger()->debug("The database was written by another connection; reading it again");
    forget();
    return nullptr;
  }
  // Points into this object, so it is good only until the manifest is next replaced or dropped.
  return &*manifest_;
}

void KnownIndex::keep(db::ScanManifest manifest, const db::Database& database) {
  version_ = data_version(database);
  if (!version_) return forget();
  manifest_ = std::move(manifest);
}

void KnownIndex::forget() {
  manifest_.reset();
  version_.reset();
}

}  // namespace larkspindle::pipeline
