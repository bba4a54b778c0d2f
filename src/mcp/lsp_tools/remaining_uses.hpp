// What a rename left: a language server renames only in the files it covers (a project whose
// settings take in `src/` alone leaves its tests as they were), and says nothing of the others. The
// indexed files of the renamed file's language that still hold the old name as a whole word are
// named beside the rename's answer, so an agent sees the uses to check before it runs anything.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/database/database.hpp"
#include "mcp/core_module/arguments.hpp"

namespace larkspindle::mcp::lsp_tools {

inline constexpr std::size_t kListedFiles = 20;
inline constexpr std::size_t kListedLines = 10;

// The name the rename's position touches ("file_path", "line", "character" as the tool reads
// them), read from the file before the rename writes it; none when the file or the line cannot be
// read or no name stands there.
std::optional<std::string> name_at_position(const Arguments& arguments);

// The note for a rename of `old_name` that changed files in `changed` (the stored paths): every
// indexed file of their language inside `workspace` that holds `old_name` as a whole word, with its
// 0-based lines, the first kListedFiles files and kListedLines lines of each; none when no file does.
std::optional<std::string> remaining_uses_note(const db::Database& database,
                                               std::span<const std::filesystem::path> workspace,
                                               std::string_view old_name,
                                               std::span<const std::filesystem::path> changed);

}  // namespace larkspindle::mcp::lsp_tools
