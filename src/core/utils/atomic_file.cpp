#include "core/utils/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace larkspindle::utils {

namespace fs = std::filesystem;

namespace {

Error io_error(int err) { return Error(IoError::from_errno(err)); }

// The file a write to `target` should replace: the end of a symbolic link chain, else `target`.
fs::path replaced_file(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target;
  fs::path resolved = fs::weakly_canonical(target, ec);
  return ec ? target : resolved;
}

// A fresh name beside `target` for its new contents, "." + its name + ".tmp" + a random number.
class BesideNames {
 public:
  explicit BesideNames(const fs::path& target)
      : random_(std::random_device()()),
        folder_(target.parent_path()),
        base_("." + target.filename().string() + ".tmp") {}
  fs::path next() { return folder_ / (base_ + std::to_string(random_() % 1000000000)); }
  static constexpr int kAttempts = 100;

 private:
  std::mt19937_64 random_;
  fs::path folder_;
  std::string base_;
};

// The new contents of a file before they replace it: an unnamed file in the target's folder where
// the file system makes one (O_TMPFILE), so a process killed before the commit leaves nothing
// behind, else a named one beside the target. Closes the descriptor and removes a named file unless
// the commit took it.
class TemporaryFile {
 public:
  static Result<TemporaryFile> create_beside(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); fd >= 0)
      return TemporaryFile(fs::path(), fd);
    BesideNames names(target);
    for (int attempt = 0; attempt < BesideNames::kAttempts; ++attempt) {
      fs::path path = names.next();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TemporaryFile(std::move(path), fd);
      if (errno != EEXIST) return std::unexpected(io_error(errno));
    }
    return std::unexpected(io_error(EEXIST));
  }
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(other.kept_) {
    other.kept_ = true;
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }

  Result<void> write_all(std::string_view content) const {
    while (!content.empty()) {
      const ssize_t written = ::write(fd_, content.data(), content.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno));
      }
      content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Takes the permission bits of an existing file; a missing file changes nothing.
  Result<void> copy_mode_of(const fs::path& existing) const {
    struct stat info {};
    if (::stat(existing.c_str(), &info) != 0) return {};
    if (::fchmod(fd_, info.st_mode & 07777) != 0) return std::unexpected(io_error(errno));
    return {};
  }

  // Flushes; a delayed write error (a full disk on a network file system) shows here. A named file
  // is closed too: its name is what the commit needs.
  Result<void> finish() {
    if (::fsync(fd_) != 0) return std::unexpected(io_error(errno));
    if (path_.empty()) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(io_error(errno));
    return {};
  }

  // Hands the finished file to the caller, who removes or commits it from now on: its name, or the
  // descriptor of an unnamed one (-1 for a named one).
  std::pair<fs::path, int> keep() {
    kept_ = true;
    return {path_, std::exchange(fd_, -1)};
  }

 private:
  TemporaryFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;  // empty for an unnamed file
  int fd_;
  bool kept_ = false;
};

// Gives an unnamed file a fresh name beside `target` (linkat through /proc/self/fd, as O_TMPFILE
// files are linked); the name exists only until the rename that follows.
Result<fs::path> link_beside(int fd, const fs::path& target) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  BesideNames names(target);
  for (int attempt = 0; attempt < BesideNames::kAttempts; ++attempt) {
    fs::path path = names.next();
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
    if (errno != EEXIST) return std::unexpected(io_error(errno));
  }
  return std::unexpected(io_error(EEXIST));
}

}  // namespace

Result<StagedFile> StagedFile::stage(const fs::path& target, std::string_view content) {
  const fs::path file = replaced_file(target);
  auto temporary = LS_TRY(TemporaryFile::create_beside(file));
  LS_TRY(temporary.write_all(content));
  LS_TRY(temporary.copy_mode_of(file));
  LS_TRY(temporary.finish());
  auto [path, fd] = temporary.keep();
  return StagedFile(std::move(path), fd, file);
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  if (unnamed_ >= 0) ::close(unnamed_);
}

Result<void> StagedFile::commit() {
  if (unnamed_ >= 0) {
    temporary_ = LS_TRY(link_beside(unnamed_, target_));
    ::close(std::exchange(unnamed_, -1));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(io_error(errno));
  temporary_.clear();
  return {};
}

Result<void> replace_file_contents(const fs::path& target, std::string_view content) {
  auto staged = LS_TRY(StagedFile::stage(target, content));
  return staged.commit();
}

}  // namespace larkspindle::utils
