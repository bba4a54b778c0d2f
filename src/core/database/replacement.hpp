// A database built beside the file it is to replace. A full run into an empty database writes a new
// file with no journal and no syncs (SQLite then writes each page once, where the WAL writes it
// twice) and renames it over the target only once it is complete and in WAL mode, so a crash
// leaves the target as it was. The new file is named as the target with ".building" appended, a
// name SQLite never gives a journal, WAL or shared-memory file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

inline constexpr std::string_view kBuildingSuffix = ".building";

// Whether replacing the file would lose no row: every table and virtual table (vectors included)
// but SQLite's own and the shadow tables is empty, but for an unfinished bulk load's record.
Result<bool> holds_no_rows(Connection& conn);

// The file's schema objects (type, name and SQL of each), one text each, sorted.
Result<std::vector<std::string>> schema_objects(Connection& conn);

class Replacement {
 public:
  // A new file beside `target`, made with the schema, when it may replace the target: the target
  // holds no rows and no schema object the new file lacks (a trigger of its own, say), and no
  // connection is open on it, in this process (the pool's own are closed if none is borrowed) or
  // in another. None otherwise, or when the new file cannot be made or another build holds it:
  // the caller then writes to the target. A file a dead build left beside it is replaced.
  static std::optional<Replacement> begin(const Database& target);
  // Removes the file a dead build left beside `target`, if any (one a live build holds stays).
  static void remove_leftover(const Database& target);
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  // Removes the new file unless it was put in place.
  ~Replacement();

  // The file being built; writes through it are undone by nothing (no rollback, no recovery).
  const Database& database() const { return *building_; }

  // Has the kernel start writing what the new file holds so far, without waiting for it: the sync
  // before the rename then finds less left to write. Through the file's lock, which stays open:
  // closing any other descriptor of the file would drop SQLite's locks on it.
  void start_writeback() const;

  // Puts the new file in WAL mode, closes every connection on it, syncs it and renames it over the
  // target, while no connection is open on the target; the target's pool then opens its
  // connections on the new file. Nothing may still hold a connection of database(). Fails, leaving
  // the target as it was, when the target is held or has gained rows meanwhile.
  Result<void> put_in_place();

 private:
  Replacement(Database target, Database building, std::string path, int lock_fd, std::vector<std::string> schema)
      : target_(std::move(target)),
        building_(std::move(building)),
        path_(std::move(path)),
        lock_fd_(lock_fd),
        schema_(std::move(schema)) {}
  void remove_new_file();

  Database target_;
  std::optional<Database> building_;  // closed once put in place
  std::string path_;                  // of the new file
  int lock_fd_ = -1;                  // holds flock(2) on the new file: one build at a time
  std::vector<std::string> schema_;   // of the new file
  bool placed_ = false;
};

}  // namespace larkspindle::db
