/*
 * Opens without waiting, checks the type on the open descriptor, then reads to the end; a failure
 * midway returns the error and no partial text.
 */
#include "core/utils/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace larkspindle::utils {

std::expected<std::string, IoError> read_regular_file(const std::string& name, int dir_fd) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  // The error is built before this closes the descriptor, so close cannot overwrite the errno it
  // was taken from.
  const auto fail = [fd](IoError error) {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  struct stat st {};
  // Asking the descriptor rather than the name ensures the file checked is the one read.
  if (::fstat(fd, &st) != 0) return fail(IoError::last());
  if (!S_ISREG(st.st_mode)) return fail(IoError{std::make_error_code(std::errc::invalid_argument), "is not a regular file"});
  std::string text;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  if (n < 0) return fail(IoError::last());
  ::close(fd);
  return text;
}

}  // namespace larkspindle::utils
