// Which files' text could make the cross-file phase resolve one of a set of names, found without
// parsing them: an edit that adds, removes or moves names re-resolves only those files besides
// itself.
#pragma once

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace larkspindle::pipeline {

class NameMentions {
 public:
  explicit NameMentions(const std::set<std::string>& names);

  // True when `text` holds one of the names where the call or type search could take it: a plain
  // identifier as the tail of a run of identifier characters, from its first letter or underscore
  // or from its first capital (the type search starts inside "myFoo"); any other name anywhere.
  // A name taken through an import is named in the import, so that is found as well.
  bool in(std::string_view text) const;

  // Per file, whether its text mentions one of the names; a file that cannot be read counts as
  // mentioning them. Reads the files in parallel.
  std::vector<bool> in_files(std::span<const std::filesystem::path> files) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, TextHash, std::equal_to<>> identifiers_;
  std::vector<std::string> others_;  // names that are not plain identifiers
};

}  // namespace larkspindle::pipeline
