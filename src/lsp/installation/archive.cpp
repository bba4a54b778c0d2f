#include "lsp/installation/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// One extraction's bookkeeping: what its entries wrote against what the archive may unpack to, and
// every path it made, so that a failure takes all of them away again.
class Extraction {
 public:
  explicit Extraction(const fs::path& archive) : archive_(archive) {
    std::error_code ec;
    archive_bytes_ = fs::file_size(archive, ec);
    if (ec) archive_bytes_ = 0;
    limit_ = unpack_limit(archive_bytes_);
  }

  // Whether `bytes` more fit; refused before anything of them is written.
  InstallResult<void> check(std::uint64_t bytes) const {
    if (bytes > limit_ - written_) return refusal();
    return {};
  }
  InstallResult<void> spend(std::uint64_t bytes) {
    if (auto room = check(bytes); !room) return room;
    written_ += bytes;
    return {};
  }

  // `path` is about to be made, with its missing parents: the outermost of them that is not there
  // now is kept for undo(). Nothing when the path is there already.
  void will_make(const fs::path& path) {
    fs::path outermost_missing;
    std::error_code ec;
    for (auto p = path; !p.empty() && p != p.root_path() && !fs::exists(fs::symlink_status(p, ec));
         p = p.parent_path()) {
      outermost_missing = p;
    }
    if (!outermost_missing.empty()) made_.push_back(std::move(outermost_missing));
  }
  // Removes, newest first, everything made; links are removed, never followed.
  void undo() const {
    std::error_code ignored;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove_all(*it, ignored);
  }

 private:
  std::unexpected<InstallError> refusal() const {
    return fail(
        fmt::format("Refusing to unpack {}: its contents exceed {} bytes, the most an archive of {} bytes "
                    "may unpack to",
                    archive_.string(), limit_, archive_bytes_));
  }

  fs::path archive_;
  std::uint64_t archive_bytes_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t written_ = 0;
  std::vector<fs::path> made_;
};

// Runs the extraction body; a fault inside it becomes `label` with the fault as cause. Whatever
// the failure, what the body made is removed.
template <class Body>
InstallResult<void> as_job(std::string_view label, const fs::path& archive, Body body) {
  Extraction extraction(archive);
  InstallResult<void> outcome;
  try {
    Utf8Names names;
    outcome = body(extraction);
  } catch (const std::exception& e) {
    outcome = std::unexpected(InstallError(std::string(label), {e.what()}));
  } catch (...) {
    outcome = std::unexpected(InstallError(std::string(label), {"unknown exception"}));
  }
  if (!outcome) extraction.undo();
  return outcome;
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

// Copies the current entry's data into the descriptor through `buffer`, within the allowance.
InstallResult<void> copy_entry_data(struct archive* a, int fd, std::span<char> buffer, Extraction& extraction) {
  for (;;) {
    const auto n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(reader_error(a));
    if (n == 0) return {};
    if (auto room = extraction.spend(static_cast<std::uint64_t>(n)); !room) return room;
    if (auto written = write_all(fd, buffer.data(), static_cast<std::size_t>(n)); !written) return written;
  }
}

// The size an entry's header announces; nothing when it announces none.
std::uint64_t announced_size(struct archive_entry* entry) {
  return archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0
             ? static_cast<std::uint64_t>(archive_entry_size(entry))
             : 0;
}

InstallResult<void> unzip(const fs::path& archive, const fs::path& destination, Extraction& extraction) {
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
      extraction.will_make(*target);
      std::error_code ec;
      fs::create_directories(*target, ec);
      if (ec) return std::unexpected(InstallError::os(ec));
      continue;
    }
    if (auto room = extraction.check(announced_size(entry)); !room) return room;
    if (auto cleared = clear_for_entry(*target, *root, name); !cleared) return cleared;
    if (auto inside = check_inside(*target, *root, name); !inside) return inside;
    extraction.will_make(*target);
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
    if (auto copied = copy_entry_data(reader.get(), output.get(), buffer, extraction); !copied) return copied;
    // A server's executable must stay executable; archives without Unix modes record none.
    if (const auto mode = archive_entry_perm(entry) & 0777; mode != 0) {
      if (::fchmod(output.get(), mode) != 0) return std::unexpected(InstallError::last_os());
    }
  }
}

// Points a tar entry at its place under the destination and makes it what the disk writer may
// create: a folder, a file, a link or a hard link with a checked source. False for an entry that
// names the destination folder itself, which is left as it is (an entry "." of mode 000 would
// otherwise lock the install folder).
InstallResult<bool> place_tar_entry(struct archive_entry* entry, const fs::path& destination, const fs::path& root,
                                    Extraction& extraction) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw != nullptr ? raw : "";
  auto target = safe_join(destination, name);
  if (!target) return std::unexpected(std::move(target).error());
  const auto type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  const bool folder = type == AE_IFDIR && hardlink == nullptr;
  if (*target == destination) {
    if (folder) return false;
    return fail(fmt::format("archive entry {} would replace the destination folder", name));
  }
  if (auto room = extraction.check(announced_size(entry)); !room) return std::unexpected(std::move(room).error());
  if (!folder) {
    if (auto cleared = clear_for_entry(*target, root, name); !cleared)
      return std::unexpected(std::move(cleared).error());
  }
  if (auto inside = check_inside(*target, root, name); !inside) return std::unexpected(std::move(inside).error());
  if (hardlink != nullptr) {
    auto source = safe_join(destination, hardlink);
    if (!source) return std::unexpected(std::move(source).error());
    if (auto inside = check_inside(*source, root, name); !inside) return std::unexpected(std::move(inside).error());
    archive_entry_set_hardlink(entry, source->c_str());
  } else if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK) {
    archive_entry_set_filetype(entry, AE_IFREG);  // devices, FIFOs and sockets become plain files
  }
  extraction.will_make(*target);
  if (auto parents = create_parents(*target); !parents) return std::unexpected(std::move(parents).error());
  archive_entry_set_pathname(entry, target->c_str());
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  if (folder) {
    archive_entry_unset_mtime(entry);
  } else if (archive_entry_mtime(entry) == 0) {
    archive_entry_set_mtime(entry, 1, 0);
  }
  return true;
}

std::unexpected<InstallError> writer_error(struct archive* writer, struct archive* reader) {
  const char* text = archive_error_string(writer);
  return std::unexpected(text != nullptr ? InstallError(text) : reader_error(reader));
}

// Writes the current entry, placed, through the disk writer, its data within the allowance.
InstallResult<void> write_tar_entry(struct archive* reader, struct archive* writer, struct archive_entry* entry,
                                    Extraction& extraction) {
  if (archive_write_header(writer, entry) != ARCHIVE_OK) return writer_error(writer, reader);
  if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) > 0) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader));
      if (auto room = extraction.spend(size); !room) return room;
      if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return writer_error(writer, reader);
    }
  }
  if (archive_write_finish_entry(writer) != ARCHIVE_OK) return writer_error(writer, reader);
  return {};
}

InstallResult<void> untar(const fs::path& archive, const fs::path& destination, Extraction& extraction) {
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
    const auto placed = place_tar_entry(entry, destination, *root, extraction);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) continue;
    if (auto written = write_tar_entry(reader.get(), writer.get(), entry, extraction); !written) return written;
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(reader_error(writer.get()));
  return {};
}

InstallResult<void> gunzip(const fs::path& archive, const fs::path& destination, Extraction& extraction) {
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
  const auto target = destination / file_name.substr(0, dot);
  if (auto cleared = clear_for_file(target); !cleared) return cleared;
  extraction.will_make(target);
  auto out = create_file(target);
  if (!out) return std::unexpected(std::move(out).error());
  Descriptor output(*out);
  std::array<char, kZipCopyBuffer> buffer{};
  if (auto copied = copy_entry_data(reader.get(), output.get(), buffer, extraction); !copied) return copied;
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

std::uint64_t unpack_limit(std::uint64_t archive_bytes) {
  const std::uint64_t by_ratio =
      archive_bytes > kMaxUnpackedBytes / kMaxUnpackRatio ? kMaxUnpackedBytes : archive_bytes * kMaxUnpackRatio;
  return std::clamp(by_ratio, kMinUnpackAllowance, kMaxUnpackedBytes);
}

InstallResult<void> extract_zip(const fs::path& archive, const fs::path& destination) {
  return as_job("zip extraction panicked", archive,
                [&](Extraction& extraction) { return unzip(archive, destination, extraction); });
}

InstallResult<void> extract_tar_gz(const fs::path& archive, const fs::path& destination) {
  return as_job("tar.gz extraction panicked", archive,
                [&](Extraction& extraction) { return untar(archive, destination, extraction); });
}

InstallResult<void> extract_gz(const fs::path& archive, const fs::path& destination) {
  return as_job("gz extraction panicked", archive,
                [&](Extraction& extraction) { return gunzip(archive, destination, extraction); });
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
  std::error_code ignored;
  fs::remove(file, ignored);  // unpacked or not: a failed archive is not kept either
  return unpacked;
}

}  // namespace larkspindle::lsp::installation
