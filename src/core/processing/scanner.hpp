// The candidate files of a directory tree for an indexing run: a parallel, ignore-aware walk
// (walker.hpp) whose regular files pass through the FileFilter, returned sorted by path; and the
// project manifests (projects.hpp) the walk met, whatever the filter says of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/processing/file_filter.hpp"
#include "core/processing/projects.hpp"

namespace larkspindle::processing {

// One accepted file.
struct FileEntry {
  // The scan root joined with the file's relative path. A plain text: a run lists every file of the
  // tree but opens only the changed ones, and a filesystem::path would split each into components.
  std::string path;
  std::string extension;         // lower-cased, without the dot, e.g. "ts"; empty when none
  std::uint64_t size = 0;        // bytes
  std::uint64_t mtime_secs = 0;  // whole seconds since the Unix epoch; 0 for earlier times
  // The last change of the file's status, in nanoseconds since the Unix epoch. Every write sets it,
  // and no user tool can set it back, as `touch -r` or `cp -p` do the modification time.
  std::int64_t ctime_ns = 0;

  bool operator==(const FileEntry&) const = default;
};

// What a scan found below its root.
struct ScannedTree {
  std::vector<FileEntry> files;
  std::vector<ProjectManifest> manifests;  // one per manifest file, sorted by folder
};

// Orders paths component by component, each compared as bytes; a prefix sorts first, so "a/x"
// comes before "a.b".
bool path_component_less(std::string_view a, std::string_view b);

struct FileScanner {
  FileFilter filter;
  bool respect_gitignore = true;  // apply git's ignore files inside git work trees
  bool hidden = false;            // walk hidden files and folders too, version control's excepted

  // Lists the accepted files below `root`, sorted with path_component_less. Paths are the root
  // (made absolute) joined with the relative path; the filter sees the relative path. Runs on the
  // calling thread plus up to 8 walker threads. Fails with the I/O error when the root cannot be
  // read, "Path is not a directory: {}" when it is no folder, and Cancelled when `cancel` was
  // triggered during the walk.
  Result<std::vector<FileEntry>> scan(const std::filesystem::path& root, std::stop_token cancel = {}) const;
  // The same files, with the project manifests of the folders walked: a manifest counts where the
  // walk enters its folder and neither an ignore rule nor an exclude pattern leaves it out; its
  // extension and size do not matter. The manifests whose kind their text decides are read.
  Result<ScannedTree> scan_tree(const std::filesystem::path& root, std::stop_token cancel = {}) const;

  // The walker's override lines for the filter's exclude patterns: "!P", and unless P starts with
  // "*" or has a "/", also "!**/P" and "!**/P/**".
  std::vector<std::string> override_lines() const;
};

}  // namespace larkspindle::processing
