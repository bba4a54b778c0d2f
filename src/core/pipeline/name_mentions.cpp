#include "core/pipeline/name_mentions.hpp"

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "core/parser/languages.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/source_reader.hpp"
#include "core/processing/file_read.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::pipeline {

namespace {

using utils::is_ascii_word_char;
using utils::is_ascii_word_start;

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool is_plain_identifier(std::string_view name) {
  return !name.empty() && is_ascii_word_start(name.front()) && std::ranges::all_of(name, is_ascii_word_char);
}

// A name the type search gives whole: capitalised, of identifier characters, not a primitive.
bool is_type_name(std::string_view name) {
  const std::vector<std::string> found = parser::extract_type_names(name);
  return found.size() == 1 && found.front() == name;
}

bool contains(std::string_view text, std::string_view name) {
  return ::memmem(text.data(), text.size(), name.data(), name.size()) != nullptr;
}

// Past this many names, one pass over the identifiers beats a search for each name.
constexpr std::size_t kNamesSearchedOneByOne = 8;

// The file's bytes into `text`, whose room one worker reuses from file to file. The bytes are
// searched as they are: an unchanged file's text parsed last time, so it is UTF-8 and within the
// parser's limits.
bool read_whole(const processing::ScannedRoot& tree, const processing::FileEntry& file, std::string& text) {
  const auto opened = tree.open(file.path);
  return opened && opened->read_into(text, parser::kMaxSourceBytes);
}

}  // namespace

void NameMentions::Names::add(const std::string& name) {
  if (is_plain_identifier(name))
    identifiers.insert(name);
  else
    others.push_back(name);
}

bool NameMentions::Names::in(std::string_view text) const {
  for (const std::string& name : others)
    if (contains(text, name)) return true;
  if (identifiers.empty()) return false;
  // Most files hold none of a few names anywhere: a plain search rules them out quickly.
  if (identifiers.size() <= kNamesSearchedOneByOne &&
      std::ranges::none_of(identifiers, [&](const std::string& name) { return contains(text, name); }))
    return false;
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    if (!is_ascii_word_char(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    std::size_t start = std::string_view::npos;
    std::size_t capital = std::string_view::npos;
    for (; end < size && is_ascii_word_char(text[end]); ++end) {
      if (start == std::string_view::npos && is_ascii_word_start(text[end])) start = end;
      if (capital == std::string_view::npos && is_capital(text[end])) capital = end;
    }
    if (start != std::string_view::npos && identifiers.contains(text.substr(start, end - start))) return true;
    if (capital != std::string_view::npos && capital != start &&
        identifiers.contains(text.substr(capital, end - capital)))
      return true;
    at = end;
  }
  return false;
}

NameMentions::NameMentions(const std::set<std::string>& names, bool calls_searched) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const bool searched = is_type_name(name) || (calls_searched && is_plain_identifier(name));
    (searched ? searched_ : imported_).add(name);
  }
}

bool NameMentions::in(std::string_view text, std::string_view language) const {
  if (searched_.in(text)) return true;
  return imported_in(language) && imported_.in(text);
}

bool NameMentions::imported_in(std::string_view language) const {
  return !imported_.empty() && parser::imports_can_rename(language);
}

std::vector<bool> NameMentions::in_files(const processing::ScannedRoot& tree,
                                         std::span<const processing::FileEntry> files) const {
  // Not std::vector<bool>: its elements share bytes, and the workers write them side by side.
  std::vector<char> found(files.size(), 0);
  tbb::enumerable_thread_specific<std::string> buffers;
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    const processing::FileEntry& file = files[i];
    // The language as the parse detects it: from the name when that settles it, else from the text.
    std::optional<std::string> language = parser::detect_language_from_filename(file.path);
    // With no name the searches take, a file whose imports cannot stand for other names mentions
    // none, whatever its text.
    if (searched_.empty() && language && !imported_in(*language)) return;
    std::string& text = buffers.local();
    if (!read_whole(tree, file, text)) {
      found[i] = 1;
      return;
    }
    if (!language)
      if (auto detected = parser::detect_language(file.path, text)) language = std::move(*detected);
    found[i] = in(text, language.value_or("")) ? 1 : 0;  // a file of no known language has no imports
  });
  return {found.begin(), found.end()};
}

}  // namespace larkspindle::pipeline
