// Which folder a "database or disk is full" means. SQLite says the same for the database's own file
// system and for the one it keeps temporary files in (statement journals that spill, sorts), and for
// its own page limit; a user freeing room needs to know which. The note names the folder whose file
// system has run out of room, and is empty when neither has (a page limit, a quota).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspindle::db {

// Less room than this left on a file system that just refused a write counts as full.
inline constexpr std::uint64_t kFullFolderRoom = 64ULL << 20;

// A folder SQLite writes into, and what its file system had left when asked.
struct FolderRoom {
  std::filesystem::path folder;  // e.g. "/var/tmp"
  std::string role;              // "the database's folder", "where SQLite keeps its temporary files"
  std::uint64_t device = 0;      // the file system's, so that one file system is named once
  std::uint64_t available = 0;   // bytes this process may still write there
};

// The folder SQLite puts temporary files in, as the unix VFS chooses it: SQLITE_TMPDIR, TMPDIR,
// /var/tmp, /usr/tmp, /tmp, the first that is a folder this process may write, else ".".
std::filesystem::path sqlite_temporary_folder();

// The database's folder and SQLite's temporary folder, with the room of their file systems; a
// folder whose file system cannot be asked is left out.
std::vector<FolderRoom> rooms_of(const std::string& database_path);

// " (no space left in FOLDER, ROLE)" for each file system with less than kFullFolderRoom left, the
// first folder on it named; "" when none is.
std::string full_folder_note(const std::vector<FolderRoom>& rooms);

}  // namespace larkspindle::db
