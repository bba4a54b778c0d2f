// A parallel directory walk that applies ignore rules while it descends.
//
// Per entry, in order: names beginning with "." are skipped (hidden folders are not entered), or
// with `hidden` only version control's (kVersionControlNames); the override lines decide when one
// matches; otherwise the ignore files decide (ignore_rules.hpp). An
// ignored folder is not entered, so nothing below it is reported. Symbolic links are reported as
// links and never followed. Entries come in no particular order.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/processing/gitignore.hpp"

namespace larkspindle::processing {

// What version control keeps beside a project's files: never walked.
inline constexpr std::string_view kVersionControlNames[] = {".git", ".hg", ".svn", ".bzr"};

struct WalkOptions {
  bool git_rules = true;    // apply .gitignore, info/exclude and the global excludes file in work trees
  bool hidden = false;      // report names beginning with "." but version control's
  std::size_t threads = 0;  // walker threads; 0: the cores the process may use, at most 8
  Overrides overrides;      // relative to the root
};

enum class EntryKind { file, directory, symlink, other };

// One entry as the walker met it. Valid only during the visitor's call.
struct WalkEntry {
  std::string_view path;      // the root joined with `relative`, e.g. "/src/proj/lib/a.c"
  std::string_view relative;  // e.g. "lib/a.c"
  EntryKind kind = EntryKind::other;
  std::string_view error;      // set for an entry that could not be read (then only `path` is set)
  int parent_fd = -1;          // the open parent folder
  const char* name = nullptr;  // the last component, within the parent folder

  // The entry's own metadata (links not followed).
  std::expected<struct stat, IoError> metadata() const;
};

enum class WalkState { proceed, quit };

// Called from all walker threads at once; returning quit stops the walk soon.
using WalkVisitor = std::function<WalkState(const WalkEntry&)>;

// Walks the folder `root` (absolute, without a trailing "/") and returns when every thread is done.
void walk_parallel(const std::string& root, const WalkOptions& options, const WalkVisitor& visit);

}  // namespace larkspindle::processing
