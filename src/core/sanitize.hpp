// Strips file-system paths from texts that leave the process (the command line's top-level error
// report and the MCP server's error answers), so they do not reveal where the user keeps files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace larkspindle {

// `message` with every path replaced by "[PATH]", or, for a path inside `workspace` when one is
// given, by the path from it. A path is what the pattern below matches at the start of a run of
// non-blank text or after an opening quote, bracket, "=", "," or ":" (or any character beyond
// ASCII), up to the run's end less closing quotes and punctuation, so a path is never cut in two:
//   "open '/home/ann/x.rs' failed"  ->  "open '[PATH]' failed"
//   "open '/work/ws/src/x.rs'"      ->  "open 'src/x.rs'"    (workspace /work/ws)
//   "src/a/b.txt"                   ->  "src/a/b.txt"        (relative: kept)
// Paths without a home or system folder and without an extension (such as "a/b/c") stay as they are.
std::string sanitize_message(std::string_view message, const std::filesystem::path& workspace = {});

// Leaves `path` shown in every later sanitize_message: a folder that a message tells the user to
// act on (where to copy the embedding model) is no use masked. Thread-safe.
void show_in_messages(std::string path);

}  // namespace larkspindle
