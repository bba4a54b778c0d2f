// The folder an analysis job was asked about. Every analysis reads the whole index whatever the
// target says; the target decides only which source files a run may read and how the path rules
// see a stored file path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace larkspindle::analysis {

inline constexpr std::uintmax_t kMaxSourceFileBytes = 52'428'800;  // 50 MiB, inclusive

// File path as stored in the index -> the whole text of that file.
using FileContents = std::unordered_map<std::string, std::string>;

class AnalysisTarget {
 public:
  // `target` as given to analyze; it is made canonical when it exists.
  explicit AnalysisTarget(std::string_view target);

  // The canonical target as text (the given text when it cannot be made canonical).
  const std::string& text() const { return text_; }
  // The canonical folder, when the target is an existing directory.
  const std::optional<std::filesystem::path>& root() const { return root_; }

  // The text of a source file named by an entity (relative paths from the working directory): a
  // regular file whose canonical path lies inside the root, at most kMaxSourceFileBytes, valid
  // UTF-8. Anything else, and everything when there is no root, gives none.
  std::optional<std::string> read_source(std::string_view stored_path) const;

  // The part of `stored_path` below the root with its leading "/" ("/srv/app/api/x.py" under
  // "/srv/app" gives "/api/x.py"); the path unchanged when it lies outside the root or there is
  // none. Compared component by component without touching the file system.
  std::string path_below(std::string_view stored_path) const;

 private:
  std::string text_;
  std::optional<std::filesystem::path> root_;
};

// The texts of the files a run names, each distinct path read once through read_source.
struct SourceTexts {
  FileContents contents;
  std::vector<std::string> unreadable;  // in the order first named

  void read(const AnalysisTarget& target, const std::string& stored_path);
  // "{} of {} source files could not be read (first: {})"; none when every file was read.
  std::optional<std::string> unreadable_note() const;

 private:
  std::unordered_set<std::string> tried_;
};

}  // namespace larkspindle::analysis
