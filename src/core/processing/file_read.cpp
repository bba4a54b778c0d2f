#include "core/processing/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace larkspindle::processing {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

Error not_regular(std::string detail) {
  return Error(IoError{std::make_error_code(std::errc::invalid_argument), std::move(detail)});
}

}  // namespace

Result<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      // ELOOP is also a loop of links further up the path; only a final link is named here.
      struct stat own {};
      if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
        return std::unexpected(not_regular("is a symbolic link, not followed"));
    }
    return std::unexpected(Error(IoError::last()));
  }
  RegularFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(Error(IoError::last()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(std::string("is not a regular file (") +
                                                               kind_of(st.st_mode) + ")"));
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  file.mtime_secs_ = static_cast<std::uint64_t>(std::max<time_t>(st.st_mtim.tv_sec, 0));
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), mtime_secs_(other.mtime_secs_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

Result<void> RegularFile::read_into(std::string& text, std::uint64_t limit) const {
  // Room for the size taken and one byte more, which shows the end was reached; the room is
  // left as it was, the read overwrites it.
  const auto grow = [&](std::size_t size) { text.resize_and_overwrite(size, [](char*, std::size_t n) { return n; }); };
  grow(static_cast<std::size_t>(std::min(size_, limit) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (text.size() > limit) break;
      grow(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, text.size() * 2 + 65536)));
    }
    const ssize_t n = ::read(fd_, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      text.clear();
      return std::unexpected(Error(IoError::last()));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return {};
}

}  // namespace larkspindle::processing
