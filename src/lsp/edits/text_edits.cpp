#include "lsp/edits/text_edits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/utils/atomic_file.hpp"
#include "core/utils/security.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/client/conversions.hpp"

namespace larkspindle::lsp {

namespace fs = std::filesystem;

namespace {

LspError os_error(int err) { return LspError::io(IoError::from_errno(err).message()); }

// The name under which a file is locked and written: absolute, links resolved as far as they exist.
fs::path file_key(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : resolved;
}

// One mutex per file being edited, alive while someone holds it; edits of one file from two
// tool calls at once would otherwise overwrite each other.
class FileLocks {
 public:
  std::shared_ptr<std::mutex> of(const fs::path& key) {
    std::lock_guard guard(mutex_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks_[key];
    auto lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<std::mutex>();
      slot = lock;
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::weak_ptr<std::mutex>> locks_;
};

FileLocks& file_locks() {
  static FileLocks locks;
  return locks;
}

// Holds the locks of several files, taken in path order so two callers never wait on each other.
class HeldLocks {
 public:
  explicit HeldLocks(const std::vector<fs::path>& sorted_keys) {
    for (const auto& key : sorted_keys) {
      mutexes_.push_back(file_locks().of(key));
      guards_.emplace_back(*mutexes_.back());
    }
  }

 private:
  std::vector<std::shared_ptr<std::mutex>> mutexes_;
  std::vector<std::unique_lock<std::mutex>> guards_;
};

// What tells one state of a file's contents from another without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A file's text as read, with its stamp after the read and the text's hash.
struct ReadText {
  std::string text;
  FileStamp stamp;
  std::string hash;
};

LspResult<ReadText> read_utf8_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  ReadText read;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (got == 0) break;
    read.text.append(buffer, static_cast<std::size_t>(got));
  }
  struct stat info {};
  const bool stamped = ::fstat(fd, &info) == 0;
  const int err = errno;
  ::close(fd);
  if (!stamped) return std::unexpected(os_error(err));
  if (!utils::is_valid_utf8(read.text)) return std::unexpected(LspError::io("stream did not contain valid UTF-8"));
  read.stamp = stamp_of(info);
  read.hash = utils::hash_bytes(read.text);
  return read;
}

// The system's own text of a failed write ("File too large (os error 27)").
LspError from_core(const Error& error) {
  const auto* io = error.as_io();
  return LspError::io(io != nullptr ? io->message() : error.message());
}

// Whether the edits were made for another text than the one read: a file held open on a server
// must read as the text it was sent; another file must not have been modified since the edits
// were asked for.
bool made_for_other_text(const fs::path& key, const ReadText& read, const EditBasis& basis) {
  if (const auto sent = basis.sent_texts.find(key.string()); sent != basis.sent_texts.end())
    return sent->second != read.hash;
  return basis.asked_at && read.stamp.modified_ns >= basis.asked_at->count();
}

// Whether the file at `path` is still the one read: the same file, size and time, and the same
// text (a save within the clock's resolution keeps the time).
bool still_as_read(const fs::path& path, const ReadText& read) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || stamp_of(info) != read.stamp) return false;
  const auto again = read_utf8_file(path);
  return again && again->stamp == read.stamp && again->hash == read.hash;
}

// One file's edits, as a pair of the rename's list gives them.
struct FileEdits {
  fs::path path;
  std::span<const tools::TextEdit> edits;
};

// The writer behind both entry points: every file read once under its lock, checked against the
// basis, edited pair by pair in memory, staged, checked again and only then replaced. True when a
// file's text changed.
LspResult<bool> write_edits(std::span<const FileEdits> changes, const EditBasis& basis) {
  struct Pending {
    fs::path path;  // as the first pair names it
    std::optional<ReadText> read;
    std::string text;
  };
  std::map<fs::path, Pending> files;
  for (const auto& change : changes) {
    if (!change.edits.empty()) files.try_emplace(file_key(change.path), Pending{change.path, std::nullopt, {}});
  }
  std::vector<fs::path> keys;
  for (const auto& [key, _] : files) keys.push_back(key);
  const HeldLocks held(keys);

  for (const auto& change : changes) {
    if (change.edits.empty()) continue;
    const auto key = file_key(change.path);
    auto& file = files.at(key);
    if (!file.read) {
      auto read = read_utf8_file(file.path);
      if (!read) return std::unexpected(read.error());
      if (made_for_other_text(key, *read, basis)) return std::unexpected(LspError::file_changed(file.path));
      file.text = read->text;
      file.read = std::move(*read);
    }
    file.text = apply_text_edits(file.text, change.edits);
  }

  std::vector<std::pair<const Pending*, utils::StagedFile>> staged;
  for (const auto& [key, file] : files) {
    if (file.text == file.read->text) continue;
    auto ready = utils::StagedFile::stage(key, file.text);
    if (!ready) return std::unexpected(from_core(ready.error()));
    staged.emplace_back(&file, std::move(*ready));
  }
  // Just before the replacements: a save since the read would be overwritten.
  for (const auto& [file, _] : staged) {
    if (!still_as_read(file->path, *file->read)) return std::unexpected(LspError::file_changed(file->path));
  }
  for (auto& [_, file] : staged) {
    if (auto committed = file.commit(); !committed) return std::unexpected(from_core(committed.error()));
  }
  return !staged.empty();
}

// Byte offsets of positions in one text, each found from the start of its line.
class LineStarts {
 public:
  explicit LineStarts(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
      starts_.push_back(at + 1);
  }
  std::size_t offset(const tools::Position2D& position) const {
    if (position.line >= starts_.size()) return text_.size();
    const auto start = starts_[position.line];
    const auto end = position.line + 1 < starts_.size() ? starts_[position.line + 1] - 1 : text_.size();
    return start + position_to_byte_offset(text_.substr(start, end - start), 0, position.character);
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

}  // namespace

std::string apply_text_edits(std::string_view text, std::span<const tools::TextEdit> edits) {
  struct Placed {
    std::size_t start;
    std::size_t end;
    const std::string* new_text;
  };
  const LineStarts lines(text);
  std::vector<Placed> placed;
  placed.reserve(edits.size());
  for (const auto& edit : edits) {
    const auto start = lines.offset(edit.range.start);
    const auto end = lines.offset(edit.range.end);
    if (start <= end) placed.push_back({start, end, &edit.new_text});
  }
  std::ranges::stable_sort(placed, {}, &Placed::start);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // the text before this offset is written or replaced
  for (const auto& edit : placed) {
    if (edit.start < copied) continue;
    out.append(text.substr(copied, edit.start - copied));
    out.append(*edit.new_text);
    copied = edit.end;
  }
  out.append(text.substr(copied));
  return out;
}

EditBasis edit_basis_now(std::unordered_map<std::string, std::string> sent_texts) {
  // The clock the file system stamps times with: a file written after this reads as modified at
  // or after it.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return {std::move(sent_texts), std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)};
}

LspResult<std::size_t> apply_edits_to_file(const fs::path& path, std::span<const tools::TextEdit> edits,
                                           const EditBasis& basis) {
  if (edits.empty()) return 0;
  const FileEdits only{path, edits};
  auto changed = write_edits(std::span(&only, 1), basis);
  if (!changed) return std::unexpected(changed.error());
  return *changed ? edits.size() : 0;
}

LspResult<void> apply_file_edits(std::span<const tools::DocumentChanges> changes, const EditBasis& basis) {
  std::vector<FileEdits> files;
  files.reserve(changes.size());
  for (const auto& change : changes) files.push_back({change.file_path, change.edits});
  auto changed = write_edits(files, basis);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

LspResult<void> ensure_inside(const fs::path& path, std::span<const fs::path> roots) {
  const auto resolved = file_key(path);
  std::vector<fs::path> bases;
  for (const auto& root : roots) {
    auto base = file_key(root);
    const auto [mismatch, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (mismatch == base.end() || (std::next(mismatch) == base.end() && mismatch->empty())) return {};
    bases.push_back(std::move(base));
  }
  return std::unexpected(LspError::path_outside_workspace(path, std::move(bases)));
}

}  // namespace larkspindle::lsp
