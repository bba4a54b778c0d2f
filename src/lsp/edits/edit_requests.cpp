/*
 * Turns a formatting or rename request into edits on disk. Formatting runs in one go: the path is
 * checked against the roots, the client obtained, the edit basis taken, the server asked and the
 * answer applied. A rename does the same in two calls, rename_edits and then write_rename, with
 * the basis carried between them in RenameEdits. In both, the basis must be taken before the
 * request goes out, since the writer compares the files with it to notice a save made meanwhile.
 */
#include "lsp/edits/edit_requests.hpp"

#include <algorithm>
#include <cctype>

#include "core/utils/utf8.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/edits/text_edits.hpp"

namespace larkspindle::lsp {

namespace fs = std::filesystem;

namespace {

// Line and character pass over unchanged; apply_text_edits turns them into byte offsets, as it has
// the text.
tools::Position2D position_of(const types::Position& p) { return {p.line, p.character}; }

tools::TextEdit tool_edit(const types::Range& range, const std::string& new_text) {
  return {{position_of(range.start), position_of(range.end)}, new_text};
}

// The server's order is kept because it matters later: apply_text_edits sorts stably by start, so
// two insertions at one position come out in the order given here.
std::vector<tools::TextEdit> tool_edits(const std::vector<types::TextEdit>& edits) {
  std::vector<tools::TextEdit> out;
  out.reserve(edits.size());
  for (const auto& edit : edits) out.push_back(tool_edit(edit.range, edit.new_text));
  return out;
}

Json position_json(const tools::Position2D& p) { return Json{{"line", p.line}, {"character", p.character}}; }

struct OpenFile {
  LspClient client;
  std::string uri;
};

// The path is a reference held across a suspension, so the caller must keep it alive; both callers
// pass a parameter stored in their own coroutine frame.
async::Task<LspResult<OpenFile>> open_file(Translator& translator, const std::string& file_path) {
  // g++ 12 mishandles temporaries made inside a co_await expression: arguments are named first.
  fs::path path(file_path);
  auto client = co_await translator.get_client_for_file(std::move(path));
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto uri = path_to_uri(file_path);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  co_return OpenFile{std::move(*client), std::move(*uri)};
}

// The basis of the edits of a request about to be sent: what the servers hold now.
async::Task<EditBasis> basis_now(Translator& translator) {
  // The hashes are awaited first and the clock is read afterwards, inside edit_basis_now.
  auto sent = co_await translator.sent_text_hashes();
  co_return edit_basis_now(std::move(sent));
}

// After a refusal for a file saved meanwhile, the servers are sent what is on disk now (its time
// may not have moved), so that the call asked again edits the saved text.
async::Task<void> resend_if_changed(Translator& translator, const LspError& error, std::vector<fs::path> files) {
  if (error.kind() == LspError::Kind::FileChanged) co_await translator.files_written(std::move(files));
}

// Shared by both formatting handlers. The params arrive with only what is special to the method;
// the document and the options are added here.
async::Task<LspResult<std::vector<tools::TextEdit>>> format_with(Translator& translator, std::string file_path,
                                                                 std::string method, Json params) {
  if (auto inside = ensure_inside(file_path, translator.roots()); !inside) co_return std::unexpected(inside.error());
  auto file = co_await open_file(translator, file_path);
  if (!file) co_return std::unexpected(std::move(file.error()));
  params["textDocument"] = Json{{"uri", file->uri}};
  params["options"] = formatting_options();
  // Taken before the request: with a later basis, a save made while the server worked would look
  // older than the edits.
  const auto basis = co_await basis_now(translator);
  const std::string_view name = method;
  auto answer = co_await request<types::ListOf<types::TextEdit>>(file->client, name, std::move(params));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // A null answer becomes an empty list, which writes nothing and is returned as success.
  auto edits = *answer ? tool_edits((*answer)->items) : std::vector<tools::TextEdit>{};
  std::vector<fs::path> written(1, fs::path(file_path));  // g++ 12: no braced list in a co_await
  auto applied = apply_edits_to_file(file_path, edits, basis);
  if (!applied) {
    co_await resend_if_changed(translator, applied.error(), std::move(written));
    co_return std::unexpected(applied.error());
  }
  // The count is zero when the text came out unchanged. Three edits that reproduce the old text
  // give 0, so no write is reported, yet all three are returned.
  if (*applied > 0) co_await translator.files_written(std::move(written));
  co_return edits;
}

}  // namespace

Json formatting_options() {
  return Json{{"tabSize", 4},
              {"insertSpaces", true},
              {"trimTrailingWhitespace", true},
              {"insertFinalNewline", true},
              {"trimFinalNewlines", true}};
}

async::Task<LspResult<std::vector<tools::TextEdit>>> handle_formatting(Translator& translator, std::string file_path) {
  std::string method = "textDocument/formatting";
  auto params = Json::object();
  co_return co_await format_with(translator, std::move(file_path), std::move(method), std::move(params));
}

async::Task<LspResult<std::vector<tools::TextEdit>>> handle_range_formatting(Translator& translator,
                                                                             std::string file_path,
                                                                             tools::Range range) {
  // Only the range is set here; format_with fills in the rest.
  Json params{{"range", {{"start", position_json(range.start)}, {"end", position_json(range.end)}}}};
  std::string method = "textDocument/rangeFormatting";
  co_return co_await format_with(translator, std::move(file_path), std::move(method), std::move(params));
}

bool is_identifier(std::string_view name, std::string_view language_id) {
  static constexpr std::string_view kDashedNames[] = {"css", "scss", "less"};
  const bool dashes = std::ranges::find(kDashedNames, language_id) != std::end(kDashedNames);
  // Takes an unsigned char because isalpha is undefined for negative values, which bytes beyond
  // ASCII can be in a plain char.
  const auto word = [&](unsigned char c) {
    return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80 || (dashes && c == '-');
  };
  // The UTF-8 check is needed because the byte test accepts anything from 0x80 up. "x2" passes and
  // "2x" fails on its first character; "my-var" passes for "css" but not for "rust".
  if (name.empty() || !utils::is_valid_utf8(name) || !word(static_cast<unsigned char>(name.front()))) return false;
  return std::ranges::all_of(
      name, [&](char c) { return word(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<tools::DocumentChanges> rename_changes(const types::WorkspaceEdit& edit) {
  std::vector<tools::DocumentChanges> changes;
  if (edit.changes) {
    for (const auto& [uri, edits] : *edit.changes) changes.push_back({uri_to_path(uri), tool_edits(edits)});
  }
  // An empty "changes" map does not count as an answer, so "documentChanges" is still looked at.
  if (!changes.empty() || !edit.document_changes) return changes;
  // The whole list is vetted before anything is built, so a mixed list never gives half a rename;
  // it also makes the std::get below certain to succeed.
  for (const auto& change : *edit.document_changes) {
    if (!std::holds_alternative<types::TextDocumentEdit>(change)) return {};  // file operations: none taken
  }
  for (const auto& change : *edit.document_changes) {
    const auto& document = std::get<types::TextDocumentEdit>(change);
    tools::DocumentChanges file{uri_to_path(document.text_document.uri), {}};
    // An item may be one of several edit types; only its range and new text are kept.
    for (const auto& item : document.edits)
      std::visit([&](const auto& e) { file.edits.push_back(tool_edit(e.range, e.new_text)); }, item);
    changes.push_back(std::move(file));
  }
  return changes;
}

async::Task<LspResult<RenameEdits>> rename_edits(Translator& translator, std::string file_path,
                                                 tools::Position2D position, std::string new_name) {
  if (auto inside = ensure_inside(file_path, translator.roots()); !inside) co_return std::unexpected(inside.error());
  auto file = co_await open_file(translator, file_path);
  if (!file) co_return std::unexpected(std::move(file.error()));
  Json params{{"textDocument", {{"uri", file->uri}}}, {"position", position_json(position)}, {"newName", new_name}};
  // Handed back with the changes, so that a save made between this call and write_rename is
  // noticed too.
  auto basis = co_await basis_now(translator);
  const std::string_view method = "textDocument/rename";
  auto answer = co_await request<types::WorkspaceEdit>(file->client, method, std::move(params));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto changes = *answer ? rename_changes(**answer) : std::vector<tools::DocumentChanges>{};
  // The server chooses the targets, so each is checked as well; a single one outside the roots
  // refuses the whole rename.
  for (const auto& change : changes) {
    if (auto inside = ensure_inside(change.file_path, translator.roots()); !inside)
      co_return std::unexpected(inside.error());
  }
  co_return RenameEdits{std::move(changes), std::move(basis)};
}

async::Task<LspResult<void>> write_rename(Translator& translator, const RenameEdits& rename) {
  std::vector<fs::path> written;
  for (const auto& change : rename.changes) {
    // Files without edits are left out, as the writer skips them too.
    if (!change.edits.empty()) written.emplace_back(change.file_path);
  }
  // One call for all files, so that every one is read, checked and staged before the first is
  // replaced.
  if (auto applied = apply_file_edits(rename.changes, rename.basis); !applied) {
    co_await resend_if_changed(translator, applied.error(), std::move(written));
    co_return std::unexpected(applied.error());
  }
  co_await translator.files_written(std::move(written));
  co_return LspResult<void>{};
}

}  // namespace larkspindle::lsp
