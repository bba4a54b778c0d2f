// The text the C, C++ and CUDA grammars are given for a file: the file's own bytes, with what the
// grammars cannot read as a C or C++ reader reads it blanked. Every blanked byte becomes a space
// (line feeds and carriage returns stay), so every offset, line and column is the file's own, and
// names and bodies are still taken from the file's text. Blanked:
//  - macro words in front of a declaration: at the start of a declaration or statement, words in
//    capitals (with their argument list, if any) and words alone on their line, when what follows
//    is a whole declaration without them (`FMT_BEGIN_NAMESPACE` before `namespace detail {`,
//    `FMT_API void f();`, `static GPG_ERR_INLINE gpg_error_t\ngpg_error (...)`). When what
//    follows is only a declarator, the last such word is the declaration's type and stays
//    (`DWORD\nWINAPI\nf(void)` keeps `WINAPI`);
//  - words in capitals between `class`, `struct` or `union` and the name (`class FMT_API file {`);
//  - in a function body, words in capitals in front of a block (`FMT_TRY {`, `FMT_CATCH(...) {}`);
//  - a conditional group whose branches a grammar cannot read apart: in a function body, one
//    whose branch opens or closes a brace or parenthesis or stops inside a statement; outside
//    one, one whose branches each begin the function whose body follows the group, or open its
//    body. Such a group is read as its first branch: its directive lines and other branches are
//    blanked, as a compiler with the first branch's condition true reads it;
//  - a directive other than a conditional inside an initializer or parentheses, and the block
//    comments inside a directive continued over several lines.
// One pass over the bytes; nothing when nothing is blanked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::parser {

std::optional<std::string> c_family_parse_text(std::string_view text);

// Whether `language` is parsed from c_family_parse_text: "c", "cpp" and "cuda".
bool parses_c_family_text(std::string_view language);

}  // namespace larkspindle::parser
