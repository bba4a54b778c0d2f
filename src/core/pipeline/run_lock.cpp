#include "core/pipeline/run_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/database/connection.hpp"
#include "core/log.hpp"
#include "core/pipeline/run_context.hpp"

namespace larkspindle::pipeline {

namespace {

namespace fs = std::filesystem;

Error lock_error(std::string_view what, const std::string& path, int error_number) {
  return Error(
      IoError{std::error_code(error_number, std::generic_category()),
              fmt::format("{} the indexing lock {}: {}", what, path, std::generic_category().message(error_number))});
}

int flock_retrying(int fd, int operation) {
  int rc = 0;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Whether the descriptor's file is still the one at `path`: `remove_file` may have unlinked it
// while its holder waited.
bool still_at(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

std::string RunLock::path_for(std::string_view database_path) {
  // Two spellings of one file (a link, a relative path) must meet at one lock.
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::path(database_path), ec);
  if (ec) path = fs::absolute(fs::path(database_path), ec);
  return path.string() + std::string(kRunLockSuffix);
}

Result<RunLock> RunLock::acquire(std::string_view database_path) {
  if (!db::names_a_file(database_path)) return RunLock(-1);
  const std::string path = path_for(database_path);
  bool waited = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(lock_error("cannot open", path, errno));
    RunLock lock(fd);
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return std::unexpected(lock_error("cannot take", path, errno));
      if (!std::exchange(waited, true))
        pipeline_logger()->warn("Another indexing run is writing {}; waiting for it to finish", database_path);
      if (flock_retrying(fd, LOCK_EX) != 0) return std::unexpected(lock_error("cannot take", path, errno));
    }
    // A lock on a file removed meanwhile is one no later run sees: take the one at the path.
    if (!still_at(fd, path)) continue;
    if (waited) pipeline_logger()->info("The other indexing run of {} ended; this one goes on", database_path);
    return lock;
  }
}

Result<bool> RunLock::remove_file(std::string_view database_path) {
  if (!db::names_a_file(database_path)) return true;
  const std::string path = path_for(database_path);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return std::unexpected(lock_error("cannot open", path, errno));
  }
  const RunLock lock(fd);
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(lock_error("cannot take", path, errno));
  }
  // Unlinked while held: a run waiting on this file finds it gone once it takes it, and opens anew.
  if (still_at(fd, path) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(lock_error("cannot remove", path, errno));
  return true;
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor of the open file frees its lock
}

}  // namespace larkspindle::pipeline
