// Glob patterns translated into RE2 expressions, so that a whole list of globs can be tested in one
// pass of an RE2::Set. Two dialects share the translator:
//
//   standard   the exclude globs of the file filter: `*` and `?` also match "/", `**` spans any
//              number of folders, `[...]` classes (negated by `!` or `^`), `{a,b}` alternatives
//              (which may nest), and `\` escapes the next character.
//   gitignore  git's wildmatch with its path-name flag, as ignore files and override lines use it:
//              `*`, `?` and classes never match "/"; `**` spans folders only as a whole component
//              ("**/x", "x/**", "x/**/y", "**"), elsewhere it is a plain `*`; classes also take
//              POSIX names ("[[:digit:]]"); braces are literal.
//
// Matching is on bytes (RE2's Latin-1 mode), case-sensitive and anchored at both ends, so file names
// that are not valid UTF-8 still match. In the standard dialect `?` takes one UTF-8 character.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::processing {

enum class GlobDialect { standard, gitignore };

// The RE2 expression matching exactly the texts the glob matches, or nothing when the glob is
// malformed (an unclosed class or brace, a trailing backslash, an unknown POSIX class name).
std::optional<std::string> glob_to_regex(std::string_view glob, GlobDialect dialect);

// The options every translated glob is compiled with.
const RE2::Options& glob_regex_options();

}  // namespace larkspindle::processing
