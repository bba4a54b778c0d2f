// Replacing a file's contents so that a reader, or a failure half-way, never sees a partial file.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace larkspindle::utils {

// Writes `content` to a new temporary file in the target's folder, flushes it to disk, then renames
// it over `target`. The temporary file has no name until just before the rename where the file
// system allows it (O_TMPFILE), so a process killed while writing leaves no file behind. On any
// failure the temporary file is removed and an existing target is left as it was (a full disk
// cannot destroy the old file). An existing file keeps its permission bits; a new one gets 0666
// less the umask. A symbolic link as target is followed: the file it names is replaced and the
// link stays. Fails with Io carrying the system's reason.
Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view content);

// The same replacement in two steps, so that several files can be changed all or nothing: stage
// every file (each new content written, flushed and given its mode beside its target), then commit
// them. A staged file dropped without commit is removed and its target left as it was. Commit is a
// rename in one folder, which needs no space and no new permission.
class StagedFile {
 public:
  static Result<StagedFile> stage(const std::filesystem::path& target, std::string_view content);
  StagedFile(StagedFile&& other) noexcept
      : temporary_(std::move(other.temporary_)),
        unnamed_(std::exchange(other.unnamed_, -1)),
        target_(std::move(other.target_)) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Result<void> commit();

 private:
  StagedFile(std::filesystem::path temporary, int unnamed, std::filesystem::path target)
      : temporary_(std::move(temporary)), unnamed_(unnamed), target_(std::move(target)) {}
  std::filesystem::path temporary_;  // a named staged file; empty once committed or moved from
  int unnamed_;                      // the descriptor of an unnamed staged file, else -1
  std::filesystem::path target_;
};

}  // namespace larkspindle::utils
