// Writing a language server's text edits into files on disk: in memory first, then each file
// replaced whole through a temporary file beside it, so a crash or a full disk never leaves a file
// half written. A rename that touches several files is written all or nothing.
//
// A server's edits fit the text it was given, and a person may save the file while the server
// works or while the edits are applied. The writer writes nothing when a file is not the text the
// edits were made for (EditBasis), nor when it changed between being read and being replaced:
// its identity, size, time and content hash are compared just before the replacement.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lsp/error.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp {

// The text after `edits`, all placed on `text` in one pass: positions count UTF-16 units and are
// clamped to their line and to the text; edits with one start keep list order (texts inserted at
// one position appear in that order); an edit whose end lies before its start, or that starts
// inside the text an earlier edit replaces (servers send no overlapping edits), is skipped.
std::string apply_text_edits(std::string_view text, std::span<const tools::TextEdit> edits);

// What a server's edits were made from, taken just before they were asked for.
struct EditBasis {
  // The hash (utils::hash_bytes) of the text each server was last sent, by document key (the
  // file's canonical path): a file held open must still read as that text.
  std::unordered_map<std::string, std::string> sent_texts;
  // When the edits were asked for, as the file system stamps times (since the epoch): a file not
  // held open that was modified since then may not be the text the server read. None: not checked.
  std::optional<std::chrono::nanoseconds> asked_at;
};

// The basis of edits asked for now, of servers holding the texts `sent_texts`.
EditBasis edit_basis_now(std::unordered_map<std::string, std::string> sent_texts);

// Applies `edits` to one file: 0 without edits (nothing read) or when the text stays as it was
// (nothing written), else the number of edits given. The file must be UTF-8; read and write
// failures are Io ("IO error: {}") and leave the file as it was; a file that is not the text of
// `basis`, or changed while the edits were applied, is FileChanged and left as it is. Calls on one
// file run one at a time.
LspResult<std::size_t> apply_edits_to_file(const std::filesystem::path& path, std::span<const tools::TextEdit> edits,
                                           const EditBasis& basis = {});

// Applies every pair in list order (a file named twice gets the second list over the first's
// result), all or nothing: every new text is computed and staged, and every file checked as
// apply_edits_to_file does, before any file is replaced, so a file that cannot be read or written,
// or that changed, leaves every file as it was.
LspResult<void> apply_file_edits(std::span<const tools::DocumentChanges> changes, const EditBasis& basis = {});

// PathOutsideWorkspace, naming the roots with their links resolved, unless `path`, with its links
// resolved, lies inside one of `roots`.
LspResult<void> ensure_inside(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

}  // namespace larkspindle::lsp
