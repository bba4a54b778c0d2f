// The text the C, C++ and CUDA grammars are given for a file: the file's own bytes, with what the
// grammars cannot read as a C or C++ reader reads it blanked. Every blanked byte becomes a space
// (line feeds and carriage returns stay), so every offset, line and column is the file's own, and
// names and bodies are still taken from the file's text. Blanked:
//  - macro words in front of a declaration: at the start of a declaration or statement, words in
//    capitals or reserved (`__fortify_function`), with their argument list if any, and words alone
//    on their line, when what follows is a whole declaration without them (`FMT_BEGIN_NAMESPACE`
//    before `namespace detail {`, `FMT_API void f();`). When only a declarator follows, the last
//    such word is the declaration's type and stays (`DWORD\nWINAPI\nf(void)` keeps `WINAPI`),
//    unless the declarator is a constructor of the enclosing class or defined out of it
//    (`INLINE_API logger::logger(...)`);
//  - words in capitals between a declaration's type and the function's name
//    (`void _X_ATTRIBUTE_PRINTF(1, 0)\nVErrorF(`, `void JEMALLOC_NOTHROW *je_malloc(`), between its
//    name and parameters (`min BOOST_PREVENT_MACRO_SUBSTITUTION ()`), and after its parameters,
//    before its end, body or initializers (`__THROW __nonnull ((1));`, `f() const FMT_NOEXCEPT {`);
//    a macro with its arguments after a variable's name (`int num_done GUARDED_BY(mu);`); the
//    macro wrapping old-style parameters, its inner parentheses kept (`adler32 OF((uLong a));`);
//    a calling convention before a function pointer's name (`BOOL (PASCAL *LPFN_ACCEPTEX)(`);
//  - words in capitals, with their arguments, between `class`, `struct` or `union` and the name
//    (`class FMT_API file {`, `class FMT_SO_VISIBILITY("default") format_error`), and between an
//    enum's name and its body (`enum type FMT_ENUM_UNDERLYING_TYPE(char) {`);
//  - at file, namespace or class scope, a declaration that is only a call of a macro in capitals
//    (`BOOST_STATIC_ASSERT(x);`), and macro lines after the last declaration of a file or a scope
//    (`FMT_END_NAMESPACE`);
//  - in a function body, words in capitals or reserved in front of a block (`FMT_TRY {`,
//    `__catch(...) {`), a word in capitals alone on its line that is a statement of its own
//    (`EXPECT_ABORT_BEGIN` before a call, `VERIFY_FAILS_END` before the body's end; before a
//    declarator it stays the type), and one between `if` and the condition
//    (`if FMT_CONSTEXPR20 (cond)`); outside any, a lone word in capitals opening a block, with
//    the block's braces (`TOML_NAMESPACE_START { ... }`), whose declarations are then read as
//    declarations, and macro lines before a macro call that opens a block (`TEST_END` before
//    `TEST_BEGIN(test_b) {`), which stands for the function it defines;
//  - in a class, the class of a member pointer a member function returns
//    (`static List Module::*get(...)` is read as returning a pointer);
//  - a word alone on its line among a table's entries (`BINOPS`), a directive other than a
//    conditional inside an initializer or parentheses, and the block comments inside a directive
//    continued over several lines;
//  - a conditional group whose branches a grammar cannot read apart: in a function body, one
//    whose branch opens or closes a brace or parenthesis or stops inside a statement; outside
//    one, one that begins inside a declaration, or whose branches stop inside the declaration of
//    the function whose body follows, or open its body; in parentheses, one that splits a
//    parameter. Such a group (never `#if 0`) is read as one branch, as a compiler that takes it
//    reads it: its directive lines and its other branches are blanked. The branch read is the
//    first, or where the first ends in K&R parameter declarations before the body, the first
//    that ends in the parameter list.
// One pass over the bytes, with bounded look-ahead; nothing when nothing is blanked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::parser {

std::optional<std::string> c_family_parse_text(std::string_view text);

}  // namespace larkspindle::parser
