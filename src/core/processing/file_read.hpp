// Reading a listed file as it is when it is read. The tree may change between the listing and the
// read: a file may since be a FIFO (whose plain open waits for a writer forever), a device, or a
// link to a file outside the tree, and any folder on its way may since be a link out of the tree.
// The open neither blocks nor follows a link, and what it opened is read only when it is a regular
// file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace larkspindle::processing {

// A descriptor open for reading on a regular file, as ScannedRoot::open gives it; closed on
// destruction.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // as fstat gave it at the open
  // As fstat gave it at the open, in whole seconds since the Unix epoch (0 for earlier times), as
  // the scan lists it.
  std::uint64_t mtime_secs() const { return mtime_secs_; }
  int release();                                // the descriptor, for the caller to close

  // Reads from the current offset into `text`, whose room is reused, until the end or `limit` + 1
  // bytes, so that a file growing since its size was taken cannot exhaust memory. The size taken
  // at the open is read in one call.
  Result<void> read_into(std::string& text, std::uint64_t limit) const;

 private:
  friend class ScannedRoot;
  explicit RegularFile(int fd) : fd_(fd) {}
  // Takes `fd` (closed on failure) when it is open on a regular file.
  static Result<RegularFile> adopt(int fd);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t mtime_secs_ = 0;
};

// The root of a scan, held open from when a run starts, beneath which the run opens the files it
// listed: never through a symbolic link in any component, so that a folder swapped for a link after
// the listing cannot lead the read out of the tree.
class ScannedRoot {
 public:
  // How an open keeps beneath the root: the kernel's openat2, or one component at a time, none
  // followed when it is a link, where the kernel has no openat2.
  enum class Resolver { kernel, components };

  // Opens `root` (following links in it: the run's root is its real path). Should that fail, every
  // open fails with the reason.
  explicit ScannedRoot(const std::filesystem::path& root);
  ScannedRoot(ScannedRoot&& other) noexcept;
  ScannedRoot& operator=(ScannedRoot&&) = delete;
  ScannedRoot(const ScannedRoot&) = delete;
  ~ScannedRoot();

  const std::filesystem::path& path() const { return root_; }

  // `path`: a file under the root as the scan lists it, the root joined with its relative path.
  // Fails with Error::Io: the system's error; "is a symbolic link, not followed" when the file is a
  // link, "is reached through the symbolic link LINK, not followed" when a folder of it below the
  // root is one; "is not a regular file (KIND)" when what was opened is a FIFO, device, socket or
  // folder; "holds a NUL byte"; "is not under the scanned root" for a path outside the root. Safe
  // to call from many threads at once.
  Result<RegularFile> open(const std::filesystem::path& path, Resolver resolver = Resolver::kernel) const;

 private:
  Error refused_link(const std::string& relative) const;

  std::filesystem::path root_;
  int fd_ = -1;
  int open_error_ = 0;  // errno of opening the root, when that failed
};

}  // namespace larkspindle::processing
