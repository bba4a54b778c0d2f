// What the files of the symbol table's code share (symbol_table.cpp, symbol_lookup.cpp,
// call_rules.cpp, module_lookup.cpp): the path arithmetic of nearness, the kinds of entity, where a
// name is used from, what an import denotes, what the rules ask of an entry (where it is held,
// whom it is visible to) and the lookups every rule goes through, kept here so that the rules'
// inner loops inline them. Included by those files alone.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/model/language_rules.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::parser::symbol_table_detail {

inline bool is_class_like(std::string_view type) {
  return utils::is_one_of(
      type, {"class", "struct", "interface", "trait", "enum", "protocol", "extension", "contract", "union"});
}

inline bool is_function(std::string_view type) { return type == "function" || type == "macro"; }

// The folder of a normalised path: all but its last component.
inline std::string_view folder_of(std::string_view key) {
  const auto slash = key.rfind('/');
  if (slash == std::string_view::npos) return {};
  return key.substr(0, slash == 0 ? 1 : slash);
}

// How many leading components two normalised folders share.
inline std::size_t shared_components(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return 0;
  std::size_t shared = 0;
  std::size_t at = a.starts_with('/') ? 1 : 0;
  while (at < a.size() && at < b.size()) {
    const std::size_t end_a = std::min(a.find('/', at), a.size());
    const std::size_t end_b = std::min(b.find('/', at), b.size());
    if (end_a != end_b || a.compare(at, end_a - at, b, at, end_b - at) != 0) break;
    ++shared;
    at = end_a + 1;
  }
  return shared;
}

// Which of two entries of one file comes first: the one that starts first, then by id, which
// differ for any two.
inline bool starts_before(const SymbolEntry& a, const SymbolEntry& b) {
  return std::tie(a.start_line, a.start_column, a.entity_id) < std::tie(b.start_line, b.start_column, b.entity_id);
}

// The platform of the Kotlin Multiplatform or Gradle source set a folder lies in: "jvm" for
// src/jvmMain/... and src/jvmTest/..., "common" for commonMain; empty outside one, and for src/main
// and src/test.
inline std::string_view source_set_platform(std::string_view folder) {
  std::string_view parent;
  for (std::size_t at = 0; at < folder.size();) {
    const std::size_t end = std::min(folder.find('/', at), folder.size());
    const std::string_view part = folder.substr(at, end - at);
    if (parent == "src" && part.size() > 4 && (part.ends_with("Main") || part.ends_with("Test")))
      return part.substr(0, part.size() - 4);
    parent = part;
    at = end + 1;
  }
  return {};
}

// Whether code of a source set of `platform` may be compiled with that of `other`: its own
// platform's, the common ones', and those of a platform its name extends or that extends it
// (androidUnitTest and androidMain, iosX64Main and iosMain).
inline bool shares_source_set(std::string_view platform, std::string_view other) {
  return platform.empty() || other.empty() || other == "common" || platform.starts_with(other) ||
         other.starts_with(platform);
}

// Where a candidate's file stands from the folder a name is used in; smaller is nearer. A source
// set that is not compiled with the user's (jsMain from jvmMain) comes after every one that is.
struct Nearness {
  bool other_source_set;
  bool other_folder;
  std::size_t shared;
  std::string_view path;
  const SymbolEntry* entry;

  bool operator<(const Nearness& other) const {
    if (other_source_set != other.other_source_set) return !other_source_set;
    if (other_folder != other.other_folder) return !other_folder;
    if (shared != other.shared) return shared > other.shared;
    if (path != other.path) return path < other.path;
    // Where a later definition of a name rebinds it, of one type's the last is the body that runs,
    // the others overloads' stubs.
    if (entry->owner == other.entry->owner &&
        model::applies_to(model::LanguageRule::later_definitions_win, entry->language))
      return starts_before(*other.entry, *entry);
    return starts_before(*entry, *other.entry);
  }
};

// Whether the scope named `scope` ("larkspindle::utils", "shop.orders") ends with the parts of
// `path` ("utils", "shop.orders"), the parts of either parted by "::" or ".".
inline bool scope_ends_with(std::string_view scope, std::string_view path) {
  const auto last_part = [](std::string_view& text) {
    const std::size_t cut = text.find_last_of(".:");
    const std::string_view part = cut == std::string_view::npos ? text : text.substr(cut + 1);
    text.remove_suffix(part.size());
    while (!text.empty() && (text.back() == '.' || text.back() == ':')) text.remove_suffix(1);
    return part;
  };
  if (path.empty()) return false;
  while (!path.empty())
    if (scope.empty() || last_part(scope) != last_part(path)) return false;
  return true;
}

inline std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t dot = std::min(path.find('.', at), path.size());
    parts.push_back(path.substr(at, dot - at));
    at = dot + 1;
  }
  return parts;
}

}  // namespace larkspindle::parser::symbol_table_detail

namespace larkspindle::parser {

struct SymbolTable::Use {
  std::size_t caller;  // the entry the name is used in
  std::size_t file;
  std::string_view language;
  std::uint16_t family;
  bool own_file = false;  // only the file's own entities decide
};

struct SymbolTable::Target {
  // value: something a module of the tree makes at run time (signal = make_signal()), which is no
  // function of the tree, though what it holds may have the tree's methods.
  enum class Kind : std::uint8_t { none, entity, module, external, value };
  Kind kind = Kind::none;
  std::size_t entity = 0;  // entity: the entry
  Indexes files;           // module: its files
};

// What the rules ask of an entry, in their inner loops.
inline std::optional<std::size_t> SymbolTable::container_of(std::size_t entry) const {
  const std::size_t holder = entry_container_[entry];
  if (holder == kNoEntry) return std::nullopt;
  return holder;
}

inline std::string_view SymbolTable::owner_of(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  return e.holder == SymbolEntry::Holder::type || e.owner_in_head ? std::string_view(e.owner) : std::string_view();
}

inline bool SymbolTable::is_member(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  return !owner_of(entry).empty() ||
         (e.self_parameter && model::applies_to(model::LanguageRule::self_parameter_methods, e.language));
}

inline bool SymbolTable::is_top_level(std::size_t entry) const {
  return !is_member(entry) && entries_[entry].holder != SymbolEntry::Holder::function;
}

inline bool SymbolTable::file_local(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  if (!symbol_table_detail::is_function(e.entity_type)) return false;
  if (e.is_private && model::applies_to(model::LanguageRule::private_is_file_local, e.language)) return true;
  return e.is_static && model::applies_to(model::LanguageRule::static_is_file_local, e.language) && !is_member(entry) &&
         !is_header_file(files_[entry_file_[entry]].key);
}

inline bool SymbolTable::visible(const Use& use, std::size_t entry) const {
  return entry_family_[entry] == use.family && (entry_file_[entry] == use.file || !file_local(entry));
}

inline bool SymbolTable::reachable(const Use& use, std::size_t entry) const {
  return visible(use, entry) &&
         (entry_file_[entry] == use.file || files_[use.file].scope.reaches(files_[entry_file_[entry]].scope));
}

template <typename Keep>
std::optional<std::size_t> SymbolTable::nearest_index(const Indexes& list, std::string_view folder, Keep keep,
                                                      std::string_view user_folder) const {
  std::optional<std::string_view> platform;  // worked out once a second candidate turns up, as the rest
  const auto nearness = [&](std::size_t i) {
    if (!platform) platform = symbol_table_detail::source_set_platform(user_folder.empty() ? folder : user_folder);
    const File& file = files_[entry_file_[i]];
    const std::string_view candidate = file.folder();
    return symbol_table_detail::Nearness{!symbol_table_detail::shares_source_set(*platform, file.source_set()),
                                         candidate != folder, symbol_table_detail::shared_components(candidate, folder),
                                         file.key, &entries_[i]};
  };
  std::optional<std::size_t> best;
  std::optional<symbol_table_detail::Nearness> best_nearness;  // worked out once a second candidate turns up
  for (std::size_t i : list) {
    if (!keep(i)) continue;
    if (!best) {
      best = i;
      continue;
    }
    if (!best_nearness) best_nearness = nearness(*best);
    if (symbol_table_detail::Nearness here = nearness(i); here < *best_nearness) {
      best = i;
      best_nearness = here;
    }
  }
  return best;
}

// Of the file's entries of the name that `keep` accepts, the one a call reaches: the first to
// start, or in a language where a later definition rebinds the name, the last.
template <typename Keep>
std::optional<std::size_t> SymbolTable::defined_in_file(std::size_t file, std::string_view name, Keep keep) const {
  const Indexes* named = name_indexes(name);
  const Indexes& of_file = files_[file].entries;
  if (!named || of_file.empty()) return std::nullopt;
  std::optional<std::size_t> best;
  const auto take = [&](std::size_t i) {
    if (entry_file_[i] != file || !keep(i)) return;
    if (!best) {
      best = i;
      return;
    }
    const bool later_wins = model::applies_to(model::LanguageRule::later_definitions_win, entries_[i].language);
    if (later_wins ? symbol_table_detail::starts_before(entries_[*best], entries_[i])
                   : symbol_table_detail::starts_before(entries_[i], entries_[*best]))
      best = i;
  };
  // Whichever list is shorter: both ascend, so the file's entries of the name lie between its first
  // and last entry.
  if (named->size() <= of_file.size()) {
    for (auto i = std::ranges::lower_bound(*named, of_file.front()); i != named->end() && *i <= of_file.back(); ++i)
      take(*i);
  } else {
    for (const std::size_t i : of_file)
      if (entries_[i].name == name) take(i);
  }
  return best;
}

}  // namespace larkspindle::parser
