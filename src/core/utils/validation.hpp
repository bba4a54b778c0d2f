// Checks between user input and the file system or SQL: LIKE escaping, display truncation,
// dangerous path patterns, and the canonical, optionally base-confined form of a path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace larkspindle::utils {

struct PathValidationOptions {
  std::size_t max_length;  // longest accepted path in characters (not bytes); callers use 4096
  bool must_exist;         // the path must exist
  bool must_be_file;       // an existing path must be a regular file
  bool must_be_dir;        // an existing path must be a directory
};

// Escapes LIKE wildcards for a pattern written with ESCAPE '\': "\" -> "\\", then "%" -> "\%",
// then "_" -> "\_" (backslashes first, so the added escapes are not doubled).
std::string escape_like(std::string_view text);

// The first `max_chars` characters (Unicode scalar values, never split) of UTF-8 text; no ellipsis.
std::string truncate_for_display(std::string_view text, std::size_t max_chars);

// A value as a message shows it: whole up to kShownValueChars characters, else its first ones
// followed by "... ({n} characters in all)", so that a huge value cannot fill a report.
inline constexpr std::size_t kShownValueChars = 100;
std::string shown_value(std::string_view value);

// Rejects, in this order, a ".." component (between "/" or "\\" or the ends), a leading "~" and "$NAME" / "%NAME%"
// references, each as Error::Validation with field "path" and the whole text as value.
Result<void> check_dangerous_patterns(std::string_view path);

// The canonical form of `path`, which need not exist: the deepest existing ancestor is canonicalised
// by the operating system and the missing rest is appended. Symbolic links in that rest (dangling
// ones) are followed as far as they lead, so the result never names a link; a link loop fails with
// Io (ELOOP). A path without an existing ancestor fails with Io "no canonical ancestor for path".
Result<std::filesystem::path> canonicalize_existing_or_parent(const std::filesystem::path& path);

// The gate for paths handed in by users: rejects empty, over-long and dangerous-looking paths,
// makes the path absolute (against the working directory) and canonical, confines it to `base`
// when given (Error::PathTraversal), then applies the existence and kind checks of `options`.
// Returns the canonical absolute path.
Result<std::filesystem::path> validate_file_path(const std::filesystem::path& path,
                                                 const std::optional<std::filesystem::path>& base,
                                                 const PathValidationOptions& options);

}  // namespace larkspindle::utils
