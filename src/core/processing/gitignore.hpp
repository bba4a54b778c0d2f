// The rules of one ignore file (.gitignore, .ignore, info/exclude, the global excludes file) and of
// override lines. Which files apply to a path, and in which order, is decided in ignore_rules.hpp.
//
// Git's rules, as this matcher applies them to each line:
//   - A blank line, or one starting with "#", matches nothing. "\#" starts a pattern with "#".
//   - Trailing spaces are cut unless the last is escaped with "\". Nothing else is trimmed (git
//     keeps a carriage return, so a CRLF file's patterns end in one). A UTF-8 byte-order mark at the
//     start of the file is skipped.
//   - A leading "!" negates: a path it matches is re-included. "\!" starts a pattern with "!".
//   - A trailing "/" makes the pattern match folders only; the slash is then removed.
//   - A pattern without any other "/" matches the last component of the path at any depth below the
//     file's folder. A pattern with a "/" (at the start or in the middle) is anchored: it matches the
//     whole path relative to the file's folder, and a leading "/" is removed.
//   - Globs follow wildmatch with the path-name flag (glob.hpp, gitignore dialect): "*", "?" and
//     classes stop at "/", "**/", "/**" and "/**/" span folders.
//   - Within a file the last matching line decides. A pattern that does not compile matches nothing.
//   - Matching is case-sensitive and byte for byte.
// Git cannot re-include a file whose parent folder is excluded; the walker gives the same result by
// not entering excluded folders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>


namespace larkspindle::processing {

enum class IgnoreMatch : std::uint8_t {
  none,       // no line matched: the decision is left to the next rule set
  ignore,     // the last matching line excludes the path
  whitelist,  // the last matching line is a negation: the path is included
};

class Gitignore {
 public:
  // An empty rule set: matches nothing.
  Gitignore();
  // The rules of an ignore file's text.
  explicit Gitignore(std::string_view text);

  // `relative` is the path below the ignore file's folder, "/"-separated, without a leading "/";
  // `is_dir` whether it names a folder.
  IgnoreMatch matched(std::string_view relative, bool is_dir) const;

  bool empty() const { return size() == 0; }
  // Number of lines that compiled, and how many of them are negations.
  std::size_t size() const;
  std::size_t whitelist_count() const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;  // null when there are no rules
};

// Glob override lines relative to the scan root, in the ignore-file syntax with the meaning turned
// around: "!glob" excludes what it matches, "glob" includes it. When at least one line includes,
// files that no line matches are excluded too (folders are still entered). Overrides take
// precedence over every ignore file.
class Overrides {
 public:
  Overrides() = default;
  explicit Overrides(const std::vector<std::string>& lines);

  IgnoreMatch matched(std::string_view relative, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  Gitignore rules_;
};

}  // namespace larkspindle::processing
