// One indexing run per database file at a time, across processes and within one: every run holds
// an exclusive flock(2) on the file NAME.indexing.lock beside the database NAME for its whole
// length. Each holder opens the lock file anew, so two runs in one process exclude each other as
// two processes do, and the kernel frees the lock of a run whose process dies. The file is removed
// only while held (by `clean`, with the database): a run that waited on it then finds the path no
// longer names its file, and opens and takes the new one, so no two runs ever hold locks on two
// files. Readers never take it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace larkspindle::pipeline {

inline constexpr std::string_view kRunLockSuffix = ".indexing.lock";

class RunLock {
 public:
  // Waits until no other run holds the lock of `database_path`, saying so in one warning line when
  // it has to wait. A database that is not a plain file (":memory:", a "file:" URI) has nothing to
  // lock beside it and gets a lock that holds nothing.
  static Result<RunLock> acquire(std::string_view database_path);

  RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RunLock& operator=(RunLock&&) = delete;
  ~RunLock();

  // Removes the lock file of `database_path` when no run holds it: true once it is gone (or was
  // never there), false while a run holds it.
  static Result<bool> remove_file(std::string_view database_path);

  // The lock file of a database path: its canonical form with kRunLockSuffix appended.
  static std::string path_for(std::string_view database_path);

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace larkspindle::pipeline
