// What the three parts of the cross-file analysis share: the imports (cross_file_imports.cpp),
// the entity references (cross_file_references.cpp) and the report that joins them
// (cross_file.cpp). Not for use outside them.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/cross_file.hpp"
#include "core/log.hpp"

namespace larkspindle::analysis::cross_file_parts {

inline const larkspindle::log::Logger logger{"larkspindle_core::analysis::cross_file"};

// `pattern` with each `\s` written as Unicode white space; RE2's own is ASCII.
std::string with_unicode_space(std::string_view pattern);

// Pieces between line feeds, a final unterminated piece counted; an empty text has none.
std::uint64_t line_count(std::string_view text);

inline std::string_view piece(re2::StringPiece p) { return {p.data(), p.size()}; }

// Every non-overlapping match of `re` in `text` from `from` to `to`, with its groups 0 and 1.
template <class OnMatch>
void for_each_match(const RE2& re, std::string_view text, std::size_t from, std::size_t to, OnMatch&& on_match) {
  const re2::StringPiece input(text.data(), text.size());
  std::array<re2::StringPiece, 2> groups;
  std::size_t pos = from;
  while (pos <= to && re.Match(input, pos, to, RE2::UNANCHORED, groups.data(), 2)) {
    on_match(groups[0], groups[1]);
    const auto end = static_cast<std::size_t>(groups[0].data() - input.data()) + groups[0].size();
    pos = groups[0].empty() ? end + 1 : end;
  }
}

// Builds the import pattern table now, so that the first analysis does not pay for it.
void build_import_patterns();

// Appends, for each file text, one entity_reference dependency per other file whose functions or
// classes its stored edges reach (functions first, then classes, each in stored order; a class
// once per file).
void add_reference_dependencies(const std::vector<db::CrossFileEdge>& edges, const FileContents& file_contents,
                                std::vector<FileDependency>& out);

}  // namespace larkspindle::analysis::cross_file_parts
