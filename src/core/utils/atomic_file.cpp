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

// Closes the descriptor and removes the temporary file unless the rename took it.
class TemporaryFile {
 public:
  // A new file beside `target`, named after it with a random suffix; created exclusively.
  static Result<TemporaryFile> create_beside(const fs::path& target) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::string base = "." + target.filename().string() + ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path path = target.parent_path() / (base + std::to_string(random() % 1000000000));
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
    if (!kept_) ::unlink(path_.c_str());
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

  // Flushes and closes; a delayed write error (a full disk on a network file system) shows here.
  Result<void> finish() {
    const int fd = std::exchange(fd_, -1);
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    if (::close(fd) != 0) return std::unexpected(io_error(errno));
    if (!synced) return std::unexpected(io_error(sync_error));
    return {};
  }

  // Hands the finished file's path to the caller, who removes or renames it from now on.
  fs::path keep() {
    kept_ = true;
    return path_;
  }

 private:
  TemporaryFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

}  // namespace

Result<StagedFile> StagedFile::stage(const fs::path& target, std::string_view content) {
  const fs::path file = replaced_file(target);
  auto temporary = LS_TRY(TemporaryFile::create_beside(file));
  LS_TRY(temporary.write_all(content));
  LS_TRY(temporary.copy_mode_of(file));
  LS_TRY(temporary.finish());
  return StagedFile(temporary.keep(), file);
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void> StagedFile::commit() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(io_error(errno));
  temporary_.clear();
  return {};
}

Result<void> replace_file_contents(const fs::path& target, std::string_view content) {
  auto staged = LS_TRY(StagedFile::stage(target, content));
  return staged.commit();
}

}  // namespace larkspindle::utils
