/*
 * Answers whether a word is reserved in a language by looking it up in constant tables. A language
 * name selects an entry of kLanguages, and the entry points at one or two word lists that are
 * scanned in turn. JavaScript, TypeScript and TSX share a list, and C++ adds its own words to
 * those of C. Nothing is built or changed at run time, so the lookups need no setup and can run
 * from several threads at once.
 */
#include "core/parser/reserved_words.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace larkspindle::parser {
namespace {

// Case counts in the comparison: `True` and `None` are found here, `true` and `none` are not.
constexpr auto kPython = std::to_array<std::string_view>({
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield",
});

// Module code is strict, so the strict-mode words count too.
constexpr auto kEcmaScript = std::to_array<std::string_view>({
    "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
    "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
    "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
    "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
    "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
    "typeof",    "var",    "void",     "while",  "with",       "yield",
});

// The C++ entry searches this table as well, so a word added here becomes reserved in both
// languages. Words such as `class`, `new` and `bool` belong in kCppOnly, which leaves them free as
// names in C.
constexpr auto kC = std::to_array<std::string_view>({
    "auto",       "break",     "case",           "char",          "const",    "continue", "default",  "do",
    "double",     "else",      "enum",           "extern",        "float",    "for",      "goto",     "if",
    "inline",     "int",       "long",           "register",      "restrict", "return",   "short",    "signed",
    "sizeof",     "static",    "struct",         "switch",        "typedef",  "union",    "unsigned", "void",
    "volatile",   "while",     "_Alignas",       "_Alignof",      "_Atomic",  "_Bool",    "_Complex", "_Generic",
    "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
});

// Beyond the words of C.
constexpr auto kCppOnly = std::to_array<std::string_view>({
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "asm",
    "bitand",
    "bitor",
    "bool",
    "catch",
    "char8_t",
    "char16_t",
    "char32_t",
    "class",
    "compl",
    "concept",
    "consteval",
    "constexpr",
    "constinit",
    "const_cast",
    "co_await",
    "co_return",
    "co_yield",
    "decltype",
    "delete",
    "dynamic_cast",
    "explicit",
    "export",
    "false",
    "friend",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "operator",
    "or",
    "or_eq",
    "private",
    "protected",
    "public",
    "reinterpret_cast",
    "requires",
    "static_assert",
    "static_cast",
    "template",
    "this",
    "thread_local",
    "throw",
    "true",
    "try",
    "typeid",
    "typename",
    "using",
    "virtual",
    "wchar_t",
    "xor",
    "xor_eq",
});

// `true`, `false` and `null` are literals rather than keywords in Java, but they cannot be names
// either. `const` and `goto` are reserved although the language gives them no use. Contextual
// words such as `var` and `record` remain usable as names in places and are left out.
constexpr auto kJava = std::to_array<std::string_view>({
    "_",          "abstract", "assert",    "boolean",   "break",  "byte",     "case",  "catch",      "char",
    "class",      "const",    "continue",  "default",   "do",     "double",   "else",  "enum",       "extends",
    "false",      "final",    "finally",   "float",     "for",    "goto",     "if",    "implements", "import",
    "instanceof", "int",      "interface", "long",      "native", "new",      "null",  "package",    "private",
    "protected",  "public",   "return",    "short",     "static", "strictfp", "super", "switch",     "synchronized",
    "this",       "throw",    "throws",    "transient", "true",   "try",      "void",  "volatile",   "while",
});

// Predeclared identifiers such as `nil`, `true` and `len` are absent because Go lets a program
// declare its own things under those names.
constexpr auto kGo = std::to_array<std::string_view>({
    "break", "case",   "chan",   "const",  "continue", "default", "defer",     "else", "fallthrough",
    "for",   "func",   "go",     "goto",   "if",       "import",  "interface", "map",  "package",
    "range", "return", "select", "struct", "switch",   "type",    "var",
});

// Holds words that Rust sets aside without giving them a meaning yet, such as `abstract`, `become`
// and `priv`, since those cannot be names either. `Self` and `self` are separate words and need an
// entry each.
constexpr auto kRust = std::to_array<std::string_view>({
    "Self",   "abstract", "as",   "async",   "await",  "become", "box",   "break", "const",    "continue", "crate",
    "do",     "dyn",      "else", "enum",    "extern", "false",  "final", "fn",    "for",      "if",       "impl",
    "in",     "let",      "loop", "macro",   "match",  "mod",    "move",  "mut",   "override", "priv",     "pub",
    "ref",    "return",   "self", "static",  "struct", "super",  "trait", "true",  "try",      "type",     "typeof",
    "unsafe", "unsized",  "use",  "virtual", "where",  "while",  "yield",
});

// The question mark is part of `defined?`, so a lookup of `defined` finds nothing. `BEGIN` and
// `begin` are different words, as are `END` and `end`.
constexpr auto kRuby = std::to_array<std::string_view>({
    "BEGIN",  "END",      "__ENCODING__", "__FILE__", "__LINE__", "alias", "and",    "begin", "break",  "case", "class",
    "def",    "defined?", "do",           "else",     "elsif",    "end",   "ensure", "false", "for",    "if",   "in",
    "module", "next",     "nil",          "not",      "or",       "redo",  "rescue", "retry", "return", "self", "super",
    "then",   "true",     "undef",        "unless",   "until",    "when",  "while",  "yield",
});

// The spans own nothing; they refer to the constant tables above, which last as long as the
// program. An empty `more` means that `words` is the whole list.
struct LanguageWords {
  std::string_view language;
  std::span<const std::string_view> words;
  std::span<const std::string_view> more;  // a second table the language shares
};

// Names are compared exactly, so "Cpp" or "c++" would find no entry. A new language needs its row
// and a larger array size: too many rows do not compile, while too few would leave blank entries
// at the end.
constexpr std::array<LanguageWords, 10> kLanguages = {{
    {"python", kPython, {}},
    {"javascript", kEcmaScript, {}},
    {"typescript", kEcmaScript, {}},
    {"tsx", kEcmaScript, {}},
    {"c", kC, {}},
    {"cpp", kC, kCppOnly},
    {"java", kJava, {}},
    {"go", kGo, {}},
    {"rust", kRust, {}},
    {"ruby", kRuby, {}},
}};

// A plain scan from the front, so the tables need not be sorted. An empty span gives false, which
// lets callers pass an unused second table without a check.
bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

}  // namespace

// The test against end() has to come first, because for an unknown language there is no entry to
// read. `class` in "cpp" is missing from kC but found in kCppOnly, giving true; in "c" the second
// table is empty, giving false.
bool is_reserved_word(std::string_view word, std::string_view language) {
  const auto entry = std::ranges::find(kLanguages, language, &LanguageWords::language);
  return entry != kLanguages.end() && (listed(entry->words, word) || listed(entry->more, word));
}

// Tells apart two cases for which is_reserved_word gives the same false: a word that is free in a
// known language, and a language about which nothing is known.
bool has_reserved_words(std::string_view language) {
  return std::ranges::find(kLanguages, language, &LanguageWords::language) != kLanguages.end();
}

}  // namespace larkspindle::parser
