// Which file a path names, to tell when another process removed a database file or put another
// in its place while connections have the old one open.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace larkspindle::db {

// A file as the kernel knows it. The birth time tells a file made anew apart from a removed one
// whose inode number it was given; it is 0 where the file system keeps none.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::timespec born{};
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && born.tv_sec == other.born.tv_sec &&
           born.tv_nsec == other.born.tv_nsec;
  }
};

// The file `path` names now; none when it names none, or is no file's name to SQLite (names_a_file).
std::optional<FileIdentity> file_identity_of(const std::string& path);

}  // namespace larkspindle::db
