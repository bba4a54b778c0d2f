/*
 * Lists a directory tree with several threads that share one stack of folders. Each thread takes a
 * folder, reads its entries, drops those that the hidden-name, override or ignore rules leave out,
 * hands the rest to the visitor and pushes the subfolders back for whichever thread is free. A
 * folder travels with the ignore rules gathered above it, so a thread can list it without
 * consulting the others. The calling thread waits until the workers have ended.
 */
#include "core/processing/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/processing/ignore_rules.hpp"

namespace larkspindle::processing {
namespace {

struct Folder {
  std::string path;
  IgnoreRules rules;  // the rules of its parent; its own files are read when it is listed
};

// Folders still to list, taken newest first so that each thread stays near where it was. The walk
// ends when no folder is queued or being listed, or when a visitor asked to quit.
class WorkQueue {
 public:
  void push(Folder folder) {
    const std::lock_guard lock(mutex_);
    stack_.push_back(std::move(folder));
    // Counts a folder from its push until finished_one, not until its pop. A root with two
    // subfolders takes the count from 1 to 3, and finishing the root leaves 2.
    ++unfinished_;
    ready_.notify_one();
  }

  std::optional<Folder> pop() {
    std::unique_lock lock(mutex_);
    // An empty stack alone is no reason to stop: another thread may still be listing a folder and
    // about to push its subfolders.
    ready_.wait(lock, [&] { return quit_ || !stack_.empty() || unfinished_ == 0; });
    if (quit_ || stack_.empty()) return std::nullopt;
    Folder folder = std::move(stack_.back());
    stack_.pop_back();
    return folder;
  }

  void finished_one() {
    const std::lock_guard lock(mutex_);
    // The last folder is done, so nothing can be pushed any more; all sleeping threads must wake
    // to see that and end.
    if (--unfinished_ == 0) ready_.notify_all();
  }

  void quit() {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    ready_.notify_all();
  }

  bool quitting() const { return quit_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Folder> stack_;
  std::size_t unfinished_ = 0;      // queued or being listed
  std::atomic<bool> quit_ = false;  // written under the mutex, read without it while listing
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kind_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::directory;
    case DT_LNK:
      return EntryKind::symlink;
    default:
      return EntryKind::other;
  }
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// The cores the process may run on (taskset, cpusets): more walkers than that only take turns.
std::size_t usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // If the affinity call fails, one core is assumed.
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<std::size_t>(CPU_COUNT(&allowed)) : 1;
}

class Walk {
 public:
  Walk(const std::string& root, const WalkOptions& options, const WalkVisitor& visit)
      : root_(root), options_(options), visit_(visit) {}

  void run() {
    queue_.push({root_, IgnoreRules::above(root_, options_.git_rules)});
    std::size_t threads = options_.threads;
    if (threads == 0) threads = std::clamp<std::size_t>(usable_cores(), 1, 8);
    const auto work = [this] {
      while (auto folder = queue_.pop()) {
        list(*folder);
        // Must follow list(), which pushes the subfolders: counted down earlier, the total could
        // touch 0 and end the other threads with work still to come.
        queue_.finished_one();
      }
    };
    // The jthreads join when this vector is destroyed, so run() does not return while a worker
    // still uses the queue or the visitor.
    std::vector<std::jthread> workers;
    try {
      while (workers.size() < threads) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for still finish the walk; with none, this thread walks alone.
      if (workers.empty()) work();
    }
  }

 private:
  // Hands one entry to the visitor; false when the walk is to stop.
  bool report(const WalkEntry& entry) {
    if (visit_(entry) == WalkState::quit) {
      queue_.quit();
      return false;
    }
    return true;
  }

  void report_error(const std::string& path, int err) {
    const std::string message = path + ": " + IoError::from_errno(err).message();
    WalkEntry entry;
    entry.path = path;
    entry.error = message;
    report(entry);
  }

  void list(const Folder& folder) {
    // Other folders' paths extend the root's, so equal length means the root itself. Only the root
    // may be a symbolic link; a subfolder replaced by a link since it was listed fails to open.
    const bool is_root = folder.path.size() == root_.size();
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
    if (fd < 0) return report_error(folder.path, errno);
    // On success the DIR owns fd and closes it when list() returns; only the failure branch closes
    // it by hand.
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return report_error(folder.path, err);
    }
    const IgnoreRules rules = folder.rules.enter(folder.path, fd);
    // For the root "/src/proj" this is 10, which turns "/src/proj/lib/a.c" into "lib/a.c"; the
    // root "/" already ends in its separator.
    const std::size_t relative_start = root_ == "/" ? 1 : root_.size() + 1;
    std::string path = folder.path == "/" ? "" : folder.path;
    path.push_back('/');
    const std::size_t name_start = path.size();

    while (true) {
      // readdir returns null both at the end and on an error, and only errno tells them apart.
      errno = 0;
      const dirent* ent = ::readdir(dir.get());
      if (!ent) {
        if (errno != 0) report_error(folder.path, errno);
        return;
      }
      const std::string_view name(ent->d_name);
      if (name == "." || name == "..") continue;
      if (name.front() == '.' && (!options_.hidden || std::ranges::find(kVersionControlNames, name) !=
                                                          std::end(kVersionControlNames)))
        continue;
      if (queue_.quitting()) return;
      // One buffer serves all entries of the folder: cut back to the folder's prefix, then given
      // the next name.
      path.resize(name_start);
      path.append(name);

      EntryKind kind = kind_of(ent->d_type);
      // Some file systems don't report a type in the listing, so it is asked for, without
      // following links.
      if (ent->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          report_error(path, errno);
          continue;
        }
        kind = kind_of_mode(st.st_mode);
      }
      const bool is_dir = kind == EntryKind::directory;
      const std::string_view relative = std::string_view(path).substr(relative_start);
      const IgnoreMatch by_override = options_.overrides.matched(relative, is_dir);
      if (by_override == IgnoreMatch::ignore) continue;
      // An override that matches without ignoring keeps the entry, whatever the ignore files say.
      if (by_override == IgnoreMatch::none && rules.matched(path, is_dir) == IgnoreMatch::ignore) continue;

      WalkEntry entry;
      entry.path = path;
      entry.relative = relative;
      entry.kind = kind;
      entry.parent_fd = fd;
      entry.name = ent->d_name;
      if (!report(entry)) return;
      // Copies the path, since the buffer is reused for the next entry, and passes on the rules
      // including this folder's own.
      if (is_dir) queue_.push({path, rules});
    }
  }

  const std::string& root_;
  const WalkOptions& options_;
  const WalkVisitor& visit_;
  WorkQueue queue_;
};

}  // namespace

std::expected<struct stat, IoError> WalkEntry::metadata() const {
  struct stat st {};
  // Looks the name up in the open parent folder, which is closed once its listing ends, so this
  // works only during the visitor's call.
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(IoError::last());
  return st;
}

void walk_parallel(const std::string& root, const WalkOptions& options, const WalkVisitor& visit) {
  Walk(root, options, visit).run();
}

}  // namespace larkspindle::processing
