// The bytes a grammar must not see, blanked in a copy of the text it is given. A blanked byte
// becomes a space, but line feeds and carriage returns stay: the copy has every offset, line and
// column of the file, so trees parsed from it need no translating and node texts may be read from
// the file itself. The readers that give a grammar such a text (grammar_text.hpp, c_family_text.hpp)
// blank through here; where only whole stretches are hidden, as around a component's scripts,
// the parser is told which bytes to read instead (svelte.hpp).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace larkspindle::parser {

// The bytes [start, end) of a text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const ByteRange&) const = default;
};

// Blanks the bytes of `range` in `text`; what lies past the text's end is left out.
void blank_range(std::string& text, ByteRange range);

// `text` with the bytes of each of `ranges` blanked; the ranges may come in any order and overlap.
std::string blank_ranges(std::string_view text, std::span<const ByteRange> ranges);

}  // namespace larkspindle::parser
