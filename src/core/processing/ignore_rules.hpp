// Which ignore files apply to a path during a walk, and which of them decides.
//
// Files that apply to an entry of folder F:
//   - ".ignore" in F and in every folder above it, up to the file-system root;
//   - only when git rules are on and F lies in a git work tree (a folder above F, or F, holds a
//     ".git" folder or a ".git" file naming one, with a HEAD): ".gitignore" in F and in the folders
//     above it up to the work tree's top, that repository's "info/exclude", and the global excludes
//     file (git's core.excludesFile from $XDG_CONFIG_HOME/git/config, ~/.gitconfig and the
//     repository's config, the later one winning; by default $XDG_CONFIG_HOME/git/ignore, with
//     ~/.config for an unset XDG_CONFIG_HOME).
//     A nested work tree starts afresh: the outer tree's files do not apply inside it.
//
// Precedence, highest first; the first that matches (as ignore or as negation) decides:
//   1. ".ignore" files, the nearest folder first;
//   2. ".gitignore" files, the nearest folder first;
//   3. the repository's "info/exclude";
//   4. the global excludes file.
// Each file's patterns are relative to its own folder; info/exclude and the global file are
// relative to the work tree's top. Overrides (gitignore.hpp) and hidden names come before all of
// these and are applied by the walker.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/processing/gitignore.hpp"

namespace larkspindle::processing {

class IgnoreRules {
 public:
  // The rules in force for the entries of `root`'s parent folder (the ignore files above `root`).
  // `root` is absolute. With `git_rules` off, only .ignore files are read.
  static IgnoreRules above(const std::string& root, bool git_rules);

  // The rules in force for the entries of `dir`, a child folder of the folder these rules are for.
  // Reads dir's own ignore files, through `dir_fd` when dir is already open; shares everything else.
  IgnoreRules enter(const std::string& dir, int dir_fd = -1) const;

  // How the ignore files judge `path` (absolute, below the folder these rules are for).
  IgnoreMatch matched(std::string_view path, bool is_dir) const;

 private:
  IgnoreRules() = default;
  struct Shared;
  struct Node;
  std::shared_ptr<const Shared> shared_;
  std::shared_ptr<const Node> node_;  // the nearest folder with rules of its own; null if none
};

}  // namespace larkspindle::processing
