// Which files' text could make the cross-file phase resolve one of a set of names, found without
// parsing them: an edit that adds, removes or moves names re-resolves only those files besides
// itself.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/processing/file_read.hpp"
#include "core/processing/scanner.hpp"
#include "core/utils/text_hash.hpp"

namespace larkspindle::pipeline {

class NameMentions {
 public:
  // `calls_searched`: the phase looks for called names besides the type names of signatures and
  // fields. A name neither search can take (a lower-case name when only types are searched, a name
  // that is no identifier) can still be what an import stands for, as "numpy" for `np`.
  NameMentions(const std::set<std::string>& names, bool calls_searched);

  // True when `text`, of a file in `language`, holds one of the names where the phase could take
  // it: a plain identifier as the tail of a run of identifier characters, from its first letter or
  // underscore or from its first capital (the type search starts inside "myFoo"); any other name
  // anywhere. A name only an import can stand for counts only in a language whose imports can stand
  // for other names; a name taken through an import is named in the import, so that is found too.
  bool in(std::string_view text, std::string_view language) const;

  // Per file, whether its text mentions one of the names; a file that cannot be read counts as
  // mentioning them. Reads the files, listed under `tree`, in parallel.
  std::vector<bool> in_files(const processing::ScannedRoot& tree, std::span<const processing::FileEntry> files) const;

 private:
  struct Names {
    utils::TextSet identifiers;
    std::vector<std::string> others;  // names that are not plain identifiers
    void add(const std::string& name);
    bool empty() const { return identifiers.empty() && others.empty(); }
    bool in(std::string_view text) const;
  };
  // Whether a file in `language` can mention a name only an import can stand for.
  bool imported_in(std::string_view language) const;

  Names searched_;  // names the call or type search can take
  Names imported_;  // names only an import can stand for
};

}  // namespace larkspindle::pipeline
