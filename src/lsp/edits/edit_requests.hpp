// The requests that change source files: whole-file and range formatting, and rename. Each asks the
// file's server for text edits through the bridge and writes them to disk itself; the edits applied
// are returned in the server's order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/client/types.hpp"
#include "lsp/edits/text_edits.hpp"
#include "lsp/error.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp {

// The formatting options every formatting request sends; callers cannot change them.
Json formatting_options();

// "textDocument/formatting" for the file, then its edits applied to it (nothing written when they
// leave the text as it was) and the servers told of the file written. A file outside the workspace
// roots is refused (PathOutsideWorkspace) before its server is asked; a file saved while the server
// worked or the edits were applied is FileChanged, and left as saved.
async::Task<LspResult<std::vector<tools::TextEdit>>> handle_formatting(Translator& translator, std::string file_path);
// The same for "textDocument/rangeFormatting"; the range goes to the server unchecked.
async::Task<LspResult<std::vector<tools::TextEdit>>> handle_range_formatting(Translator& translator,
                                                                             std::string file_path, tools::Range range);

// The files and edits of a rename answer: its "changes" map, else a "documentChanges" list that
// holds text-document edits only (a list with file operations gives nothing).
std::vector<tools::DocumentChanges> rename_changes(const types::WorkspaceEdit& edit);

// Whether `name` can be given as a symbol's new name in the language: one identifier, a letter,
// "_" or "$" first, then letters, digits, "_" or "$"; characters beyond ASCII count as letters, and
// the CSS languages take "-" as well.
bool is_identifier(std::string_view name, std::string_view language_id);

// A rename's answer, not yet written: each file's edits and what they were made from.
struct RenameEdits {
  std::vector<tools::DocumentChanges> changes;
  EditBasis basis;
};

// "textDocument/rename" at the position. A file outside the workspace roots, the renamed one or a
// target, is refused (PathOutsideWorkspace) before any file is touched.
async::Task<LspResult<RenameEdits>> rename_edits(Translator& translator, std::string file_path,
                                                 tools::Position2D position, std::string new_name);

// Every file's edits written, all or nothing, and the servers told of the files written. A file
// saved since the rename was asked for is FileChanged, and nothing is written.
async::Task<LspResult<void>> write_rename(Translator& translator, const RenameEdits& rename);

}  // namespace larkspindle::lsp
