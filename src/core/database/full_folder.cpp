/*
 * Measures the room left where SQLite writes and words a note about the file systems that ran
 * short. The database's folder is measured before the temporary one, so it is the one named when
 * both lie on the same file system.
 */
#include "core/database/full_folder.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace larkspindle::db {
namespace {

namespace fs = std::filesystem;

// Creating a file in a folder takes both write and search permission. An unset environment
// variable arrives as null and is refused.
bool writable_folder(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path, W_OK | X_OK) == 0;
}

std::optional<FolderRoom> room_of(const fs::path& folder, std::string role) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  // Root may write the blocks kept back from others.
  const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  // statvfs counts blocks in units of f_frsize: 1000 blocks of 4096 bytes give 4096000.
  return FolderRoom{folder, std::move(role), static_cast<std::uint64_t>(vfs.f_fsid),
                    static_cast<std::uint64_t>(blocks) * vfs.f_frsize};
}

}  // namespace

fs::path sqlite_temporary_folder() {
  const char* const candidates[] = {std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"), "/var/tmp", "/usr/tmp",
                                    "/tmp"};
  for (const char* candidate : candidates)
    if (writable_folder(candidate)) return candidate;
  return ".";
}

std::vector<FolderRoom> rooms_of(const std::string& database_path) {
  std::error_code ec;
  auto database_folder = fs::absolute(database_path, ec).parent_path();
  // If the absolute path cannot be formed, the path as given serves; a bare "graph.db" then has an
  // empty parent, which becomes "." below.
  if (ec) database_folder = fs::path(database_path).parent_path();
  std::vector<FolderRoom> rooms;
  if (auto room = room_of(database_folder.empty() ? "." : database_folder, "the database's folder"))
    rooms.push_back(std::move(*room));
  if (auto room = room_of(sqlite_temporary_folder(), "where SQLite keeps its temporary files"))
    rooms.push_back(std::move(*room));
  return rooms;
}

std::string full_folder_note(const std::vector<FolderRoom>& rooms) {
  std::string note;
  std::vector<std::uint64_t> named;
  for (const auto& room : rooms) {
    // Exactly 64 MiB left is not yet full.
    if (room.available >= kFullFolderRoom || std::ranges::find(named, room.device) != named.end()) continue;
    named.push_back(room.device);
    note += fmt::format(" (no space left in {}, {})", room.folder.string(), room.role);
  }
  return note;
}

}  // namespace larkspindle::db
