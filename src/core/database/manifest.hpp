// The scan manifest: per indexed file, the content hash and the size, modification time and status
// change time the file had when it was parsed, what the parse made of it, and the language the
// tree's other sources gave it. An incremental run treats a file whose size and times all match its
// row as unchanged without reading it, so a row must only ever be written together with the hash
// of the content that had that size and those times. Rows of old databases read size 0 and times 0
// and never pass that shortcut until written again; they read no tree language and a stored file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/database/connection.hpp"
#include "core/error.hpp"
#include "core/utils/text_hash.hpp"

namespace larkspindle::db {

// What the run that wrote a row made of its file. Stored in the parse_failed column as 0, 1, 2.
enum class ParseOutcome : std::int64_t {
  stored = 0,     // parsed; its rows are stored
  failed = 1,     // its content could not be parsed, so nothing of the file is stored
  no_parser = 2,  // no parser reads its type, so nothing of the file is stored
};

struct ScanManifestEntry {
  std::string path;            // as the indexing run spells it; the key
  std::string content_hash;    // XXH3-64, 16 lower-case hex digits
  std::string last_parsed_at;  // display time text, for information only
  std::int64_t size_bytes = 0;
  std::int64_t mtime_secs = 0;  // whole seconds since the epoch
  // The language the tree's other sources gave the file, when its own name and text decided none
  // (parser::header_language_of_tree), or would give a header whose parse failed; "" when they
  // decided it; absent in rows from before.
  std::optional<std::string> tree_language = std::string();
  ParseOutcome outcome = ParseOutcome::stored;
  std::int64_t ctime_ns = 0;  // status change time, nanoseconds since the epoch
  bool operator==(const ScanManifestEntry&) const = default;
};

// What a run checks a file against: its row without the display time.
struct ManifestFacts {
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::int64_t mtime_secs = 0;
  std::optional<std::string> tree_language = std::string();
  ParseOutcome outcome = ParseOutcome::stored;
  std::int64_t ctime_ns = 0;
  bool operator==(const ManifestFacts&) const = default;
};

// By path text, so that a file's own path bytes look a row up without a copy.
using ScanManifest = utils::TextMap<ManifestFacts>;

// Every row, in no fixed order. A size or time that is not an integer reads as 0, a tree language
// that is not text as absent and an outcome that is not one of the three as a stored file; a path,
// hash or time text that is not text fails the load.
Result<std::vector<ScanManifestEntry>> load_scan_manifest(const ConnectionPool& pool);
// Every row keyed by path, read as load_scan_manifest reads it.
Result<ScanManifest> load_scan_manifest_by_path(const ConnectionPool& pool);
// Inserts or replaces the entries in one write transaction (all or nothing); for a path given
// twice the later entry stays.
Result<void> batch_upsert_scan_manifest(const ConnectionPool& pool, std::span<const ScanManifestEntry> entries);
// Deletes the rows of the paths in chunks, each committing on its own; returns the rows deleted.
Result<std::uint64_t> delete_scan_manifest_entries(const ConnectionPool& pool, std::span<const std::string> paths);

}  // namespace larkspindle::db
