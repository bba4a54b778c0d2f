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
#include <re2/set.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::processing {

enum class GlobDialect { standard, gitignore };

// The RE2 expression matching exactly the texts the glob matches, or nothing when the glob is
// malformed (an unclosed class or brace, a trailing backslash, an unknown POSIX class name).
std::optional<std::string> glob_to_regex(std::string_view glob, GlobDialect dialect);

// The options every translated glob is compiled with.
const RE2::Options& glob_regex_options();

// Many globs tested against a text in one pass.
class GlobSet {
 public:
  GlobSet();
  GlobSet(const GlobSet&) = delete;
  GlobSet& operator=(const GlobSet&) = delete;

  // Adds a glob; false, and nothing added, when it does not compile.
  bool add(std::string_view glob, GlobDialect dialect);
  // Ends the adding; false when the set cannot be built (it then matches nothing).
  bool compile();

  std::size_t size() const { return size_; }
  // The positions (in adding order) of the globs that match the whole text, in no particular order.
  std::vector<int> matching(std::string_view text) const;
  bool matches_any(std::string_view text) const;

 private:
  RE2::Set set_;
  std::size_t size_ = 0;
  bool compiled_ = false;
};

}  // namespace larkspindle::processing
