// Replacing a file's contents so that a reader, or a failure half-way, never sees a partial file.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace larkspindle::utils {

// Writes `content` to a new temporary file in the target's folder, flushes it to disk, then renames
// it over `target`. On any failure the temporary file is removed and an existing target is left as
// it was (a full disk cannot destroy the old file). An existing file keeps its permission bits; a
// new one gets 0666 less the umask. A symbolic link as target is followed: the file it names is
// replaced and the link stays. Fails with Io carrying the system's reason.
Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view content);

}  // namespace larkspindle::utils
