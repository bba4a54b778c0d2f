// Which files of a walked tree are candidates for indexing: not larger than the size limit, no
// exclude glob matching the path below the scan root, and an allowed extension.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/processing/glob.hpp"

namespace larkspindle::processing {

// The exclude globs compiled into one set (standard glob dialect); null excludes nothing.
using ExcludeSet = std::shared_ptr<const GlobSet>;

class FileFilter {
 public:
  static constexpr std::uint64_t kDefaultMaxFileSize = 52428800;  // 50 MiB

  // The defaults: 19 exclude patterns, 55 extensions (the language registry's, less a few, plus a
  // few), 50 MiB. The patterns are compiled once per process and shared by every filter made this
  // way.
  FileFilter();
  // A filter that admits every file: no exclude pattern, every extension, no size limit.
  static FileFilter admitting_all();

  // Every pattern P compiles as P; a P that does not start with "**/" and has no "/" or "\" also as
  // "**/P", and when it has no "*", "?" or "[" also as "**/P/**". Patterns that do not compile are
  // left out; a set that cannot be built is empty.
  static ExcludeSet build_exclude_set(std::span<const std::string> patterns);

  // `path` is relative to the scan root, "/"-separated.
  bool is_excluded(std::string_view path) const;
  // Whether a file of `size` bytes at `path` (relative to the scan root) is a candidate. Each
  // rejection is logged at trace with its reason.
  bool matches(std::string_view path, std::uint64_t size) const;

  const std::vector<std::string>& exclude_patterns() const { return exclude_patterns_; }
  // Appends patterns after the current ones and compiles the whole list once.
  void add_exclude_patterns(std::span<const std::string> patterns);

  // Lower-case extensions without the dot; empty admits every extension, and "" admits files
  // that have none.
  const std::unordered_set<std::string>& allowed_extensions() const { return allowed_extensions_; }
  void set_allowed_extensions(std::unordered_set<std::string> extensions) {
    allowed_extensions_ = std::move(extensions);
  }

  std::uint64_t max_file_size() const { return max_file_size_; }
  void set_max_file_size(std::uint64_t bytes) { max_file_size_ = bytes; }

 private:
  std::vector<std::string> exclude_patterns_;
  ExcludeSet exclude_set_;
  std::unordered_set<std::string> allowed_extensions_;
  std::uint64_t max_file_size_ = kDefaultMaxFileSize;
};

// The extension of the path's last component, lower-cased, without the dot: the text after the
// last dot, unless that dot starts the name. Empty when there is none, when the extension is not
// valid UTF-8, and for "." and "..".
std::string file_extension(std::string_view path);

}  // namespace larkspindle::processing
