// How the file tools reach the files a client names: which paths may be read, a bounded read of a
// file's beginning as text, and the comparison of a file with the text the client read.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mcp/core_module/tool_error.hpp"

namespace larkspindle::mcp {

// The longest client path the file tools accept, in characters.
inline constexpr std::size_t kMaxPathChars = 4096;

// The canonical form of a path inside the workspace, the folder the server runs in, wherever the
// database lies; a path leading out is refused as by inside_workspace, naming it as given.
std::expected<std::filesystem::path, ToolError> resolve_readable_path(std::string_view path);

// The file's first `limit` bytes (fewer for a shorter file) as strict UTF-8: invalid bytes, or a
// character cut in two by the limit, are an I/O error of kind invalid data.
Result<std::string> read_limited(const std::filesystem::path& path, std::size_t limit);

// Whether the file holds exactly `text`. Reads in fixed-size chunks and stops at the first
// difference; a regular file of another byte length differs without being read (one that reports
// no length, as /proc files do, is compared by what it gives).
Result<bool> file_holds_exactly(const std::filesystem::path& path, std::string_view text);

}  // namespace larkspindle::mcp
