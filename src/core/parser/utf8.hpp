// UTF-8 checks and conversions for file paths and file contents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace larkspindle::parser {

// The path as UTF-8 text, invalid sequences replaced by U+FFFD: the path text of file records and
// entity ids. Two distinct non-UTF-8 paths can share one path text, so callers reading files from
// disk refuse such paths first.
std::string path_text(const std::filesystem::path& path);

// The path with each byte that is not part of valid UTF-8 written as \xNN (and backslashes
// doubled), so that a log line names the real file unambiguously.
std::string escape_path(const std::filesystem::path& path);

}  // namespace larkspindle::parser
