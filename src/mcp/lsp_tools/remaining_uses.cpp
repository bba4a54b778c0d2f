/*
 * Reads the name at a position and, after a rename, finds the lines where that name is left.
 * Candidate paths come from the index but their text is read from disk, so the search sees the
 * files as they stand at the call. No state links the two steps: the old name is handed in as an
 * argument. Failures give no value, not an error.
 */
#include "mcp/lsp_tools/remaining_uses.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/database/reads.hpp"
#include "lsp/edits/text_edits.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "mcp/lsp_tools/symbol_addressing.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

struct FileUses {
  std::string path;
  std::vector<std::uint32_t> lines;  // 0-based
};

// A line counts once however often it holds the word, so the note's totals are lines, not
// occurrences.
std::vector<std::uint32_t> lines_holding(std::string_view text, std::string_view word) {
  std::vector<std::uint32_t> lines;
  const auto all = split_source_lines(text);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (find_word(all[i], 0, word)) lines.push_back(static_cast<std::uint32_t>(i));
  }
  return lines;
}

// Twelve lines give the first ten numbers, then " and 2 more".
std::string line_list(const std::vector<std::uint32_t>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kListedLines; ++i)
    text += (i > 0 ? ", " : "") + std::to_string(lines[i]);
  if (lines.size() > kListedLines) text += fmt::format(" and {} more", lines.size() - kListedLines);
  return text;
}

}  // namespace

std::optional<std::string> name_at_position(const Arguments& arguments) {
  const auto [file_path, position] = read_position(arguments);
  const auto source = read_source(file_path);
  if (!source) return std::nullopt;
  const auto lines = split_source_lines(*source);
  // Lines are 0-based: a text of 3 lines accepts 0 to 2.
  if (position.line >= lines.size()) return std::nullopt;
  const auto name = identifier_at(lines[position.line], position.character);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> remaining_uses_note(const db::Database& database,
                                               std::span<const std::filesystem::path> workspace,
                                               std::string_view old_name,
                                               std::span<const std::filesystem::path> changed) {
  if (changed.empty() || old_name.empty()) return std::nullopt;
  // The first changed file alone decides the language searched. A failed lookup also ends without
  // a note, so a missing note does not prove that no use is left.
  auto paths = db::paths_of_same_language(database.pool(), changed.front().string());
  if (!paths) return std::nullopt;
  std::vector<FileUses> holding;
  std::size_t uses = 0;
  for (auto& path : *paths) {
    if (!lsp::ensure_inside(path, workspace)) continue;
    const auto text = read_source(path);
    // A cheap filter before the text is split: for "get", a file holding only "widget" passes here
    // and is dropped below, having no whole-word line.
    if (!text || text->find(old_name) == std::string::npos) continue;
    auto lines = lines_holding(*text, old_name);
    if (lines.empty()) continue;
    uses += lines.size();
    holding.push_back({std::move(path), std::move(lines)});
  }
  if (holding.empty()) return std::nullopt;
  auto note = fmt::format(
      "'{}' still stands as a whole word on {} {} of {} indexed {} after the rename: a language server renames only "
      "in the files it covers. Check each before running the code (\"line\" is 0-based):",
      old_name, uses, uses == 1 ? "line" : "lines", holding.size(), holding.size() == 1 ? "file" : "files");
  // Only the listing is cut, not the totals above: 23 files give 20 rows and "and 3 more files".
  for (std::size_t i = 0; i < holding.size() && i < kListedFiles; ++i)
    note += fmt::format("\n  {} \"line\": {}", holding[i].path, line_list(holding[i].lines));
  if (holding.size() > kListedFiles) note += fmt::format("\n  and {} more files", holding.size() - kListedFiles);
  return note;
}

}  // namespace larkspindle::mcp::lsp_tools
