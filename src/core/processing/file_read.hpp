// Reading a listed file as it is when it is read. The tree may change between the listing and the
// read: a file may since be a FIFO (whose plain open waits for a writer forever), a device, or a
// link to a file outside the tree. The open neither blocks nor follows a final link, and what it
// opened is read only when it is a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace larkspindle::processing {

// A descriptor open for reading on a regular file; closed on destruction.
class RegularFile {
 public:
  // Fails with Error::Io: the system's error, "is a symbolic link, not followed" when the final
  // component is a link, "is not a regular file (KIND)" when what was opened is a FIFO, device,
  // socket or folder.
  static Result<RegularFile> open(const std::filesystem::path& path);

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
  explicit RegularFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t mtime_secs_ = 0;
};

}  // namespace larkspindle::processing
