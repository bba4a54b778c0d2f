#include "core/pipeline/edit_road.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/utf8.hpp"

namespace larkspindle::pipeline {

using processing::FileEntry;

namespace {

// The names an entry's resolution reads beyond its own call sites: the types holding it in its
// file, the types those extend and give their attributes, and the type its definition's head names.
void add_scope_names(const parser::SymbolEntry& entry, const std::vector<parser::SymbolEntry>& file_entries,
                     std::vector<std::string>& names) {
  if (!entry.owner.empty()) names.push_back(entry.owner);
  const parser::SymbolEntry* at = &entry;
  for (int steps = 0; at && at->holder != parser::SymbolEntry::Holder::none && steps < parser::kMaxNesting; ++steps) {
    const auto holder = std::ranges::find_if(
        file_entries, [&](const parser::SymbolEntry& e) { return e.entity_id == at->container_id; });
    if (holder == file_entries.end()) break;
    names.push_back(holder->name);
    names.insert(names.end(), holder->bases().begin(), holder->bases().end());
    for (const auto& [attribute, type] : holder->attributes())
      if (!type.empty()) names.push_back(type);
    at = &*holder;
  }
}

// The languages of the families of `languages` (model::language_family), those included.
std::vector<std::string> languages_of_the_families_of(const std::set<std::string>& languages) {
  std::set<std::string_view> families;
  for (const std::string& language : languages) families.insert(model::language_family(language));
  std::set<std::string> out(languages.begin(), languages.end());
  for (const model::Language& row : model::language_registry())
    if (families.contains(model::language_family(row.name))) out.emplace(row.name);
  return {out.begin(), out.end()};
}

// The parts of each dotted name: a path's every part is looked up.
std::set<std::string> with_parts(const std::set<std::string>& names) {
  std::set<std::string> out;
  for (const std::string& name : names)
    for (std::size_t at = 0; at <= name.size();) {
      const std::size_t dot = std::min(name.find('.', at), name.size());
      if (dot > at) out.insert(name.substr(at, dot - at));
      at = dot + 1;
    }
  return out;
}

// Seeds `pending`, the unchanged files naming a changed name, into the table, then, round by
// round, the `others` naming a type of theirs that extends one, as far down as the table follows
// bases.
Result<void> seed_naming_files(EditRoadReads& reads, EditTable& table, std::vector<FileEntry> pending,
                               std::vector<FileEntry> others, bool calls_searched) {
  std::set<std::string> seeded;
  for (int round = 0; !pending.empty() && round < parser::kMaxChain; ++round) {
    std::vector<std::string> paths;
    for (const FileEntry& file : pending) paths.push_back(parser::path_text(file.path));
    table.symbols.merge(LS_TRY(reads.unchanged_symbols(std::move(pending))));
    pending.clear();
    table.resolving.insert(table.resolving.end(), paths.begin(), paths.end());
    seeded.insert(paths.begin(), paths.end());
    const std::set<std::string> extended = extend_changed_names(table.symbols, paths, table.changed_names);
    if (extended.empty()) break;
    std::erase_if(others, [&](const FileEntry& f) { return seeded.contains(parser::path_text(f.path)); });
    const std::vector<bool> found = reads.naming(extended, calls_searched, others);
    for (std::size_t i = 0; i < others.size(); ++i)
      if (found[i]) pending.push_back(others[i]);
  }
  return {};
}

// The changed files' call sites, which the parse stored with their rows.
Result<void> add_changed_call_sites(EditRoadReads& reads, EditTable& table,
                                    const std::vector<std::string>& changed_paths) {
  db::StoredCallSites sites = LS_TRY(reads.call_sites(changed_paths));
  for (const std::string& path : changed_paths)
    if (const auto file = table.symbols.find(path); file != table.symbols.end())
      for (parser::SymbolEntry& entry : file->second.entries) {
        const auto of_entry = sites.find(entry.entity_id);
        entry.call_sites = of_entry == sites.end() ? std::vector<parser::CallSite>{} : std::move(of_entry->second);
      }
  return {};
}

// Of the names the resolving files' references write, those a stored callable bears.
Result<std::set<std::string>> referable_names(EditRoadReads& reads, const EditTable& table,
                                              const parser::CrossFileRelationshipExtractor& extractor,
                                              parser::CrossFileMode mode) {
  std::set<std::string> referenced;
  for (const std::string& path : table.resolving)
    if (const auto file = table.symbols.find(path); file != table.symbols.end())
      for (const parser::SymbolEntry& entry : file->second.entries)
        for (std::string& name : extractor.referenced_names(entry, mode)) referenced.insert(std::move(name));
  const std::vector<std::string> listed(referenced.begin(), referenced.end());
  std::vector<std::string> callables = LS_TRY(reads.referable_names(listed));
  return std::set<std::string>(std::make_move_iterator(callables.begin()), std::make_move_iterator(callables.end()));
}

using EntityIds = std::unordered_set<model::Uuid, model::UuidHash>;

// Whether an entry of a changed file was stored as it stands: the same kind, holder, facts,
// referenced types and call sites under its id, so that its own resolution reads what it read.
bool stored_alike(const parser::SymbolEntry& now, const parser::SymbolEntry& stored) {
  return now.call_sites && stored.call_sites && *now.call_sites == *stored.call_sites && now.name == stored.name &&
         now.entity_type == stored.entity_type && now.language == stored.language &&
         now.container_id == stored.container_id && now.referenced_types == stored.referenced_types &&
         parser::resolution_facts(now) == parser::resolution_facts(stored);
}

// The entries of a changed file (`now`) stored alike `before` the edit, in a file whose imports
// were as they are: their edges stand unless a name they resolve changed. None of a file not
// stored before.
EntityIds entries_stored_alike(const FileSymbols& now, const db::StoredFileState* before) {
  EntityIds out;
  if (!before || before->imports != now.imports) return out;
  std::unordered_map<model::Uuid, const parser::SymbolEntry*, model::UuidHash> stored;
  for (const parser::SymbolEntry& entry : before->entries) stored.emplace(entry.entity_id, &entry);
  for (const parser::SymbolEntry& entry : now.entries)
    if (const auto found = stored.find(entry.entity_id); found != stored.end() && stored_alike(entry, *found->second))
      out.insert(entry.entity_id);
  return out;
}

// Adds what the entries of one resolving file need loaded (names_to_load). `before`: a changed
// file's stored state, when it had one; none of an unchanged file.
void take_file(const std::string& path, bool changed, const db::StoredFileState* before, EditTable& table,
               const std::set<std::string>& referable, const parser::CrossFileRelationshipExtractor& extractor,
               parser::CrossFileMode mode, NamesToLoad& out) {
  const auto file = table.symbols.find(path);
  if (file == table.symbols.end()) return;  // an unchanged file that gave nothing
  const auto& imports = file->second.imports;
  const auto touched = [&](const std::string& name) {
    return table.changed_names.contains(name) || std::ranges::any_of(imports, [&](const parser::ImportInfo& import) {
             return import.local_name == name && table.changed_names.contains(import.lookup_name.value_or(name));
           });
  };
  const EntityIds alike = changed ? entries_stored_alike(file->second, before) : EntityIds{};
  bool any_resolved = false;
  for (const parser::SymbolEntry& entry : file->second.entries) {
    std::vector<std::string> resolves = extractor.names_to_resolve(entry, mode);
    add_scope_names(entry, file->second.entries, resolves);
    const bool as_stored = !changed || alike.contains(entry.entity_id);
    if (as_stored && std::ranges::none_of(resolves, touched)) continue;
    table.resolved_entities.push_back(entry.entity_id);
    if (changed) ++table.changed_entities_resolved;
    // A reference reaches only a callable: one of a name no callable bears needs nothing loaded.
    resolves = extractor.names_to_resolve(entry, mode, &referable);
    add_scope_names(entry, file->second.entries, resolves);
    for (std::string& name : resolves) out.names.insert(std::move(name));
    out.languages.insert(entry.language);
    for (std::string& name : extractor.guessed_names(entry, mode)) out.guessed.insert(std::move(name));
    for (std::string& name : extractor.result_callees(entry, mode)) out.callees.insert(std::move(name));
    out.follows_attributes = out.follows_attributes || extractor.reads_attributes(entry, mode);
    any_resolved = true;
  }
  if (!any_resolved) return;
  for (const parser::ImportInfo& import : imports) {
    out.names.insert(import.local_name);
    out.names.insert(import.lookup_name.value_or(import.local_name));
  }
}

// The imports of the other files of the table, so that an import is followed through the modules
// re-exporting it: of the reachable languages only, as no import of another family binds a name
// the table resolves. Of a file whose includes decide what its calls see, or whose package clause
// names what others import (Go), all of them; of the others, those binding a name the table asks
// for (and every star import, which may bring in any name), as the table reaches a name through a
// module's import of that name alone. What each local name stands for is kept as it is read.
class OtherFilesImports {
 public:
  OtherFilesImports(EditRoadReads& reads, EditTable& table, const std::vector<std::string>& reachable_languages)
      : reads_(reads), table_(table) {
    // The include graph reads every file's imports, and so does the name a Go import binds.
    for (const std::string& language : reachable_languages)
      (model::applies_to(model::LanguageRule::includes_come_first, language) ||
               model::applies_to(model::LanguageRule::go_package_imports, language)
           ? languages_read_whole_
           : languages_read_by_name_)
          .push_back(language);
    for (const auto& [path, file] : table_.symbols) {
      whole_.insert(path);
      add_lookups(file.imports);
    }
  }

  // Reads every import of the files whose includes decide what their calls see, and every star
  // import of the others.
  Result<void> read_whole_and_stars() {
    if (!languages_read_whole_.empty())
      for (auto& [path, list] : LS_TRY(reads_.imports(languages_read_whole_)))
        if (whole_.insert(path).second) add_lookups(table_.symbols[path].imports = std::move(list));
    const std::string star[] = {"*"};
    return read_binding(star);
  }

  // Reads the imports binding `names`.
  Result<void> read_binding(std::span<const std::string> names) {
    for (auto& [path, list] : LS_TRY(reads_.imports_binding(names, languages_read_by_name_))) {
      if (whole_.contains(path)) continue;
      auto& imports = table_.symbols[path].imports;
      imports.insert(imports.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
      add_lookups({imports.end() - static_cast<std::ptrdiff_t>(list.size()), imports.end()});
    }
    return {};
  }

  // What an import binds the local `name` to, over the imports read.
  const std::vector<std::string>* lookups_of(const std::string& name) const {
    const auto found = lookups_.find(name);
    return found == lookups_.end() ? nullptr : &found->second;
  }

 private:
  void add_lookups(std::span<const parser::ImportInfo> imports) {
    for (const parser::ImportInfo& import : imports)
      if (import.lookup_name) lookups_[import.local_name].push_back(*import.lookup_name);
  }

  EditRoadReads& reads_;
  EditTable& table_;
  std::vector<std::string> languages_read_whole_, languages_read_by_name_;
  std::set<std::string> whole_;  // the files whose imports are all held
  std::unordered_map<std::string, std::vector<std::string>> lookups_;
};

// Loads into the table the stored entries bearing the names it must hold, grown until what it
// holds names nothing more: the names imports bind a held name to, and the types_named of the
// entries loaded. Each round follows an import or a base one step further, each chain as far as
// the table does. A name denotes only symbols of its file's language family: the others need no
// loading.
Result<void> load_named(EditRoadReads& reads, EditTable& table, NamesToLoad& wants) {
  const std::vector<std::string> reachable_languages = languages_of_the_families_of(wants.languages);
  OtherFilesImports imports(reads, table, reachable_languages);
  LS_TRY(imports.read_whole_and_stars());
  std::set<std::string> wanted;
  std::vector<std::string> unfollowed;  // wanted, their imports not yet followed
  const auto want = [&](const std::set<std::string>& more) {
    for (const std::string& name : with_parts(more))
      if (wanted.insert(name).second) unfollowed.push_back(name);
  };
  want(wants.names);
  std::set<std::string> loaded;
  for (int round = 0; round < 2 * parser::kMaxChain; ++round) {
    while (!unfollowed.empty()) {
      const std::vector<std::string> names = std::exchange(unfollowed, {});
      LS_TRY(imports.read_binding(names));
      for (const std::string& name : names)
        if (const auto* lookups = imports.lookups_of(name))
          for (const std::string& lookup : *lookups) want({lookup});
    }
    std::vector<std::string> batch;
    for (const std::string& name : wanted)
      if (!loaded.contains(name)) batch.push_back(name);
    if (batch.empty()) break;
    loaded.insert(batch.begin(), batch.end());
    std::vector<parser::SymbolEntry> reached = LS_TRY(reads.entries_named(batch, table.resolving, reachable_languages));
    const std::set<std::string> types = types_named(reached, wants);
    for (parser::SymbolEntry& entry : reached) {
      const std::string path = entry.file_path;
      table.symbols[path].entries.push_back(std::move(entry));
    }
    want(types);
  }
  return {};
}

}  // namespace

std::set<std::string> extend_changed_names(const SymbolsByFile& symbols, std::span<const std::string> paths,
                                           std::set<std::string>& changed_names) {
  std::set<std::string> extended;
  const auto extends_a_changed_name = [&](const parser::SymbolEntry& entry) {
    return std::ranges::any_of(entry.bases(), [&](const std::string& base) { return changed_names.contains(base); });
  };
  for (const std::string& path : paths)
    if (const auto file = symbols.find(path); file != symbols.end())
      for (const parser::SymbolEntry& entry : file->second.entries)
        if (extends_a_changed_name(entry) && changed_names.insert(entry.name).second) extended.insert(entry.name);
  return extended;
}

NamesToLoad names_to_load(EditTable& table, std::size_t changed_files, const StoredStates& before,
                          const std::set<std::string>& referable,
                          const parser::CrossFileRelationshipExtractor& extractor, parser::CrossFileMode mode) {
  NamesToLoad out;
  for (std::size_t i = 0; i < table.resolving.size(); ++i) {
    const auto stored = i < changed_files ? before.find(table.resolving[i]) : before.end();
    take_file(table.resolving[i], i < changed_files, stored == before.end() ? nullptr : &stored->second, table,
              referable, extractor, mode, out);
  }
  return out;
}

std::set<std::string> types_named(std::span<const parser::SymbolEntry> reached, NamesToLoad& wants) {
  std::set<std::string> types;
  // Per name, the types of its callable members.
  std::map<std::string, std::vector<std::string>> member_owners;
  for (const parser::SymbolEntry& stored : reached) {
    types.insert(stored.bases().begin(), stored.bases().end());
    if (wants.follows_attributes)
      for (const auto& [attribute, type] : stored.attributes()) {
        if (type.empty()) continue;
        types.insert(type);
        wants.callees.insert(type.substr(type.rfind('.') + 1));  // an attribute set to a call's result
      }
    if (!stored.returns.empty() && wants.callees.contains(stored.name)) types.insert(stored.returns);
    const bool member = stored.holder == parser::SymbolEntry::Holder::type || stored.owner_in_head;
    if (member && parser::is_callable(stored.entity_type)) member_owners[stored.name].push_back(stored.owner);
  }
  // Of a name called on a receiver the code may not identify that few members bear, the types
  // holding them, whose bases decide between overrides.
  for (const auto& [name, owners] : member_owners)
    if (wants.guessed.contains(name) && owners.size() <= parser::kMaxFamilyMembers)
      types.insert(owners.begin(), owners.end());
  return types;
}

Result<EditTable> decide_edit_table(EditRoadReads& reads, EditAlone road, SymbolsByFile parsed,
                                    const std::vector<std::string>& changed_paths, const StoredStates& before,
                                    std::vector<FileEntry> unchanged,
                                    const parser::CrossFileRelationshipExtractor& extractor) {
  EditTable table{std::move(parsed), std::move(road.changed_names), changed_paths};
  LS_TRY(seed_naming_files(reads, table, std::move(road.naming), std::move(unchanged), searches_calls(road.mode)));
  LS_TRY(add_changed_call_sites(reads, table, changed_paths));
  const std::set<std::string> referable = LS_TRY(referable_names(reads, table, extractor, road.mode));
  NamesToLoad wants = names_to_load(table, changed_paths.size(), before, referable, extractor, road.mode);
  table.names = wants.names.size();
  LS_TRY(load_named(reads, table, wants));
  return table;
}

}  // namespace larkspindle::pipeline
