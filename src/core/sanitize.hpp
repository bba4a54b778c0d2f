// Strips file-system paths from texts that leave the process (the command line's top-level error
// report and the MCP server's error answers), so they do not reveal where the user keeps files.
#pragma once

#include <string>
#include <string_view>

namespace larkspindle {

// `message` with every path-like run replaced by "[PATH]". The alternatives are tried in a fixed
// order at each position and the first one that matches wins (leftmost-first, greedy), and a run
// ends only at white space, so punctuation touching a path goes with it:
//   "open '/home/ann/x.rs' failed"  ->  "open '[PATH] failed"
//   "src/a/b.txt"                   ->  "src[PATH]"
// Paths without a home or system folder and without an extension (such as "a/b/c") stay as they are.
// A network address ("scheme://...") is shown by its display form instead, without credentials,
// query and fragment: "get https://u:p@h.io/a/b.json?t=1 failed" -> "get https://h.io/a/b.json failed".
// A "file://" address is a path: what follows the scheme is masked.
// Thread-safe; the expression is compiled once per process.
std::string sanitize_message(std::string_view message);

// Leaves `path` shown in every later sanitize_message: a folder that a message tells the user to
// act on (where to copy the embedding model) is no use masked. Thread-safe.
void show_in_messages(std::string path);

}  // namespace larkspindle
