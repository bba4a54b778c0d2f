// The lines of a C-family file that a build on Linux without -D flags leaves out: the branches of
// #if, #ifdef, #ifndef and their #elif, #elifdef and #else that such a build decides against. A
// macro is defined there when the compiler defines it on Linux (__linux__, __GNUC__), and
// undefined when the file defines it nowhere (_WIN32, a feature macro a build flag would give).
// What else a condition asks (a comparison, a macro the file defines, __cplusplus) decides
// nothing, and its branch is kept, as is every branch after one so kept.
//
// Definitions of one name in alternative branches are alternatives of one another: a call
// reaches the one built with its caller (SymbolTable::resolve_call).
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::parser {

struct LineSpan {
  std::uint32_t first = 0;  // lines count from 1, as entities' do; both ends included
  std::uint32_t last = 0;
  bool operator==(const LineSpan&) const = default;
};
using LeftOutLines = std::vector<LineSpan>;  // ascending, disjoint

// Of a tree of a language of the rule default_build_branches; none for any other.
LeftOutLines left_out_lines(const TSTree& tree, std::string_view source, std::string_view language);

// The number of the left-out span holding `line`, counted from 1 in the file (which lines shifted
// by an edit above keep); 0 when the build keeps the line.
std::uint32_t left_out_span(const LeftOutLines& lines, std::uint32_t line);

// As the files row keeps them: "[[9,51],[103,143]]"; none when there are none. Raise
// kStoredFactsFormat (stored_facts.hpp) with any change of what it holds.
std::optional<std::string> left_out_lines_to_json(std::span<const LineSpan> lines);
// None from a text that does not read as such a list.
LeftOutLines left_out_lines_from_json(std::string_view text);

}  // namespace larkspindle::parser
