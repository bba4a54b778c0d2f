// The verdict that one database file is damaged, kept beside the file so that no process writes to
// it once any process found it damaged.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/file_identity.hpp"

namespace larkspindle::db {

// Where the verdict on the database file at `database_path` is kept: beside it, ".damaged" appended.
std::string damage_mark_path(std::string_view database_path);

// The verdict that one database file is damaged: SQLite's message of the first failure that said
// so (SQLITE_CORRUPT: malformed; SQLITE_NOTADB: no database) that a statement on any connection of
// the file met, or that `doctor`'s check found. It is kept beside the file (damage_mark_path), with
// the identity of the file it judges (device, inode, birth time), so that every process that opens
// the file sees it, not only the one that found it: each refuses to write, and the MCP health
// report says "unhealthy", until the verdict is cleared (`clean`, a check that finds the file
// sound) or another file takes the path (a rebuild), which a mark about the old one does not
// judge. Where the mark cannot be written (a folder this process may not write, a full disk), the
// verdict holds in this process alone. Thread-safe.
class DamageVerdict {
 public:
  explicit DamageVerdict(std::string database_path) : path_(std::move(database_path)) {}

  // Judges, from now on, the file the path names now: the pool calls it whenever its connections
  // open on a file. What this process knew of the file before goes, and so does a mark about a file
  // that is no longer there.
  void judge_file_at_path();
  // The first damage found; later ones change nothing.
  void note(std::string_view message);
  // The damage found by this process or by any other; none while the file is not known damaged.
  std::optional<std::string> message() const;
  // The file was found sound, or made anew: the verdict goes, mark and all.
  void clear();

 private:
  // The message of the mark beside the file, when it judges `identity_`.
  std::optional<std::string> marked() const;

  const std::string path_;
  mutable std::mutex mutex_;
  std::optional<FileIdentity> identity_;  // of the file judged; none for a path that names no file
  std::optional<std::string> unmarked_;   // a verdict the mark could not keep
};

}  // namespace larkspindle::db
