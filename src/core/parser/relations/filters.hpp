// Fixed vocabularies that keep keywords and runtime functions out of the call search and let the
// symbol table tell a runtime builtin from a name it simply does not know. Every comparison of a
// name is exact and case-sensitive.
#pragma once

#include <string_view>

namespace larkspindle::parser {

// Control keywords, declarations and primitive type words that precede "(" in code.
bool is_keyword(std::string_view name);

namespace cross_file {
// True when `name` is in a builtin set chosen by `language` (compared ignoring ASCII case): the
// empty language consults every set, including assert/panic/unwrap/expect; an unknown one none.
bool is_common_builtin(std::string_view name, std::string_view language);
// Whether `language` chooses a builtin set.
bool has_builtin_names(std::string_view language);
// A function `language` predeclares (Go's append, Kotlin's check): a bare call of it in that
// language never means a project function. No language but the one given is consulted.
bool is_runtime_function(std::string_view name, std::string_view language);
}  // namespace cross_file

// A method that the standard containers, strings, files, streams and loggers of `language` define
// (Python's items, get, append, write; C++'s begin, push_back; Go's Close): called on an object
// whose type the text does not say, it is far more often theirs than a project's. A language
// without a list of its own takes every language's.
bool is_standard_method(std::string_view name, std::string_view language);

// A function of the C standard library (strcmp, snprintf, memcpy): a C or C++ call of it reaches
// a definition of the tree only where the caller's file includes one, as a bundled library's own
// copy (pcre2's strcmp) is none of the caller's.
bool is_c_library_function(std::string_view name);

namespace symbol_table {
// The flat list the symbol table reports as "__builtin__": the language sets together, without
// document, window and the four common names.
bool is_common_builtin(std::string_view name);
}  // namespace symbol_table

}  // namespace larkspindle::parser
