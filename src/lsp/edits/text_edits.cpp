#include "lsp/edits/text_edits.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/utils/atomic_file.hpp"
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

LspResult<std::string> read_utf8_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string text;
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
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!utils::is_valid_utf8(text)) return std::unexpected(LspError::io("stream did not contain valid UTF-8"));
  return text;
}

// The system's own text of a failed write ("File too large (os error 27)").
LspError from_core(const Error& error) {
  const auto* io = error.as_io();
  return LspError::io(io != nullptr ? io->message() : error.message());
}

}  // namespace

std::string apply_text_edits(std::string_view text, std::span<const tools::TextEdit> edits) {
  // Reversed, then stably sorted by start descending: equal starts end up later-in-list first.
  std::vector<const tools::TextEdit*> order;
  order.reserve(edits.size());
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) order.push_back(&*it);
  std::ranges::stable_sort(order, [](const tools::TextEdit* a, const tools::TextEdit* b) {
    const auto& x = a->range.start;
    const auto& y = b->range.start;
    return x.line != y.line ? x.line > y.line : x.character > y.character;
  });
  std::string working(text);
  for (const auto* edit : order) {
    const auto start = position_to_byte_offset(working, edit->range.start.line, edit->range.start.character);
    const auto end = position_to_byte_offset(working, edit->range.end.line, edit->range.end.character);
    if (start > end) continue;
    working.replace(start, end - start, edit->new_text);
  }
  return working;
}

LspResult<std::size_t> apply_edits_to_file(const fs::path& path, std::span<const tools::TextEdit> edits) {
  if (edits.empty()) return 0;
  const HeldLocks held({file_key(path)});
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(text.error());
  const auto changed = apply_text_edits(*text, edits);
  if (changed == *text) return 0;
  if (auto written = utils::replace_file_contents(path, changed); !written)
    return std::unexpected(from_core(written.error()));
  return edits.size();
}

LspResult<void> apply_file_edits(std::span<const tools::DocumentChanges> changes) {
  // Every file once, under its resolved name, with its text as the pairs before have left it.
  struct Pending {
    fs::path path;  // as the first pair names it
    std::optional<std::string> original;
    std::string text;
  };
  std::map<fs::path, Pending> files;
  for (const auto& change : changes) {
    if (change.edits.empty()) continue;
    files.try_emplace(file_key(change.file_path), Pending{change.file_path, std::nullopt, {}});
  }
  std::vector<fs::path> keys;
  for (const auto& [key, _] : files) keys.push_back(key);
  const HeldLocks held(keys);

  for (const auto& change : changes) {
    if (change.edits.empty()) continue;
    auto& file = files.at(file_key(change.file_path));
    if (!file.original) {
      auto text = read_utf8_file(file.path);
      if (!text) return std::unexpected(text.error());
      file.original = *text;
      file.text = std::move(*text);
    }
    file.text = apply_text_edits(file.text, change.edits);
  }

  std::vector<utils::StagedFile> staged;
  for (const auto& [key, file] : files) {
    if (file.text == *file.original) continue;
    auto ready = utils::StagedFile::stage(key, file.text);
    if (!ready) return std::unexpected(from_core(ready.error()));
    staged.push_back(std::move(*ready));
  }
  for (auto& file : staged) {
    if (auto committed = file.commit(); !committed) return std::unexpected(from_core(committed.error()));
  }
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
