// A rename onto a name that is already declared: servers rename to it anyway. Beside the renamed
// declaration (the same file's top level, the same class) the code then declares one name twice,
// or the old callers silently reach the other symbol; the rename is refused. A declaration of the
// name elsewhere in the files the rename changes is only named beside the answer, as a use to check.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/database/database.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::mcp::lsp_tools {

// The refusal, "Error: `new_name` {} is already declared beside the renamed {}: ...", when the index
// holds a declaration named `new_name` in the scope of a declaration the rename changes: a
// declaration named `old_name` whose name an edit replaces, in the same file and directly in the
// same class, namespace or function, or at the file's top level with it. None otherwise.
std::optional<std::string> same_scope_clash(const db::Database& index, std::span<const lsp::tools::DocumentChanges> changes,
                                            std::string_view old_name, std::string_view new_name);

// The note for the answer's second block naming every declaration of `new_name` the index holds in
// the files `changed` (the rename's files, read before the index learns of the rename); none when
// there is none.
std::optional<std::string> also_declared_note(const db::Database& index, std::span<const std::filesystem::path> changed,
                                              std::string_view new_name);

}  // namespace larkspindle::mcp::lsp_tools
