// Shell-style patterns expanded over the file system, for the project markers of a server.
//
// A pattern is split at "/" into components; a leading "/" starts at the file-system root, else
// the expansion starts in the working folder. Within one component:
//   *       any run of characters (also none)          ?      one character
//   [abc]   one character of the set; a-z a range      [!a]   one character not in the set
//   a "]" right after "[" or "[!" belongs to the set; a "-" first or last is itself
// A whole component "**" matches any number of folder levels, none included. Matching is
// case-sensitive, works on characters (UTF-8), and "*" and "?" match a leading dot as well.
// A component without any of "*", "?", "[" is taken literally and tested for existence, without
// listing its folder. An unclosed "[" makes the whole pattern invalid.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::lsp::glob {

// One thing an expansion yields: a matching path, or a folder it had to list and could not.
struct Entry {
  std::string path;    // as built from the pattern's own text: "src/a.py", "/tmp/x/b.sln"
  bool error = false;  // true: `path` is the folder that could not be read
};

// Expands `pattern`, calling `visit` for every entry until it returns false. False when the
// pattern is not valid (nothing is visited then). Entries come in listing order, not sorted.
bool expand(std::string_view pattern, const std::function<bool(const Entry&)>& visit);

// Whether the expansion yields at least one entry (a match or an unreadable folder); stops at the
// first. None when the pattern is not valid.
std::optional<bool> yields_any(std::string_view pattern);

// Whether one path component matches one pattern component (no "/" in either). None when the
// pattern component is not valid.
std::optional<bool> matches_component(std::string_view pattern, std::string_view name);

// Whether the text holds a pattern character ("*", "?" or "[").
bool is_pattern(std::string_view text);

}  // namespace larkspindle::lsp::glob
