#include "core/pipeline/cross_file_resolution.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/database/edit_scope.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/in_file.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/edit_road.hpp"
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

// The edit road's reads of the index and the tree. `seed` gives unchanged files' symbols.
class StoreReads final : public EditRoadReads {
 public:
  using Seed = std::function<Result<SymbolsByFile>(std::vector<FileEntry>)>;
  StoreReads(const db::Database& db, const processing::ScannedRoot& tree, std::string_view root_prefix, Seed seed)
      : db_(db), tree_(tree), root_prefix_(root_prefix), seed_(std::move(seed)) {}

  Result<SymbolsByFile> unchanged_symbols(std::vector<FileEntry> files) override { return seed_(std::move(files)); }
  std::vector<bool> naming(const std::set<std::string>& names, bool calls_searched,
                           std::span<const FileEntry> files) override {
    return NameMentions(names, calls_searched).in_files(tree_, files);
  }
  Result<db::StoredCallSites> call_sites(std::span<const std::string> paths) override {
    auto conn = LS_TRY(db_.pool().get());
    return db::stored_call_sites(*conn, paths);
  }
  Result<std::vector<std::string>> referable_names(std::span<const std::string> names) override {
    return db::stored_referable_names(db_.pool(), names, root_prefix_);
  }
  Result<std::map<std::string, std::vector<parser::ImportInfo>>> imports(
      std::span<const std::string> languages) override {
    return db::stored_imports_under(db_.pool(), root_prefix_, languages);
  }
  Result<std::map<std::string, std::vector<parser::ImportInfo>>> imports_binding(
      std::span<const std::string> names, std::span<const std::string> languages) override {
    return db::stored_imports_binding(db_.pool(), names, root_prefix_, languages);
  }
  Result<std::vector<parser::SymbolEntry>> entries_named(std::span<const std::string> names,
                                                         std::span<const std::string> excluded,
                                                         std::span<const std::string> languages) override {
    return db::stored_symbols_named(db_.pool(), names, root_prefix_, excluded, languages);
  }

 private:
  const db::Database& db_;
  const processing::ScannedRoot& tree_;
  std::string_view root_prefix_;
  Seed seed_;
};

// Stores the imports and call sites of unchanged files parsed again for want of them, so that
// this happens once; without them stored, the next run parses those files again.
void store_parse_facts(const db::Database& db, std::span<const db::ParseFacts> facts) {
  if (auto kept = db::store_missing_parse_facts(db.pool(), facts); !kept)
    pipeline_logger()->warn("Phase 3: the imports and call sites of {} unchanged files were not stored: {}",
                            facts.size(), kept.error().message());
}

}  // namespace

FileSymbols symbols_of(const parser::ParsedFile& parsed) {
  FileSymbols out;
  out.entries.reserve(parsed.entities.size());
  for (const model::Entity& entity : parsed.entities)
    out.entries.emplace_back(parser::SymbolEntry::from_entity(entity));
  parser::set_containers(out.entries, parser::holders_of(parsed.entities));
  parser::set_left_out(out.entries, parsed.left_out_lines);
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
  bool edit_alone = false;
  if (edit.incremental && rows_changed && resolving) {
    whole_tree = LS_TRY(take_road(target.db, tree, std::move(unchanged), edit, extractor));
    edit_alone = !whole_tree;
  }
  // An edit road on which no entity resolves again has nothing to find or sweep: the table, a part
  // per file of the tree, is not built for it.
  if (edit_alone && resolved_entities_.empty()) {
    pipeline_logger()->info("Phase 3 complete in {:.1f}s: no symbol to re-resolve", seconds_since(start));
    return 0;
  }
  fill_table(extractor.symbol_table, tree_files, edit.projects);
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
    // The edit road lists the changed files' entities it resolved again: the edges of the others stand.
    swept = LS_TRY(db::delete_cross_file_edges_found_by_except(
        target.db.pool(), edit_alone ? std::span<const std::string>{} : edit.changed_paths, found, resolved_entities_));
  if (swept) pipeline_logger()->debug("Phase 3: {} cross-file relationships no longer found", *swept);
  pipeline_logger()->info("Phase 3 complete in {:.1f}s: {} cross-file relationships from {} symbols",
                          seconds_since(start), total, extractor.symbol_table.size());
  return total;
}

Result<bool> CrossFileResolution::take_road(const db::Database& db, const processing::ScannedRoot& tree,
                                            std::vector<FileEntry> unchanged, const EditFacts& edit,
                                            parser::CrossFileRelationshipExtractor& extractor) {
  Road road = LS_TRY(find_road(db, tree, symbols_, unchanged, edit));
  if (EditAlone* alone = std::get_if<EditAlone>(&road)) {
    LS_TRY(scope_to_edit(db, tree, std::move(*alone), unchanged, edit, extractor));
    return false;
  }
  const WholeTree& why = std::get<WholeTree>(road);
  pipeline_logger()->debug("Incremental: resolving the whole tree again: {}{}", describe(why.reason),
                           why.detail.empty() ? std::string() : fmt::format(" ({})", why.detail));
  std::vector<db::ParseFacts> parsed_again;
  symbols_.merge(LS_TRY(seed_unchanged(db, tree, std::move(unchanged), edit.header_language, false, parsed_again)));
  store_parse_facts(db, parsed_again);
  return true;
}

void CrossFileResolution::fill_table(parser::SymbolTable& table, const std::vector<std::string>& tree_files,
                                     const processing::ProjectLayout& projects) {
  std::size_t entries = 0;
  for (const auto& [path, file] : symbols_) entries += file.entries.size();
  table.reserve(entries);
  table.set_projects(projects);
  for (const std::string& path : tree_files) table.add_file(path);
  // Each file's part is freed once moved, so the run never holds the table twice.
  for (auto file = symbols_.begin(); file != symbols_.end(); file = symbols_.erase(file)) {
    for (parser::SymbolEntry& entry : file->second.entries) table.add_entry(std::move(entry));
    if (!file->second.imports.empty()) table.add_imports(file->first, std::move(file->second.imports));
  }
}

Result<Road> CrossFileResolution::find_road(const db::Database& db, const processing::ScannedRoot& tree,
                                            const SymbolsByFile& symbols, const std::vector<FileEntry>& unchanged,
                                            const EditFacts& edit) const {
  RoadFacts facts = LS_TRY(road_facts(db, symbols, unchanged.size(), edit));
  if (facts.naming->has_value()) return choose_road(std::move(facts));
  // Which unchanged files name a changed name is read from their text, as costly as the whole
  // tree's road: only when the other facts leave the edit alone.
  Road without_naming = choose_road(facts);
  const EditAlone* alone = std::get_if<EditAlone>(&without_naming);
  if (!alone) return without_naming;
  facts.naming = LS_TRY(naming_files(db, tree, unchanged, facts.changed_names, alone->mode));
  return choose_road(std::move(facts));
}

namespace {

// What the edit scope says of the changed and removed files beside their parse: the facts of
// RoadFacts that compare what the files held before with what they hold now.
struct ScopeComparison {
  std::optional<std::string> unvouched_file;
  std::optional<std::string> file_without_rows;
  std::optional<std::string> header_with_other_includes;
  std::set<std::string> changed_names;
  std::uint64_t changed_entities = 0;
};

// Adds the names whose entries differ between what a file stored `before` and its symbols `now`
// (either none), and the members of a changed type: its bases decide which of the overrides of a
// member a call on a value of unknown type reaches.
void add_changed_names(const db::StoredFileState* before, const FileSymbols* now, std::set<std::string>& out) {
  using KeysByName = std::map<std::string, std::vector<db::SymbolKey>>;
  KeysByName before_keys, now_keys;
  if (before)
    for (const db::SymbolKey& key : before->symbols) before_keys[key.name].push_back(key);
  if (now)
    for (const parser::SymbolEntry& entry : now->entries) now_keys[entry.name].push_back(db::symbol_key(entry));
  std::set<std::string> changed;
  for (const auto& [name, keys] : before_keys)
    if (const auto found = now_keys.find(name); found == now_keys.end() || found->second != keys) changed.insert(name);
  for (const auto& [name, keys] : now_keys)
    if (!before_keys.contains(name)) changed.insert(name);
  if (now)
    for (const parser::SymbolEntry& holder : now->entries)
      if (changed.contains(holder.name))
        for (const parser::SymbolEntry& member : now->entries)
          if (member.container_id == holder.entity_id) out.insert(member.name);
  out.insert(changed.begin(), changed.end());
}

// Adds the local names a file's imports bind otherwise than before: another file may resolve a
// name through this one's imports (a module that re-exports what it imports). Gives whether any.
bool add_changed_imports(const db::StoredFileState* before, const FileSymbols* now, std::set<std::string>& out) {
  const std::vector<parser::ImportInfo> none;
  const auto& imports_before = before && before->imports ? *before->imports : none;
  const auto& imports_now = now ? now->imports : none;
  bool other_imports = false;
  for (const auto* side : {&imports_before, &imports_now})
    for (const parser::ImportInfo& import : *side)
      if (std::ranges::count(imports_before, import) != std::ranges::count(imports_now, import)) {
        out.insert(import.local_name);
        other_imports = true;
      }
  return other_imports;
}

// Compares one changed or removed file of the scope (`now` none for a removed or failed one).
void compare_file(const EditScope& scope, const std::string& path, const FileSymbols* now, ScopeComparison& out) {
  const auto stored = scope.before.find(path);
  const db::StoredFileState* before = stored == scope.before.end() ? nullptr : &stored->second;
  add_changed_names(before, now, out.changed_names);
  if (add_changed_imports(before, now, out.changed_names) && !out.header_with_other_includes &&
      parser::is_header_file(path) &&
      model::applies_to(model::LanguageRule::includes_come_first,
                        parser::detect_language_from_filename(path).value_or("")))
    out.header_with_other_includes = path;
}

// The names the edit changed are those whose entries in the symbol table differ: names a changed
// or removed file defined before or defines now with other kinds, ids, languages, order or facts
// others' calls read (parser::ResolutionFacts: the type holding it, the bases and attributes of a
// type, access words), and the local names its imports bind otherwise than before; a changed file
// the parse did not store (it failed) defines nothing now, as in a fresh run. A stored file of the
// scope whose files row does not carry the checksum its manifest row vouches for was not stored
// whole by a run that completed (a file with a manifest row has its files row), so its stored
// names cannot be trusted.
ScopeComparison compare_scope(const EditScope& scope, const SymbolsByFile& symbols,
                              const std::vector<std::string>& changed_paths) {
  ScopeComparison out;
  for (const auto& [path, state] : scope.before) {
    const auto vouched = scope.manifest_hashes.find(path);
    if (vouched == scope.manifest_hashes.end() || vouched->second != state.checksum) {
      out.unvouched_file = path;
      break;
    }
  }
  const auto without_rows = [&](const std::string& path) {
    if (!out.file_without_rows) out.file_without_rows = path;
  };
  for (const std::string& path : changed_paths) {
    if (scope.manifest_hashes.contains(path) && !scope.before.contains(path)) without_rows(path);
    const auto now = symbols.find(path);
    compare_file(scope, path, now == symbols.end() ? nullptr : &now->second, out);
    if (now != symbols.end()) out.changed_entities += now->second.entries.size();
  }
  for (const std::string& path : scope.removed) {
    if (!scope.before.contains(path)) without_rows(path);
    compare_file(scope, path, nullptr, out);
  }
  return out;
}

}  // namespace

Result<RoadFacts> CrossFileResolution::road_facts(const db::Database& db, const SymbolsByFile& symbols,
                                                  std::size_t unchanged_files, const EditFacts& edit) const {
  const std::uint64_t files_without_imports = LS_TRY(db::count_files_without_parse_facts(db.pool(), root_prefix_));
  const std::uint64_t entities = LS_TRY(db::count_entities_under(db.pool(), root_prefix_));
  const EditScope* scope = edit.edit_scope ? &*edit.edit_scope : nullptr;
  ScopeComparison compared = scope ? compare_scope(*scope, symbols, edit.changed_paths) : ScopeComparison{};
  const bool names_unchanged = scope && compared.changed_names.empty();
  return RoadFacts{
      .projects_changed = edit.projects_changed,
      .files_changed = edit.changed_paths.size() + edit.removed_paths.size(),
      .scope_not_read = scope ? std::nullopt : std::optional(edit.edit_scope.error()),
      .unvouched_file = std::move(compared.unvouched_file),
      .file_without_rows = std::move(compared.file_without_rows),
      .files_without_imports = files_without_imports,
      .header_with_other_includes = std::move(compared.header_with_other_includes),
      .configured_mode = config_.cross_file_mode,
      .calls_edges = scope && scope->calls_edges,
      .entities = entities,
      .changed_names = std::move(compared.changed_names),
      .changed_entities = compared.changed_entities,
      .unchanged_files = unchanged_files,
      .naming = names_unchanged ? std::optional(NamingFiles{}) : std::nullopt,
  };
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

// Sets the extractor up to resolve the edit alone: the entities of the changed files that were not
// stored alike (edit_road.hpp says what counts) and, when names changed, the entities resolving
// one of them in the changed files and in the unchanged files naming one (their symbols and
// imports read from their rows). A type of such a file extending a changed name changes with it,
// so the files naming it join too. The extractor gets those entities as its only sources and a table
// holding, besides their own entries, every stored entry bearing a name they resolve (and, in
// turn, the names those entries' types extend and their imports re-export), the other files'
// imports that bind those names (edit_road.hpp says which) and every file of the tree, under the
// mode a whole-tree table would take, since this table is smaller. What it reads is gathered
// through StoreReads and the table decided over it (edit_road.hpp); the writes come last.
Result<void> CrossFileResolution::scope_to_edit(const db::Database& db, const processing::ScannedRoot& tree,
                                                EditAlone road, const std::vector<FileEntry>& unchanged,
                                                const EditFacts& edit,
                                                parser::CrossFileRelationshipExtractor& extractor) {
  extractor.mode = road.mode;
  std::vector<db::ParseFacts> parsed_again;
  StoreReads reads(db, tree, root_prefix_, [&](std::vector<FileEntry> files) {
    return seed_unchanged(db, tree, std::move(files), edit.header_language, true, parsed_again);
  });
  EditTable table = LS_TRY(decide_edit_table(reads, std::move(road), std::move(symbols_), edit.changed_paths,
                                             edit.edit_scope->before, unchanged, extractor));
  store_parse_facts(db, parsed_again);
  symbols_ = std::move(table.symbols);
  resolved_entities_ = std::move(table.resolved_entities);
  extractor.source_entities.emplace(resolved_entities_.begin(), resolved_entities_.end());
  if (table.changed_names.empty())
    pipeline_logger()->info(
        "Incremental: names unchanged; re-resolving {} changed files ({} of their symbols) against {} stored symbols",
        edit.changed_paths.size(), table.changed_entities_resolved, table.names);
  else
    pipeline_logger()->info(
        "Incremental: {} names changed; re-resolving {} changed files ({} of their symbols) and {} files naming "
        "them ({} of their symbols) against {} stored symbols",
        table.changed_names.size(), edit.changed_paths.size(), table.changed_entities_resolved,
        table.resolving.size() - edit.changed_paths.size(), resolved_entities_.size() - table.changed_entities_resolved,
        table.names);
  return {};
}

// Takes the unchanged files' symbols and imports from their stored rows, so that the phase
// resolves as a full run does without parsing them again; only needed when something changed. A
// file whose row holds no imports (a version that kept none stored it) is parsed again for them,
// under the tree's header language, and what it gives joins `to_store`, so that, stored, this
// happens once. An unchanged file whose symbols cannot be had fails the run: resolving without
// them would sweep the edges into the file, and its manifest row would keep the next run from
// finding them again.
Result<SymbolsByFile> CrossFileResolution::seed_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                                                          std::vector<FileEntry> unchanged,
                                                          std::string_view header_language, bool with_call_sites,
                                                          std::vector<db::ParseFacts>& to_store) const {
  SymbolsByFile out;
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
      out.emplace(std::move(paths[i]), FileSymbols{std::move(file->second.entries), std::move(*file->second.imports)});
  }
  if (without_facts.empty()) return out;
  pipeline_logger()->debug("Phase 3: {} unchanged files have no stored imports or call sites; parsing them again",
                           without_facts.size());
  LS_TRY(parse_unchanged(db, tree, std::move(without_facts), header_language, out, to_store));
  return out;
}

Result<void> CrossFileResolution::parse_unchanged(const db::Database& db, const processing::ScannedRoot& tree,
                                                  std::vector<FileEntry> files, std::string_view header_language,
                                                  SymbolsByFile& out, std::vector<db::ParseFacts>& to_store) const {
  const std::size_t concurrency = effective_parse_concurrency(config_.parse_concurrency);
  ParseStream<SeededFile> stream(std::move(files), seed_with(parser_, tree, header_language), failed_seed, concurrency,
                                 concurrency * kSeedLookaheadPerWorker);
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
      to_store.push_back({path, std::move(*json), std::move(*item->call_sites)});
    out.emplace(std::move(path), std::move(*item->symbols));
  }
  return {};
}

}  // namespace larkspindle::pipeline
