// Writing a language server's text edits into files on disk: in memory first, then each file
// replaced whole through a temporary file beside it, so a crash or a full disk never leaves a file
// half written. A rename that touches several files is written all or nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/error.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp {

// The text after `edits`: applied from the last start position to the first (of edits with one
// start, the later in the list first, so texts inserted at one position keep list order); positions
// count UTF-16 units and are clamped to their line and to the text; an edit whose end lies before
// its start is skipped.
std::string apply_text_edits(std::string_view text, std::span<const tools::TextEdit> edits);

// Applies `edits` to one file: 0 without edits (nothing read) or when the text stays as it was
// (nothing written), else the number of edits given. The file must be UTF-8; read and write
// failures are Io ("IO error: {}") and leave the file as it was. Calls on one file run one at a time.
LspResult<std::size_t> apply_edits_to_file(const std::filesystem::path& path, std::span<const tools::TextEdit> edits);

// Applies every pair in list order (a file named twice gets the second list over the first's
// result), all or nothing: every new text is computed and staged before any file is replaced, so a
// file that cannot be read or written leaves every file as it was.
LspResult<void> apply_file_edits(std::span<const tools::DocumentChanges> changes);

// PathOutsideWorkspace, naming the roots with their links resolved, unless `path`, with its links
// resolved, lies inside one of `roots`.
LspResult<void> ensure_inside(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

}  // namespace larkspindle::lsp
