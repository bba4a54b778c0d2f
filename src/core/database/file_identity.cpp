/*
 * Asks statx for the device, inode and birth time of the file a path leads to, following symbolic
 * links.
 */
#include "core/database/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "core/database/sqlite.hpp"

namespace larkspindle::db {

std::optional<FileIdentity> file_identity_of(const std::string& path) {
  if (!names_a_file(path)) return std::nullopt;
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  identity.inode = info.stx_ino;
  // The mask says which fields were really filled in, so the birth time is read only when its bit
  // is set.
  if ((info.stx_mask & STATX_BTIME) != 0) identity.born = {info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
  return identity;
}

}  // namespace larkspindle::db
