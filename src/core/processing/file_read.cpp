#include "core/processing/file_read.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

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

Error refused(std::string detail) {
  return Error(IoError{std::make_error_code(std::errc::invalid_argument), std::move(detail)});
}

constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* kFinalLink = "is a symbolic link, not followed";

// Cleared at the first ENOSYS: the kernel has no openat2 (before Linux 5.6).
std::atomic<bool> kernel_resolves{true};

// `relative` opened beneath `root` by openat2, with no link followed; -1 and errno on failure.
int open_by_kernel(int root, const char* relative) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFileFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, relative, &how, sizeof how));
}

// The same, one folder at a time, each opened from the one before without following a link; ".."
// is refused (EXDEV), as it may lead out. -1 and errno on failure.
int open_by_components(int root, std::string_view relative) {
  int folder = root;
  const auto leave = [&](int result) {
    const int error = errno;
    if (folder != root) ::close(folder);
    errno = error;
    return result;
  };
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string name(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (name == "..") {
      errno = EXDEV;
      return leave(-1);
    }
    if (slash == std::string_view::npos) return leave(::openat(folder, name.empty() ? "." : name.c_str(), kFileFlags));
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    // O_PATH with O_NOFOLLOW opens a link itself, which fstat then tells apart.
    const int next = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return leave(-1);
    struct stat st {};
    const int error = ::fstat(next, &st) != 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (folder != root) ::close(folder);
    folder = next;
    if (error != 0) {
      errno = error;
      return leave(-1);
    }
  }
}

// The path below `root` of a path under it; nothing for a path outside it.
std::optional<std::string_view> below(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  if (root == "/") return path.starts_with('/') ? std::optional(path.substr(1)) : std::nullopt;
  if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/') return std::nullopt;
  return path.substr(root.size() + 1);
}

}  // namespace

Result<RegularFile> RegularFile::adopt(int fd) {
  RegularFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(Error(IoError::last()));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(refused(std::string("is not a regular file (") + kind_of(st.st_mode) + ")"));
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

ScannedRoot::ScannedRoot(const std::filesystem::path& root)
    : root_(root), fd_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), open_error_(fd_ < 0 ? errno : 0) {}

ScannedRoot::ScannedRoot(ScannedRoot&& other) noexcept
    : root_(std::move(other.root_)), fd_(std::exchange(other.fd_, -1)), open_error_(other.open_error_) {}

ScannedRoot::~ScannedRoot() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile> ScannedRoot::open(const std::filesystem::path& path, Resolver resolver) const {
  if (fd_ < 0) return std::unexpected(Error(IoError::from_errno(open_error_)));
  const auto relative = below(root_.native(), path.native());
  if (!relative) return std::unexpected(refused("is not under the scanned root"));
  // The system reads a name up to its first NUL, which would open another file.
  if (relative->find('\0') != std::string_view::npos) return std::unexpected(refused("holds a NUL byte"));
  const std::string name(relative->empty() ? "." : *relative);
  int fd = -1;
  bool by_kernel = resolver == Resolver::kernel && kernel_resolves.load(std::memory_order_relaxed);
  if (by_kernel) {
    fd = open_by_kernel(fd_, name.c_str());
    if (fd < 0 && errno == ENOSYS) {
      kernel_resolves.store(false, std::memory_order_relaxed);
      by_kernel = false;
    }
  }
  if (!by_kernel) fd = open_by_components(fd_, name);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(refused_link(name));
    return std::unexpected(Error(IoError::last()));
  }
  return RegularFile::adopt(fd);
}

// Names the first component of `relative` that is a link; the ones before it are folders, so the
// look-ups follow no link.
Error ScannedRoot::refused_link(const std::string& relative) const {
  for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
    const std::string prefix = relative.substr(0, end);
    struct stat st {};
    if (::fstatat(fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (end == std::string::npos) return refused(kFinalLink);
      return refused(fmt::format("is reached through the symbolic link {}, not followed", (root_ / prefix).string()));
    }
    if (end == std::string::npos) return refused("is reached through a symbolic link, not followed");
  }
}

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
