#include "lsp/installation/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace larkspindle::lsp::installation {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kZipCopyBuffer = 8192;
constexpr std::size_t kGzipInputBuffer = 32768;
constexpr mode_t kExecutableMode = 0755;

using ReadArchive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// Entry names come out of libarchive in the thread's multibyte charset; a UTF-8 one for the
// extraction's thread makes them UTF-8 (code page 437 names converted, not dropped).
class Utf8Names {
 public:
  Utf8Names() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_ != nullptr) previous_ = uselocale(locale_);
  }
  ~Utf8Names() {
    if (locale_ == nullptr) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

InstallError reader_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return InstallError(text != nullptr ? text : "archive read error");
}

// Runs the extraction body; a fault inside it becomes `label` with the fault as cause.
template <class Body>
InstallResult<void> as_job(std::string_view label, Body body) {
  try {
    Utf8Names names;
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(InstallError(std::string(label), {e.what()}));
  } catch (...) {
    return std::unexpected(InstallError(std::string(label), {"unknown exception"}));
  }
}

InstallResult<int> open_for_reading(const fs::path& archive) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(InstallError::last_os());
  return fd;
}

// The descriptor of an archive opened for reading, or "Failed to open {archive}".
InstallResult<int> open_archive(const fs::path& archive) {
  auto fd = open_for_reading(archive);
  if (!fd) return std::unexpected(std::move(fd).error().context(fmt::format("Failed to open {}", archive.string())));
  return fd;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The entry's own target may not lie outside through links in its existing part.
InstallResult<void> check_inside(const fs::path& target, const fs::path& resolved_destination,
                                 std::string_view entry_name) {
  std::error_code ec;
  const auto resolved = fs::weakly_canonical(target, ec);
  if (ec || !is_within(resolved, resolved_destination))
    return fail(fmt::format("archive path escapes destination: {}", entry_name));
  return {};
}

// Removes a non-folder at the path (a link, a file, a hard link to anything), so what comes next is
// created afresh rather than written through.
InstallResult<void> clear_for_file(const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return {};
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(InstallError::last_os());
  return {};
}

// Makes room for an entry that is not a folder. The folder holding it is checked first: through a
// link there, the removal would reach a file outside.
InstallResult<void> clear_for_entry(const fs::path& target, const fs::path& resolved_destination,
                                    std::string_view entry_name) {
  if (auto inside = check_inside(target.parent_path(), resolved_destination, entry_name); !inside) return inside;
  return clear_for_file(target);
}

InstallResult<void> create_parents(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(InstallError::os(ec));
  return {};
}

InstallResult<fs::path> resolved_destination(const fs::path& destination) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(destination, ec);
  if (ec) return std::unexpected(InstallError::os(ec));
  return resolved;
}

// A new file (nothing else at the path), mode 0666 before the umask.
InstallResult<int> create_file(const fs::path& target) {
  if (auto cleared = clear_for_file(target); !cleared) return std::unexpected(std::move(cleared).error());
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(InstallError::last_os());
  return fd;
}

InstallResult<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? InstallError::last_os() : InstallError("failed to write whole buffer"));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies the current entry's data into the descriptor through `buffer`.
InstallResult<void> copy_entry_data(struct archive* a, int fd, std::span<char> buffer) {
  for (;;) {
    const auto n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(reader_error(a));
    if (n == 0) return {};
    if (auto written = write_all(fd, buffer.data(), static_cast<std::size_t>(n)); !written) return written;
  }
}

InstallResult<void> unzip(const fs::path& archive, const fs::path& destination) {
  auto fd = open_archive(archive);
  if (!fd) return std::unexpected(std::move(fd).error());
  Descriptor input(*fd);
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip_seekable(reader.get());
  archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "CP437");
  const auto unreadable = [&] {
    return std::unexpected(
        reader_error(reader.get()).context(fmt::format("Failed to read zip archive {}", archive.string())));
  };
  if (archive_read_open_fd(reader.get(), input.get(), kZipCopyBuffer) != ARCHIVE_OK) return unreadable();
  auto root = resolved_destination(destination);
  if (!root) return std::unexpected(std::move(root).error());
  std::array<char, kZipCopyBuffer> buffer{};
  for (bool first = true;; first = false) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // The central directory is read with the first header.
    if (status < ARCHIVE_WARN) return first ? unreadable() : std::unexpected(reader_error(reader.get()));
    if (archive_entry_is_encrypted(entry))
      return fail(fmt::format("encrypted entry is not supported: {}", archive_entry_pathname(entry)));
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    auto target = safe_join(destination, name);
    if (!target) return std::unexpected(std::move(target).error());
    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto inside = check_inside(*target, *root, name); !inside) return inside;
      std::error_code ec;
      fs::create_directories(*target, ec);
      if (ec) return std::unexpected(InstallError::os(ec));
      continue;
    }
    if (auto cleared = clear_for_entry(*target, *root, name); !cleared) return cleared;
    if (auto inside = check_inside(*target, *root, name); !inside) return inside;
    if (auto parents = create_parents(*target); !parents) return parents;
    auto out = create_file(*target);
    if (!out) return std::unexpected(std::move(out).error());
    Descriptor output(*out);
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      const std::string text = link != nullptr ? link : "";
      if (auto written = write_all(output.get(), text.data(), text.size()); !written) return written;
      continue;
    }
    if (auto copied = copy_entry_data(reader.get(), output.get(), buffer); !copied) return copied;
    // A server's executable must stay executable; archives without Unix modes record none.
    if (const auto mode = archive_entry_perm(entry) & 0777; mode != 0) {
      if (::fchmod(output.get(), mode) != 0) return std::unexpected(InstallError::last_os());
    }
  }
}

// Points a tar entry at its place under the destination and makes it what the disk writer may
// create: a folder, a file, a link or a hard link with a checked source.
InstallResult<void> place_tar_entry(struct archive_entry* entry, const fs::path& destination, const fs::path& root) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw != nullptr ? raw : "";
  auto target = safe_join(destination, name);
  if (!target) return std::unexpected(std::move(target).error());
  const auto type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  const bool folder = type == AE_IFDIR && hardlink == nullptr;
  if (!folder) {
    if (auto cleared = clear_for_entry(*target, root, name); !cleared) return cleared;
  }
  if (auto inside = check_inside(*target, root, name); !inside) return inside;
  if (hardlink != nullptr) {
    auto source = safe_join(destination, hardlink);
    if (!source) return std::unexpected(std::move(source).error());
    if (auto inside = check_inside(*source, root, name); !inside) return inside;
    archive_entry_set_hardlink(entry, source->c_str());
  } else if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK) {
    archive_entry_set_filetype(entry, AE_IFREG);  // devices, FIFOs and sockets become plain files
  }
  if (auto parents = create_parents(*target); !parents) return parents;
  archive_entry_set_pathname(entry, target->c_str());
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  if (folder) {
    archive_entry_unset_mtime(entry);
  } else if (archive_entry_mtime(entry) == 0) {
    archive_entry_set_mtime(entry, 1, 0);
  }
  return {};
}

InstallResult<void> untar(const fs::path& archive, const fs::path& destination) {
  auto fd = open_archive(archive);
  if (!fd) return std::unexpected(std::move(fd).error());
  Descriptor input(*fd);
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_fd(reader.get(), input.get(), kGzipInputBuffer) != ARCHIVE_OK)
    return std::unexpected(reader_error(reader.get()));
  auto root = resolved_destination(destination);
  if (!root) return std::unexpected(std::move(root).error());
  WriteArchive writer(archive_write_disk_new(), &archive_write_free);
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(reader_error(reader.get()));
    if (auto placed = place_tar_entry(entry, destination, *root); !placed) return placed;
    if (archive_read_extract2(reader.get(), entry, writer.get()) != ARCHIVE_OK) {
      const char* text = archive_error_string(writer.get());
      return std::unexpected(text != nullptr ? InstallError(text) : reader_error(reader.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(reader_error(writer.get()));
  return {};
}

InstallResult<void> gunzip(const fs::path& archive, const fs::path& destination) {
  const auto file_name = archive.filename().string();
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fail("Invalid filename");
  auto fd = open_for_reading(archive);
  if (!fd) return std::unexpected(std::move(fd).error());
  Descriptor input(*fd);
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_raw(reader.get());
  struct archive_entry* entry = nullptr;
  if (archive_read_open_fd(reader.get(), input.get(), kZipCopyBuffer) != ARCHIVE_OK ||
      archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN)
    return std::unexpected(reader_error(reader.get()));
  auto out = create_file(destination / file_name.substr(0, dot));
  if (!out) return std::unexpected(std::move(out).error());
  Descriptor output(*out);
  std::array<char, kZipCopyBuffer> buffer{};
  if (auto copied = copy_entry_data(reader.get(), output.get(), buffer); !copied) return copied;
  if (::fchmod(output.get(), kExecutableMode) != 0) return std::unexpected(InstallError::last_os());
  return {};
}

}  // namespace

InstallResult<fs::path> safe_join(const fs::path& destination, std::string_view member) {
  fs::path joined = destination;
  if (member.starts_with('/')) return fail(fmt::format("unsafe path in archive: {}", member));
  std::string_view rest = member;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return fail(fmt::format("unsafe path in archive: {}", member));
    joined /= fs::path(std::string(component));
  }
  return joined;
}

InstallResult<void> extract_zip(const fs::path& archive, const fs::path& destination) {
  return as_job("zip extraction panicked", [&] { return unzip(archive, destination); });
}

InstallResult<void> extract_tar_gz(const fs::path& archive, const fs::path& destination) {
  return as_job("tar.gz extraction panicked", [&] { return untar(archive, destination); });
}

InstallResult<void> extract_gz(const fs::path& archive, const fs::path& destination) {
  return gunzip(archive, destination);
}

InstallResult<void> unpack_by_name(const fs::path& file, const fs::path& destination, bool single_gzip) {
  const auto name = file.filename().string();
  InstallResult<void> unpacked;
  if (name.ends_with(".zip")) {
    unpacked = extract_zip(file, destination);
  } else if (name.ends_with(".tar.gz")) {
    unpacked = extract_tar_gz(file, destination);
  } else if (single_gzip && name.ends_with(".gz")) {
    unpacked = extract_gz(file, destination);
  } else {
    return {};
  }
  if (!unpacked) return unpacked;
  std::error_code ignored;
  fs::remove(file, ignored);
  return {};
}

}  // namespace larkspindle::lsp::installation
