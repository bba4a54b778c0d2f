// clangd reads a file with the flags of a compile database: a compile_commands.json in the file's
// folder or one above it (or in a build/ folder beside one of those), or a compile_flags.txt there.
// Without one it guesses default flags, so a project's own headers are not found and a name may
// resolve to a copy of the library installed on this machine. The bridge then starts clangd with
// the project's plain include folder (include/ in its root) as fallback flags, and the tools'
// answers about such a file say that it has no compile database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lsp/config/config.hpp"

namespace larkspindle::lsp {

// Whether the server reads a compile database: clangd, by its program's name.
bool reads_compile_database(const LspServerConfig& server);

// The compile database clangd would read for a file in `folder`: the first found walking up from
// it, or none.
std::optional<std::filesystem::path> compile_database_above(const std::filesystem::path& folder);

// The configuration a server is started with under `root`: for clangd with no compile database
// for the root's files and an include/ folder in it, "fallbackFlags" ["-I{root}/include"] added to
// its initialization options, unless they name fallback flags of their own.
LspServerConfig with_fallback_flags(LspServerConfig server, const std::filesystem::path& root);

// What an answer about `file` says when its server (started under `root`) reads a compile database
// and there is none for the file; none otherwise.
std::optional<std::string> missing_compile_database(const LspServerConfig& server, const std::filesystem::path& file,
                                                    const std::filesystem::path& root);

}  // namespace larkspindle::lsp
