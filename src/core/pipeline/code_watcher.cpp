/*
 * Watches a folder tree with inotify and runs the index pipeline again after relevant changes,
 * until a stop is requested or an error ends it. Watches reduces the queued kernel events to a yes
 * or no, wait_for_change polls for that answer, and run starts analyze_directory once relevant
 * changes have paused for the debounce time. The events decide only when to scan: the changed
 * paths are not handed on. A stop request wakes the poll through an eventfd, and KnownIndex
 * carries knowledge from one scan to the next.
 */
#include "core/pipeline/code_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/database/damage.hpp"
#include "core/log.hpp"
#include "core/parser/languages.hpp"
#include "core/processing/projects.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::pipeline {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::pipeline::watcher"};

constexpr std::array<std::string_view, 14> kIgnoredFolders = {
    ".hg",  "dist", "venv",   "build",       ".venv",       ".idea",        "target",
    ".git", ".svn", ".cache", "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache"};

constexpr std::array<std::string_view, 3> kTemporaryEndings = {"~", ".swp", ".tmp"};

bool is_ignored_folder(std::string_view name) {
  return std::find(kIgnoredFolders.begin(), kIgnoredFolders.end(), name) != kIgnoredFolders.end();
}

// Expects a path relative to the watched root. Each part is tested, so with an absolute path a
// root that lies below a folder named "build" would have all its files ignored.
bool path_is_relevant(const fs::path& path) {
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (utils::is_valid_utf8(text) && is_ignored_folder(text)) return false;
  }
  const std::string name = path.filename().native();
  if (name.empty() || !utils::is_valid_utf8(name)) return false;
  for (std::string_view ending : kTemporaryEndings)
    if (name.ends_with(ending) && (ending.size() == 1 || name.size() >= 4)) return false;
  // Takes what follows the last dot, so "a.test.py" is judged by "py". A leading dot alone starts
  // no extension, and an unknown extension falls through to the tests of the whole name.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0)
    if (parser::extension_to_language(std::string_view(name).substr(dot + 1))) return true;
  // A manifest moves the files below it to another project, whatever its own type.
  return parser::filename_to_language(name).has_value() || processing::is_project_manifest(name);
}

// A file descriptor closed on destruction.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opening and reading are not asked for, so a scan that only reads the files does not set off the
// next one. IN_ONLYDIR makes the call fail if the path is no longer a folder when the watch is
// added.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

FileEvent::Kind event_kind(std::uint32_t mask) {
  if (mask & IN_CREATE) return FileEvent::Kind::create;
  if (mask & IN_DELETE) return FileEvent::Kind::remove;
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) return FileEvent::Kind::modify;
  return FileEvent::Kind::other;
}

// The inotify side: one watch per folder under the root, folders added as they appear.
class Watches {
 public:
  Watches(const fs::path& root, int fd) : root_(root), fd_(fd) {}

  // Watches `dir` and every folder below it that is not ignored. Returns false when `dir`
  // itself cannot be watched; `relevant` tells whether a relevant file already sits below it.
  bool add_tree(const fs::path& dir, bool& relevant, std::string& error) {
    // The watch comes before the listing: a file created in between is then reported by an event,
    // where the other order could miss it.
    if (!add(dir, error)) return false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path relative = it->path().lexically_relative(root_);
      // A linked folder is not entered, which avoids loops; the link itself is judged by its name
      // like a file.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        if (is_ignored_folder(it->path().filename().native())) {
          // `continue` alone would still let the iterator descend into the folder.
          it.disable_recursion_pending();
          continue;
        }
        std::string ignored;
        // A subfolder that cannot be watched does not fail the call; only `dir` itself decides the
        // result.
        add(it->path(), ignored);
      } else if (path_is_relevant(relative)) {
        relevant = true;
      }
    }
    return true;
  }

  // Reads what is queued; returns whether any of it calls for a re-run.
  bool drain() {
    // Aligned because the records are read in place through a cast pointer.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    bool relevant = false;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        // The descriptor does not block, so this is the normal end: the queue is empty.
        if (errno == EAGAIN) return relevant;
        logger()->warn("watch notification error: {}; re-scanning", std::strerror(errno));
        // An unknown error counts as a change, since a needless scan costs less than a missed one.
        return true;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        // Records vary in length: a 16-byte header with a name field of 16 bytes moves the
        // position on by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // handle stands first so that `||` cannot skip it. Each event must be handled even when
        // the answer is already yes, as it may add or drop a watch.
        relevant = handle(*event) || relevant;
      }
    }
  }

 private:
  bool add(const fs::path& dir, std::string& error) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) {
      error = std::strerror(errno);
      return false;
    }
    // inotify gives the same number again for a folder already watched, so a folder renamed within
    // the tree has its old path replaced here.
    dirs_[wd] = dir;
    return true;
  }

  bool handle(const inotify_event& event) {
    // Tested first, because an overflow belongs to no watch and the lookup below would discard it.
    if (event.mask & IN_Q_OVERFLOW) {
      logger()->warn("watch event queue overflowed; re-scanning");
      return true;
    }
    // The kernel has ended this watch, so its entry goes too.
    if (event.mask & IN_IGNORED) {
      dirs_.erase(event.wd);
      return false;
    }
    const auto dir = dirs_.find(event.wd);
    // An event without a name concerns the watched folder itself, not something in it.
    if (dir == dirs_.end() || event.len == 0) return false;
    const fs::path path = dir->second / event.name;
    const fs::path relative = path.lexically_relative(root_);
    bool relevant = event_is_relevant(FileEvent{event_kind(event.mask), {relative}});
    // Files may have been put in the new folder before its watch existed. add_tree looks for them,
    // and finding one counts as a change.
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      bool below_relevant = false;
      std::string error;
      const bool ignored = std::any_of(relative.begin(), relative.end(),
                                       [](const fs::path& p) { return is_ignored_folder(p.native()); });
      if (!ignored) add_tree(path, below_relevant, error);
      relevant = relevant || below_relevant;
    }
    // A folder moved away or removed may have held source files.
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_MOVED_FROM | IN_DELETE))) relevant = true;
    return relevant;
  }

  fs::path root_;
  int fd_;
  std::unordered_map<int, fs::path> dirs_;
};

}  // namespace

bool event_is_relevant(const FileEvent& event) {
  if (event.kind == FileEvent::Kind::access) return false;
  return std::any_of(event.paths.begin(), event.paths.end(), path_is_relevant);
}

Result<void> CodeWatcher::run(const Callback& on_result, std::stop_token stop) const {
  // Must not block: drain reads until the queue is empty and would otherwise hang on its last
  // read.
  Fd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (notify.fd < 0 || wake.fd < 0)
    return std::unexpected(Error::watcher(fmt::format("failed to watch {}: {}", root.string(), std::strerror(errno))));
  Watches watches(root, notify.fd);
  // Files already present start no scan; the first one waits for a change.
  bool unused = false;
  if (std::string error; !watches.add_tree(root, unused, error))
    return std::unexpected(Error::watcher(fmt::format("failed to watch {}: {}", root.string(), error)));
  // Declared after `wake`, so it is destroyed first and cannot write to a closed descriptor. The
  // eventfd is not read back, so it stays readable once a stop was requested.
  const std::stop_callback on_stop(stop, [&] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.fd, &one, sizeof one);
  });
  logger()->info("👁  Watching {} for changes (debounce {} ms)", root.string(), debounce.count());

  // Waits up to `timeout` (forever when negative) for a relevant change; false on stop or time-out.
  const auto wait_for_change = [&](int timeout_ms) {
    // Fixed once per call, so irrelevant events do not prolong the wait: with 500 ms, one arriving
    // after 200 ms leaves 300.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (stop.stop_requested()) return false;
      int wait = -1;
      if (timeout_ms >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        wait = static_cast<int>(left);
      }
      std::array<pollfd, 2> fds{pollfd{notify.fd, POLLIN, 0}, pollfd{wake.fd, POLLIN, 0}};
      // An interrupted poll leaves both `revents` at zero, so the loop goes round again with the
      // time left.
      if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
        logger()->warn("watch notification error: {}; re-scanning", std::strerror(errno));
        return true;
      }
      if (stop.stop_requested()) return false;
      if ((fds[0].revents & POLLIN) && watches.drain()) return true;
    }
  };

  const int debounce_ms = static_cast<int>(debounce.count());
  KnownIndex known;  // what each re-run leaves for the next
  while (wait_for_change(-1)) {
    // Each relevant change starts a full debounce wait afresh. The loop ends after a quiet spell
    // or on a stop, which the next check tells apart.
    while (wait_for_change(debounce_ms)) {
    }
    if (stop.stop_requested()) break;
    // A database removed under the watch (`git clean`, say) would take every write while nothing
    // reads them any more.
    const db::Database& database = pipeline->database();
    if (!database.pool().file_in_place())
      return std::unexpected(
          Error::watcher(fmt::format("the database {} was removed or replaced: watching stopped", database.path())));
    auto result = pipeline->analyze_directory(root, known);
    if (!result) {
      // Writing on to a damaged file would spread the damage.
      if (db::is_damage(result.error())) return std::unexpected(std::move(result.error()));
      logger()->error("watch re-scan failed: {}", result.error().message());
      // The watch goes on after such a failure, and the next change tries again; the callback is
      // not called.
      continue;
    }
    logger()->info("🔄 Re-scan: {} parsed, {} skipped, {} removed; {} entities, {} relationships extracted ({:.2f}s)",
                   result->files_parsed, result->files_skipped, result->files_removed, result->entities_extracted,
                   result->relationships_extracted, result->elapsed_seconds);
    // Runs within the loop, so changes made meanwhile wait in the inotify queue until it returns.
    if (on_result) on_result(*result);
  }
  return {};
}

}  // namespace larkspindle::pipeline
