#include "core/pipeline/cross_file_resolution.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <variant>

#include "core/database/edit_scope.hpp"
#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/in_file.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/name_mentions.hpp"
#include "core/pipeline/parse_stream.hpp"

namespace larkspindle::pipeline {

using processing::FileEntry;

namespace {

// The edges' row texts, made on the pool's threads rather than the writer's.
std::vector<db::RelationshipRow> relationship_rows(const std::vector<model::Relationship>& edges) {
  std::vector<db::RelationshipRow> rows(edges.size());
  tbb::parallel_for(std::size_t{0}, edges.size(), [&](std::size_t i) { rows[i] = db::relationship_row(edges[i]); });
  return rows;
}

// An unchanged file parsed again for its part of the cross-file symbol table.
struct SeededFile {
  FileEntry entry;
  std::optional<FileSymbols> symbols;
  std::optional<std::string> call_sites;  // as the files row keeps them
  // Only the syntax-tree road gives stable ids; prose sections get new ids at every parse, so a
  // file parsed without a tree is handed over for its symbols to come from the stored rows.
  std::optional<parser::ParsedFile> prose;
  // Work that threw: unlike a parse error, which the file had before, this says nothing of the
  // file, so its symbols cannot be left out.
  std::optional<Error> failure;
};

SeededFile failed_seed(FileEntry entry, Error error) {
  return {std::move(entry), std::nullopt, std::nullopt, std::nullopt, std::move(error)};
}

// Files a seeding worker may run ahead: its results are small once the parse is dropped.
constexpr std::size_t kSeedLookaheadPerWorker = 8;

// Parses and takes the symbols on the worker, which then frees the parse where it was made.
ParseStream<SeededFile>::Work seed_with(parser::TreeSitterParser parser, const processing::ScannedRoot& tree,
                                        std::string_view header_language) {
  return [parser = std::move(parser), &tree, header_language](FileEntry entry) {
    auto parsed = parser.parse_file(tree, entry.path, header_language);
    SeededFile out{std::move(entry), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (!parsed) return out;
    if (parsed->tree) {
      out.call_sites = db::call_sites_json(parsed->entities, parsed->call_sites);
      out.symbols = symbols_of(*parsed);
      // At hand here, and wanted by an edit's road before the phase would read them back.
      for (std::size_t i = 0; i < parsed->call_sites.size(); ++i)
        out.symbols->entries[i].call_sites = std::move(parsed->call_sites[i]);
    } else {
      out.prose = std::move(*parsed);
    }
    return out;
  };
}

// Read on the bulk writer's connection while there is one: a file without a journal locks other
// readers out once the writer's pending rows spill.
Result<db::StoredCallSites> stored_call_sites(RunTarget& target, std::span<const std::string> paths) {
  if (target.bulk_writer) return target.bulk_writer->call_sites(paths);
  auto conn = LS_TRY(target.db.pool().get());
  return db::stored_call_sites(*conn, paths);
}

std::unexpected<Error> seed_failure(const FileEntry& entry, Error error) {
  pipeline_logger()->error("Phase 3: symbols of unchanged file {} unavailable: {}", entry.path, error.message());
  return std::unexpected(std::move(error));
}

}  // namespace

FileSymbols symbols_of(const parser::ParsedFile& parsed) {
  FileSymbols out;
  out.entries.reserve(parsed.entities.size());
  for (const model::Entity& entity : parsed.entities)
    out.entries.emplace_back(parser::SymbolEntry::from_entity(entity));
  parser::set_containers(out.entries, parser::holders_of(parsed.entities));
  out.imports = parsed.imports;
  return out;
}

Result<std::size_t> CrossFileResolution::run(RunTarget& target, const processing::ScannedRoot& tree,
                                             SymbolsByFile symbols, std::vector<FileEntry> unchanged,
                                             const EditFacts& edit) {
  pipeline_logger()->info("Phase 3: Extracting cross-file relationships...");
  const auto start = Clock::now();
  symbols_ = std::move(symbols);
  // Rows stored, deleted or gone change what resolves where: for the edit alone when its scope
  // allows, else over the whole tree; so do other projects. A file that failed again as before
  // changed nothing.
  const bool rows_changed = !edit.incremental || edit.files_stored || edit.rows_deleted ||
                            !edit.removed_paths.empty() || edit.projects_changed;
  parser::CrossFileRelationshipExtractor extractor;
  extractor.mode = config_.cross_file_mode;
  const bool resolving = config_.cross_file_mode != parser::CrossFileMode::off;
  bool whole_tree = rows_changed;
  // Every file of the tree, entities or none: imports are followed to the files they name.
  std::vector<std::string> tree_files;
  tree_files.reserve(symbols_.size() + unchanged.size());
  for (const auto& [path, file] : symbols_) tree_files.push_back(path);
  for (const FileEntry& file : unchanged) tree_files.push_back(parser::path_text(file.path));
  if (edit.incremental && rows_changed && resolving) {
    Road road = LS_TRY(find_road(target.db, tree, symbols_, unchanged, edit));
    if (const WholeTree* why = std::get_if<WholeTree>(&road)) {
      pipeline_logger()->debug("Incremental: resolving the whole tree again: {}{}", describe(why->reason),
                               why->detail.empty() ? std::string() : fmt::format(" ({})", why->detail));
      LS_TRY(seed_unchanged(target.db, tree, std::move(unchanged), edit.header_language, false));
    } else {
      whole_tree = false;
      LS_TRY(scope_to_edit(target.db, tree, std::get<EditAlone>(std::move(road)), unchanged, edit, extractor));
    }
  }
  std::size_t entries = 0;
  for (const auto& [path, file] : symbols_) entries += file.entries.size();
  extractor.symbol_table.reserve(entries);
  extractor.symbol_table.set_projects(edit.projects);
  for (const std::string& path : tree_files) extractor.symbol_table.add_file(path);
  // Each file's part is freed once moved, so the run never holds the table twice.
  for (auto file = symbols_.begin(); file != symbols_.end(); file = symbols_.erase(file)) {
    for (parser::SymbolEntry& entry : file->second.entries) extractor.symbol_table.add_entry(std::move(entry));
    if (!file->second.imports.empty())
      extractor.symbol_table.add_imports(file->first, std::move(file->second.imports));
  }
  // Over stored rows, the stored cross-file edges that are found again stay where they are and
  // those not found again are swept at the end, so resolving the whole tree again writes only
  // what changed. An empty database just takes every edge.
  db::EdgeKeys found;
  const parser::CrossFileStore store{
      [&](std::span<const std::string> paths) { return stored_call_sites(target, paths); },
      [&](const std::vector<model::Relationship>& edges) -> Result<std::uint64_t> {
        auto rows = relationship_rows(edges);
        if (target.bulk_writer) return target.bulk_writer->insert_relationships(rows);
        // The first edge of a key is the one a run into an empty database keeps.
        std::vector<db::RelationshipRow> first;
        for (db::RelationshipRow& row : rows)
          if (found.insert(db::edge_key(row)).second) first.push_back(std::move(row));
        const auto stored = LS_TRY(db::upsert_cross_file_relationships(target.db.pool(), first));
        exit_if_asked("cross-file-edges-stored");
        return stored;
      }};
  const std::size_t total = LS_TRY(extractor.extract_all_relationships(store));
  if (target.bulk_writer) LS_TRY(target.bulk_writer->commit());
  std::optional<std::uint64_t> swept;
  if (whole_tree && !edit.empty_at_start && extractor.effective_mode() != parser::CrossFileMode::off)
    swept = LS_TRY(db::delete_cross_file_edges_except(target.db.pool(), root_prefix_, found));
  else if (edit.incremental)  // a changed file is stored over its rows, so its edges stay until here
    swept = LS_TRY(db::delete_cross_file_edges_found_by_except(
        target.db.pool(), edit.changed_paths, found, resolved_entities_));
  if (swept) pipeline_logger()->debug("Phase 3: {} cross-file relationships no longer found", *swept);
  pipeline_logger()->info("Phase 3 complete in {:.1f}s: {} cross-file relationships from {} symbols",
                          seconds_since(start), total, extractor.symbol_table.size());
  return total;
}

Result<Road> CrossFileResolution::find_road(const db::Database& db, const processing::ScannedRoot& tree,
                                            const SymbolsByFile& symbols, const std::vector<FileEntry>& unchanged,
                                            const EditFacts& edit) const {
  RoadFacts facts = LS_TRY(road_facts(db, symbols, unchanged.size(), edit));
  if (facts.naming) return choose_road(std::move(facts));
  // Which unchanged files name a changed name is read from their text, as costly as the whole
  // tree's road: only when the other facts leave the edit alone.
  Road without_naming = choose_road(facts);
  const EditAlone* alone = std::get_if<EditAlone>(&without_naming);
  if (!alone) return without_naming;
  facts.naming = LS_TRY(naming_files(db, tree, unchanged, facts.changed_names, alone->mode));
  return choose_road(std::move(facts));
}

// The names the edit changed are those whose entries in the symbol table differ: names a changed
// or removed file defined before or defines now with other kinds, ids, languages, order or facts
// others' calls read (parser::resolution_facts: the type holding it, the bases and attributes of a
// type, access words), and the local names its imports bind otherwise than before; a changed file
// the parse did not store (it failed) defines nothing now, as in a fresh run. A stored file of the
// scope whose files row does not carry the checksum its manifest row vouches for was not stored
// whole by a run that completed (a file with a manifest row has its files row), so its stored
// names cannot be trusted.
Result<RoadFacts> CrossFileResolution::road_facts(const db::Database& db, const SymbolsByFile& symbols,
                                                  std::size_t unchanged_files, const EditFacts& edit) const {
  RoadFacts facts;
  facts.projects_changed = edit.projects_changed;
  facts.files_changed = edit.changed_paths.size() + edit.removed_paths.size();
  facts.configured_mode = config_.cross_file_mode;
  facts.unchanged_files = unchanged_files;
  facts.files_without_imports = LS_TRY(db::count_files_without_parse_facts(db.pool(), root_prefix_));
  facts.entities = LS_TRY(db::count_entities_under(db.pool(), root_prefix_));
  if (!edit.edit_scope) {
    facts.scope_not_read = edit.edit_scope.error();
    return facts;
  }
  const EditScope& scope = *edit.edit_scope;
  facts.calls_edges = scope.calls_edges;
  for (const auto& [path, state] : scope.before) {
    const auto vouched = scope.manifest_hashes.find(path);
    if (vouched == scope.manifest_hashes.end() || vouched->second != state.checksum) {
      facts.unvouched_file = path;
      break;
    }
  }
  using KeysByName = std::map<std::string, std::vector<db::SymbolKey>>;
  // The names whose entries differ, and those an import binds differently: another file may
  // resolve a name through this one's imports (a module that re-exports what it imports).
  const auto compare = [&](const std::string& path, const FileSymbols* now) {
    KeysByName before_keys, now_keys;
    const auto before = scope.before.find(path);
    if (before != scope.before.end())
      for (const db::SymbolKey& key : before->second.symbols) before_keys[key.name].push_back(key);
    if (now)
      for (const parser::SymbolEntry& entry : now->entries) now_keys[entry.name].push_back(db::symbol_key(entry));
    std::set<std::string> changed;
    for (const auto& [name, keys] : before_keys)
      if (const auto found = now_keys.find(name); found == now_keys.end() || found->second != keys)
        changed.insert(name);
    for (const auto& [name, keys] : now_keys)
      if (!before_keys.contains(name)) changed.insert(name);
    // A changed type changes the names of the members it holds: its bases decide which of the
    // overrides of a member a call on a value of unknown type reaches.
    if (now)
      for (const parser::SymbolEntry& holder : now->entries)
        if (changed.contains(holder.name))
          for (const parser::SymbolEntry& member : now->entries)
            if (member.container_id == holder.entity_id) facts.changed_names.insert(member.name);
    facts.changed_names.insert(changed.begin(), changed.end());
    const std::vector<parser::ImportInfo> none;
    const auto& imports_before =
        before != scope.before.end() && before->second.imports ? *before->second.imports : none;
    const auto& imports_now = now ? now->imports : none;
    bool other_imports = false;
    for (const auto* side : {&imports_before, &imports_now})
      for (const parser::ImportInfo& import : *side)
        if (std::ranges::count(imports_before, import) != std::ranges::count(imports_now, import)) {
          facts.changed_names.insert(import.local_name);
          other_imports = true;
        }
    if (other_imports && !facts.header_with_other_includes && parser::is_header_file(path) &&
        model::applies_to(model::LanguageRule::includes_come_first,
                          parser::detect_language_from_filename(path).value_or("")))
      facts.header_with_other_includes = path;
  };
  const auto without_rows = [&](const std::string& path) {
    if (!facts.file_without_rows) facts.file_without_rows = path;
  };
  for (const std::string& path : edit.changed_paths) {
    if (scope.manifest_hashes.contains(path) && !scope.before.contains(path)) without_rows(path);
    const auto now = symbols.find(path);
    compare(path, now == symbols.end() ? nullptr : &now->second);
    if (now != symbols.end()) facts.changed_entities += now->second.entries.size();
  }
  for (const std::string& path : scope.removed) {
    if (!scope.before.contains(path)) without_rows(path);
    compare(path, nullptr);
  }
  if (facts.changed_names.empty()) facts.naming = NamingFiles{};
  return facts;
}

Result<NamingFiles> CrossFileResolution::naming_files(const db::Database& db, const processing::ScannedRoot& tree,
                                                      const std::vector<FileEntry>& unchanged,
                                                      const std::set<std::string>& names,
                                                      parser::CrossFileMode mode) const {
  const std::vector<bool> found = NameMentions(names, searches_calls(mode)).in_files(tree, unchanged);
  NamingFiles naming;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < unchanged.size(); ++i) {
    if (!found[i]) continue;
    naming.files.push_back(unchanged[i]);
    paths.push_back(parser::path_text(unchanged[i].path));
  }
  naming.entities = LS_TRY(db::count_entities_in_files(db.pool(), paths));
  return naming;
}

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
    for (const auto& [attribute, type] : holder->attributes()) names.push_back(type);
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

}  // namespace

// Sets the extractor up to resolve the edit alone: the changed files and, when names changed, the
// entities resolving one of them in the unchanged files naming one (their symbols and imports
// read from their rows). A type of such a file extending a changed name changes with it, so the
// files naming it join too. The edges other files had into the changed ones are restored where
// their entity is still there. The extractor gets those files as its only sources and a table
// holding, besides their own entries, every stored entry bearing a name they resolve (and, in
// turn, the names those entries' types extend and their imports re-export), every file's imports
// and every file of the tree, under the mode a whole-tree table would take, since this table is
// smaller.
Result<void> CrossFileResolution::scope_to_edit(const db::Database& db, const processing::ScannedRoot& tree,
                                                EditAlone road, const std::vector<FileEntry>& unchanged,
                                                const EditFacts& edit,
                                                parser::CrossFileRelationshipExtractor& extractor) {
  std::set<std::string>& changed_names = road.changed_names;
  extractor.mode = road.mode;
  // The files whose entries resolve again: the changed ones (from the parse), then those naming a
  // changed name (from their stored rows).
  std::vector<std::string> in_table = edit.changed_paths;
  std::set<std::string> seeded;
  std::vector<FileEntry> pending = std::move(road.naming);
  std::vector<FileEntry> others = unchanged;
  // A type extending a changed name changes in turn, as far down as the table follows bases.
  for (int round = 0; !pending.empty() && round < parser::kMaxChain; ++round) {
    std::vector<std::string> paths;
    for (const FileEntry& file : pending) paths.push_back(parser::path_text(file.path));
    LS_TRY(seed_unchanged(db, tree, std::move(pending), edit.header_language, true));
    std::set<std::string> extended;
    for (const std::string& path : paths) {
      in_table.push_back(path);
      seeded.insert(path);
      if (const auto file = symbols_.find(path); file != symbols_.end())
        for (const parser::SymbolEntry& entry : file->second.entries)
          if (std::ranges::any_of(entry.bases(),
                                  [&](const std::string& base) { return changed_names.contains(base); }) &&
              changed_names.insert(entry.name).second)
            extended.insert(entry.name);
    }
    pending.clear();
    if (extended.empty()) break;
    std::erase_if(others, [&](const FileEntry& f) { return seeded.contains(parser::path_text(f.path)); });
    const std::vector<bool> found = NameMentions(extended, searches_calls(extractor.mode)).in_files(tree, others);
    for (std::size_t i = 0; i < others.size(); ++i)
      if (found[i]) pending.push_back(others[i]);
  }
  const std::size_t naming_files = in_table.size() - edit.changed_paths.size();
  {  // the changed files' call sites, which the parse stored with their rows
    auto conn = LS_TRY(db.pool().get());
    db::StoredCallSites sites = LS_TRY(db::stored_call_sites(*conn, edit.changed_paths));
    for (const std::string& path : edit.changed_paths)
      if (const auto file = symbols_.find(path); file != symbols_.end())
        for (parser::SymbolEntry& entry : file->second.entries) {
          const auto of_entry = sites.find(entry.entity_id);
          entry.call_sites = of_entry == sites.end() ? std::vector<parser::CallSite>{} : std::move(of_entry->second);
        }
  }
  // Of the names the entries' references write, those a stored function bears.
  std::set<std::string> referable;
  {
    std::set<std::string> referenced;
    for (const std::string& path : in_table)
      if (const auto file = symbols_.find(path); file != symbols_.end())
        for (const parser::SymbolEntry& entry : file->second.entries)
          for (std::string& name : extractor.referenced_names(entry, extractor.mode)) referenced.insert(std::move(name));
    const std::vector<std::string> listed(referenced.begin(), referenced.end());
    auto functions = LS_TRY(db::stored_function_names(db.pool(), listed, root_prefix_));
    referable.insert(std::make_move_iterator(functions.begin()), std::make_move_iterator(functions.end()));
  }
  std::set<std::string> names;
  std::set<std::string> guessed;  // of calls on receivers the code may not identify
  std::set<std::string> callees;  // of calls whose results receivers hold: their stated results count
  std::set<std::string> source_languages;
  bool follows_attributes = false;  // a call's receiver is an attribute of a typed value: app.router.f()
  // A changed file's entries all resolve again; an unchanged file's only those whose resolution
  // can differ: a name they resolve, the types their scope reads, or what an import of their file
  // makes of a name, is one the edit changed. The others keep their stored edges.
  const auto take = [&](const std::string& path, bool changed) {
    const auto file = symbols_.find(path);
    if (file == symbols_.end()) return;  // an unchanged file that gave nothing
    const auto& imports = file->second.imports;
    const auto touched = [&](const std::string& name) {
      return changed_names.contains(name) || std::ranges::any_of(imports, [&](const parser::ImportInfo& import) {
               return import.local_name == name && changed_names.contains(import.lookup_name.value_or(name));
             });
    };
    for (const parser::SymbolEntry& entry : file->second.entries) {
      std::vector<std::string> resolves = extractor.names_to_resolve(entry, extractor.mode);
      add_scope_names(entry, file->second.entries, resolves);
      if (!changed) {
        if (std::ranges::none_of(resolves, touched)) continue;
        resolved_entities_.push_back(entry.entity_id);
      }
      // A reference reaches only a function: one of a name no function bears needs nothing loaded.
      resolves = extractor.names_to_resolve(entry, extractor.mode, &referable);
      add_scope_names(entry, file->second.entries, resolves);
      for (std::string& name : resolves) names.insert(std::move(name));
      source_languages.insert(entry.language);
      for (std::string& name : extractor.guessed_names(entry, extractor.mode)) guessed.insert(std::move(name));
      for (std::string& name : extractor.result_callees(entry, extractor.mode)) callees.insert(std::move(name));
      follows_attributes = follows_attributes || extractor.reads_attributes(entry, extractor.mode);
    }
    for (const parser::ImportInfo& import : imports) {
      names.insert(import.local_name);
      names.insert(import.lookup_name.value_or(import.local_name));
    }
  };
  for (std::size_t i = 0; i < in_table.size(); ++i) take(in_table[i], i < edit.changed_paths.size());
  // Every file's imports, so that an import is followed through the modules re-exporting it.
  auto imports = LS_TRY(db::stored_imports_under(db.pool(), root_prefix_));
  for (auto& [path, list] : imports)
    if (!symbols_.contains(path)) symbols_[path].imports = std::move(list);
  // The names the table must hold, grown until what it holds names nothing more: the names imports
  // bind a held name to, the types the held types extend and (when a receiver is an attribute of a
  // typed value) type their attributes with, the types callees whose results receivers hold state
  // they return, and, of a name the entries call on a receiver the code may not identify that few
  // members bear, the types holding them, whose bases decide between overrides.
  // What each local name of an import stands for, over every file.
  std::unordered_map<std::string_view, std::vector<std::string_view>> lookups_of;
  for (const auto& [path, file] : symbols_)
    for (const parser::ImportInfo& import : file.imports)
      if (import.lookup_name) lookups_of[import.local_name].push_back(*import.lookup_name);
  std::set<std::string> wanted;
  std::vector<std::string> unfollowed;  // wanted, their imports not yet followed
  const auto want = [&](const std::set<std::string>& more) {
    for (const std::string& name : with_parts(more))
      if (wanted.insert(name).second) unfollowed.push_back(name);
  };
  want(names);
  std::set<std::string> loaded;
  // A name denotes only symbols of its file's language family: the others need no loading.
  const std::vector<std::string> reachable_languages = languages_of_the_families_of(source_languages);
  // Each round follows an import or a base one step further, each chain as far as the table does.
  for (int round = 0; round < 2 * parser::kMaxChain; ++round) {
    while (!unfollowed.empty()) {
      const std::string name = std::move(unfollowed.back());
      unfollowed.pop_back();
      if (const auto found = lookups_of.find(name); found != lookups_of.end())
        for (const std::string_view lookup : found->second) want({std::string(lookup)});
    }
    std::vector<std::string> batch;
    for (const std::string& name : wanted)
      if (!loaded.contains(name)) batch.push_back(name);
    if (batch.empty()) break;
    loaded.insert(batch.begin(), batch.end());
    std::set<std::string> types;
    // Per name the entries resolve, the types of its callable members.
    std::map<std::string, std::vector<std::string>> member_owners;
    for (parser::SymbolEntry& stored :
         LS_TRY(db::stored_symbols_named(db.pool(), batch, root_prefix_, in_table, reachable_languages))) {
      types.insert(stored.bases().begin(), stored.bases().end());
      if (follows_attributes)
        for (const auto& [attribute, type] : stored.attributes()) {
          types.insert(type);
          callees.insert(type.substr(type.rfind('.') + 1));  // an attribute set to a call's result
        }
      if (!stored.returns.empty() && callees.contains(stored.name)) types.insert(stored.returns);
      const bool member = stored.holder == parser::SymbolEntry::Holder::type || stored.owner_in_head;
      if (member && parser::is_callable(stored.entity_type)) member_owners[stored.name].push_back(stored.owner);
      const std::string path = stored.file_path;
      symbols_[path].entries.push_back(std::move(stored));
    }
    for (const auto& [name, owners] : member_owners)
      if (guessed.contains(name) && owners.size() <= parser::kMaxFamilyMembers)
        types.insert(owners.begin(), owners.end());
    want(types);
  }
  extractor.source_files.emplace(edit.changed_paths.begin(), edit.changed_paths.end());
  extractor.source_entities.emplace(resolved_entities_.begin(), resolved_entities_.end());
  if (changed_names.empty())
    pipeline_logger()->info("Incremental: names unchanged; re-resolving {} changed files against {} stored symbols",
                            edit.changed_paths.size(), names.size());
  else
    pipeline_logger()->info(
        "Incremental: {} names changed; re-resolving {} changed files and {} files naming them ({} of their "
        "symbols) against {} stored symbols",
        changed_names.size(), edit.changed_paths.size(), naming_files, resolved_entities_.size(), names.size());
  return {};
}

// Takes the unchanged files' symbols and imports from their stored rows, so that the phase
// resolves as a full run does without parsing them again; only needed when something changed. A
// file whose row holds no imports (a version that kept none stored it) is parsed again for them,
// under the tree's header language, and they are stored then, so this happens once. An unchanged file whose symbols cannot be had
// fails the run: resolving without them would sweep the edges into the file, and its manifest row
// would keep the next run from finding them again.
Result<void> CrossFileResolution::seed_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                                                 std::vector<FileEntry> unchanged, std::string_view header_language,
                                                 bool with_call_sites) {
  std::vector<std::string> paths;
  paths.reserve(unchanged.size());
  for (const FileEntry& file : unchanged) paths.push_back(parser::path_text(file.path));
  auto stored = LS_TRY(db::load_file_symbols(db.pool(), paths, with_call_sites));
  std::vector<FileEntry> without_facts;
  for (std::size_t i = 0; i < unchanged.size(); ++i) {
    const auto file = stored.find(paths[i]);
    if (file != stored.end() && file->second.failure)
      return seed_failure(unchanged[i], std::move(*file->second.failure));
    if (file == stored.end() || !file->second.imports || !file->second.call_sites_stored)
      without_facts.push_back(std::move(unchanged[i]));
    else
      symbols_.emplace(std::move(paths[i]),
                       FileSymbols{std::move(file->second.entries), std::move(*file->second.imports)});
  }
  if (without_facts.empty()) return {};
  pipeline_logger()->debug("Phase 3: {} unchanged files have no stored imports or call sites; parsing them again",
                           without_facts.size());
  return parse_unchanged(db, tree, std::move(without_facts), header_language);
}

Result<void> CrossFileResolution::parse_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                                                  std::vector<FileEntry> files, std::string_view header_language) {
  const std::size_t concurrency = effective_parse_concurrency(config_.parse_concurrency);
  ParseStream<SeededFile> stream(std::move(files), seed_with(parser_, tree, header_language), failed_seed, concurrency,
                                 concurrency * kSeedLookaheadPerWorker);
  std::vector<db::ParseFacts> facts;
  while (auto item = stream.next()) {
    if (item->failure) return seed_failure(item->entry, std::move(*item->failure));
    if (item->prose) {
      auto stored = db.get_entities_by_file(item->prose->file_info.path);
      if (!stored) return seed_failure(item->entry, std::move(stored.error()));
      item->prose->entities = std::move(*stored);
      item->call_sites = db::call_sites_json(item->prose->entities, item->prose->call_sites);
      item->symbols = symbols_of(*item->prose);
    }
    if (!item->symbols) continue;
    std::string path = parser::path_text(item->entry.path);
    if (auto json = parser::imports_to_json(item->symbols->imports); json && item->call_sites)
      facts.push_back({path, std::move(*json), std::move(*item->call_sites)});
    symbols_.emplace(std::move(path), std::move(*item->symbols));
  }
  if (auto kept = db::store_missing_parse_facts(db.pool(), facts); !kept)
    pipeline_logger()->warn("Phase 3: the imports and call sites of {} unchanged files were not stored: {}",
                            facts.size(), kept.error().message());
  return {};
}

}  // namespace larkspindle::pipeline
