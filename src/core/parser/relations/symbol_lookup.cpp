// Looking names up in the symbol table: by name and file, the nearest of several, a type name of a
// signature (resolve_symbol); and what the call rules ask of a type: its members and bases, the
// types of its attributes, the type a path names.
#include <algorithm>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/relations/symbol_table_detail.hpp"

namespace larkspindle::parser {

using namespace symbol_table_detail;
using model::applies_to;
using model::LanguageRule;

namespace {

// Most paths are already in normal form; they are looked up as they are.
bool is_normal_path(std::string_view path) {
  if (path.empty() || path == ".") return true;
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos &&
         !path.starts_with("./") && !path.ends_with('/') && !path.ends_with("/.");
}

template <typename Map>
auto find_path(const Map& map, std::string_view path) {
  return is_normal_path(path) ? map.find(path) : map.find(normalize_path_key(path));
}

}  // namespace

const SymbolTable::Indexes* SymbolTable::name_indexes(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

std::optional<std::size_t> SymbolTable::file_number(std::string_view file_path) const {
  const auto it = find_path(file_numbers_, file_path);
  if (it == file_numbers_.end()) return std::nullopt;
  return it->second;
}

const SymbolEntry* SymbolTable::in_file(std::string_view name, std::size_t file) const {
  const Indexes* named = name_indexes(name);
  if (!named) return nullptr;
  const SymbolEntry* first = nullptr;
  const auto take = [&](const SymbolEntry& entry) {
    if (!first || starts_before(entry, *first)) first = &entry;
  };
  const Indexes& of_file = files_[file].entries;
  if (of_file.empty()) return nullptr;
  if (named->size() <= of_file.size()) {
    // Both lists ascend, so the file's entries of the name lie between its first and last entry.
    for (auto i = std::ranges::lower_bound(*named, of_file.front()); i != named->end() && *i <= of_file.back(); ++i)
      if (entry_file_[*i] == file) take(entries_[*i]);
  } else {
    for (std::size_t i : of_file)
      if (entries_[i].name == name) take(entries_[i]);
  }
  return first;
}

const SymbolEntry* SymbolTable::find_by_name(std::string_view name) const {
  const Indexes* list = name_indexes(name);
  return list ? &entries_[list->front()] : nullptr;
}

std::string_view SymbolTable::folder_of_use(std::optional<std::size_t> file, std::string_view file_path,
                                            std::string& scratch) const {
  if (file) return files_[*file].folder();
  scratch = normalize_path_key(file_path);
  return folder_of(scratch);
}

template <typename Keep>
const SymbolEntry* SymbolTable::nearest(const Indexes& list, std::string_view folder, Keep keep) const {
  const auto found = nearest_index(list, folder, keep);
  return found ? &entries_[*found] : nullptr;
}

const SymbolEntry* SymbolTable::find_prefer_local(std::string_view name, std::string_view file_path) const {
  const Indexes* list = name_indexes(name);
  if (!list) return nullptr;
  const auto file = file_number(file_path);
  std::string scratch;
  const std::string_view folder = folder_of_use(file, file_path, scratch);
  const processing::FileScope caller = file ? files_[*file].scope : projects_.scope_of(scratch);
  const auto reachable = [&](std::size_t i) { return caller.reaches(files_[entry_file_[i]].scope); };
  const auto first_of_file = file ? first_entry(*file) : std::nullopt;
  if (!first_of_file) return nearest(*list, folder, reachable);
  if (const SymbolEntry* local = in_file(name, *file)) return local;
  const std::size_t first = *first_of_file;
  const std::string& language = entries_[first].language;
  if (const SymbolEntry* found =
          nearest(*list, folder, [&](std::size_t i) { return reachable(i) && entries_[i].language == language; }))
    return found;
  const std::uint16_t family = entry_family_[first];
  return nearest(*list, folder, [&](std::size_t i) { return entry_family_[i] == family && reachable(i); });
}

SymbolResolution SymbolTable::resolve_symbol(std::string_view name, std::string_view file_path) const {
  const auto file = file_number(file_path);
  if (file)
    if (const SymbolEntry* local = in_file(name, *file)) return Resolved{local->entity_id};

  if (const auto imports = find_path(imports_, file_path); imports != imports_.end()) {
    const auto import = std::find_if(imports->second.begin(), imports->second.end(),
                                     [&](const ImportInfo& i) { return i.local_name == name; });
    if (import != imports->second.end()) {
      const std::string& target = import->lookup_name ? *import->lookup_name : import->local_name;
      const std::string_view module = import->module_path;
      const auto dot = module.rfind('.');
      const std::string_view tail = dot == std::string_view::npos ? module : module.substr(dot + 1);
      if (const Indexes* list = name_indexes(target)) {
        // A file without entries has no language to hold the target to.
        const auto first = file ? first_entry(*file) : std::nullopt;
        const auto family = first ? std::optional(entry_family_[*first]) : std::nullopt;
        const auto callable = [&](std::size_t i) { return !family || entry_family_[i] == *family; };
        std::string scratch;
        const std::string_view folder = folder_of_use(file, file_path, scratch);
        const SymbolEntry* found = nearest(*list, folder, [&](std::size_t i) {
          return callable(i) && entries_[i].file_path.find(tail) != std::string::npos;
        });
        if (!found) found = nearest(*list, folder, callable);
        if (found) return Resolved{found->entity_id};
      }
      return External{import->module_path, target};
    }
  }

  if (const SymbolEntry* found = find_prefer_local(name, file_path)) return Resolved{found->entity_id};
  if (symbol_table::is_common_builtin(name)) return External{"__builtin__", std::string(name)};
  return Unresolved{};
}

// A member `name` of `type` or, failing that, of the types it extends, nearest first. Members are
// those the type's body holds, then those whose own definition names the type (a Go receiver, a
// C++ Type::name, a type's other declarations: a Swift extension, a reopened Ruby class).
std::optional<std::size_t> SymbolTable::member(const Use& use, std::size_t type, std::string_view name,
                                               bool inherited_only, int depth) const {
  if (depth > kMaxChain) return std::nullopt;
  // A name nothing callable bears is no member of any type: the bases need not be resolved (most
  // attributes read are data: self.name, request.method).
  if (depth == 0) {
    const Indexes* named = name_indexes(name);
    if (!named || std::ranges::none_of(*named, [&](std::size_t i) { return is_callable(entries_[i].entity_type); }))
      return std::nullopt;
  }
  const SymbolEntry& declared = entries_[type];
  if (!inherited_only)
    if (const Indexes* named = name_indexes(name)) {
      const std::uint32_t project = files_[entry_file_[type]].scope.project;
      const auto owned_by_type = [&](std::size_t i) {
        return is_callable(entries_[i].entity_type) && owner_of(i) == declared.name &&
               entry_family_[i] == entry_family_[type] && files_[entry_file_[i]].scope.project == project &&
               visible(use, i);
      };
      // The caller's own file first: a member it defines there is the one its calls mean.
      if (const auto here = defined_in_file(use.file, name, owned_by_type)) return here;
      if (const auto held = defined_in_file(entry_file_[type], name, [&](std::size_t i) {
            return container_of(i) == type && is_callable(entries_[i].entity_type);
          }))
        return held;
      // Near the type's file, in a source set compiled with the caller's.
      const std::string_view folder = files_[entry_file_[type]].folder();
      if (const auto owned = nearest_index(
              *named, folder,
              [&](std::size_t i) {
                return owned_by_type(i) && (!use.own_file || entry_file_[i] == use.file) &&
                       (entry_file_[i] == use.file || files_[use.file].scope.reaches(files_[entry_file_[i]].scope));
              },
              files_[use.file].folder()))
        return owned;
      // Rust's methods lie in impl blocks, which are no entities: the type's file holds them.
      if (applies_to(LanguageRule::self_parameter_methods, declared.language))
        if (const auto in_impl = defined_in_file(entry_file_[type], name, [&](std::size_t i) {
              return is_function(entries_[i].entity_type) && entries_[i].holder != SymbolEntry::Holder::function;
            }))
          return in_impl;
    }
  for (const std::size_t base : bases_of(type))
    if (base != type)
      if (const auto found = member(use, base, name, false, depth + 1)) return found;
  return std::nullopt;
}

// The type an attribute of `type` is given, as written, by the type's body or the body of a type
// it extends; none when no body gives one.
std::optional<std::string_view> SymbolTable::attribute_type(std::size_t type, std::string_view name, int depth) const {
  if (depth > kMaxChain) return std::nullopt;
  for (const auto& [attribute, declared] : entries_[type].attributes())
    if (attribute == name) return declared;
  for (const std::size_t base : bases_of(type))
    if (base != type)
      if (const auto found = attribute_type(base, name, depth + 1)) return found;
  return std::nullopt;
}

// The types `type` extends, each resolved from the file that declares it, over every declaration
// of the type in its project (a Swift extension or a partial class adds bases).
std::vector<std::size_t> SymbolTable::bases_of(std::size_t type) const {
  // Every member lookup through a type asks for its bases: each thread keeps those it resolved
  // while the table stays as it was (`changes_` counts what add_entry, add_file, add_imports and
  // set_projects did). Per thread, as the threads of a run would all wait on one shared memo.
  struct Memo {
    std::uint64_t table = 0, changes = 0;
    std::unordered_map<std::size_t, std::vector<std::size_t>> of_type;
  };
  thread_local Memo memo;
  if (memo.table != number_ || memo.changes != changes_) {
    memo.of_type.clear();
    memo.table = number_;
    memo.changes = changes_;
  }
  if (const auto found = memo.of_type.find(type); found != memo.of_type.end()) return found->second;
  std::vector<std::size_t> out;
  const SymbolEntry& declared = entries_[type];
  const Indexes* same_name = name_indexes(declared.name);
  const std::uint32_t project = files_[entry_file_[type]].scope.project;
  for (std::size_t i : same_name ? *same_name : Indexes{type}) {
    if (i != type && (!is_class_like(entries_[i].entity_type) || entry_family_[i] != entry_family_[type] ||
                      files_[entry_file_[i]].scope.project != project))
      continue;
    for (const std::string& base : entries_[i].bases())
      if (const auto found = type_named(use_at(i), entry_file_[i], base))
        if (std::ranges::find(out, *found) == out.end()) out.push_back(*found);
  }
  memo.of_type.emplace(type, out);
  return out;
}

std::vector<const SymbolEntry*> SymbolTable::resolve_bases(const SymbolEntry& type) const {
  std::vector<const SymbolEntry*> out;
  const auto at = index_of(type);
  if (!at) return out;
  for (const std::string& base : entries_[*at].bases())
    if (const auto found = type_named(use_at(*at), entry_file_[*at], base); found && *found != *at)
      out.push_back(&entries_[*found]);
  return out;
}

// The type a path written in `file` names ("Client", "models.Client"), as names are resolved there;
// through an alias, the type the alias names where it is declared (typedef GenericDocument<UTF8<> >
// Document, using Bar = Foo).
std::optional<std::size_t> SymbolTable::type_named(const Use& use, std::size_t file, std::string_view path) const {
  // An alias may name a path through itself (typedef A::B A, or aliases naming each other's heads):
  // the lookups nest at most kMaxChain deep.
  thread_local int nesting = 0;
  if (nesting >= kMaxChain) return std::nullopt;
  ++nesting;
  const struct Leave {
    ~Leave() { --nesting; }
  } leave;
  std::optional<std::size_t> found = type_or_alias(use, file, path, true);
  for (int steps = 0; found && !is_class_like(entries_[*found].entity_type) && steps < kMaxChain; ++steps)
    found = type_or_alias(use_at(*found), entry_file_[*found], entries_[*found].aliased, true);
  if (found && !is_class_like(entries_[*found].entity_type)) return std::nullopt;
  return found;
}

// The type or alias a path names. `nested`: a name may be of a type nested in the caller's type.
std::optional<std::size_t> SymbolTable::type_or_alias(const Use& use, std::size_t file, std::string_view path,
                                                      bool nested) const {
  const auto class_like = [&](std::size_t i) {
    return is_class_like(entries_[i].entity_type) || !entries_[i].aliased.empty();
  };
  // In C and C++, the types of the files the file includes come before any other of the name, which
  // decides only between several.
  const bool includes_first = applies_to(LanguageRule::includes_come_first, use.language);
  const auto nearest_seen_first = [&](const Indexes& named, auto keep) {
    const std::string_view folder = files_[file].folder();
    if (includes_first && std::ranges::count_if(named, keep) > 1)
      if (const auto seen = nearest_index(named, folder, [&](std::size_t i) {
            return keep(i) && (entry_file_[i] == file || sees(file, entry_file_[i]));
          }))
        return seen;
    return nearest_index(named, folder, keep);
  };
  const auto dot = path.find('.');
  if (dot == std::string_view::npos) {
    // A type before an alias of its name: typedef struct Foo Foo.
    if (const auto top = defined_in_file(
            file, path, [&](std::size_t i) { return is_class_like(entries_[i].entity_type) && is_top_level(i); }))
      return top;
    if (const auto any = defined_in_file(file, path, class_like)) return any;
    if (use.own_file) return std::nullopt;
    const Target imported = import_named(file, path, 0);
    if (imported.kind == Target::Kind::entity && class_like(imported.entity)) return imported.entity;
    if (imported.kind != Target::Kind::none) return std::nullopt;
    if (applies_to(LanguageRule::bare_names_need_imports, use.language)) return std::nullopt;
    const Indexes* named = name_indexes(path);
    if (!named) return std::nullopt;
    const Use from{use.caller, file, use.language, use.family, false};
    const std::string_view folder = files_[file].folder();
    // A Go type of another package is named through its import; a look-alike of a sibling is no other.
    const bool package_only = applies_to(LanguageRule::package_is_folder, use.language);
    if (const auto found = nearest_seen_first(*named, [&](std::size_t i) {
          return class_like(i) && is_top_level(i) && reachable(from, i) &&
                 (!package_only || files_[entry_file_[i]].folder() == folder);
        }))
      return found;
    // A type nested in the caller's type, declared in another file: Inner of void Outer::run() { Inner i; }.
    if (!nested || use.file != file) return std::nullopt;
    std::optional<std::size_t> type;
    std::string_view owner;
    for (std::optional<std::size_t> scope = use.caller; scope && !type; scope = container_of(*scope)) {
      if (is_class_like(entries_[*scope].entity_type)) type = scope;
      if (owner.empty()) owner = entries_[*scope].owner;
    }
    if (!type && !owner.empty()) type = type_or_alias(use, file, owner, false);
    for (int steps = 0; type && steps < kMaxNesting; ++steps, type = container_of(*type))
      if (const auto inner = defined_in_file(entry_file_[*type], path,
                                             [&](std::size_t i) { return class_like(i) && container_of(i) == type; }))
        return inner;
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = split_path(path);
  const std::string_view head = parts.front();
  const std::string_view last = parts.back();
  const Target imported = use.own_file ? Target{} : import_named(file, head, 0);
  if (imported.kind == Target::Kind::module) {
    Target at = imported;
    for (std::size_t i = 1; i + 1 < parts.size() && at.kind == Target::Kind::module; ++i)
      at = name_in_files(at.files, parts[i], 1);
    if (at.kind != Target::Kind::module) return std::nullopt;
    const Target found = name_in_files(at.files, last, 1);
    if (found.kind == Target::Kind::entity && class_like(found.entity)) return found.entity;
    return std::nullopt;
  }
  if (imported.kind != Target::Kind::none) return std::nullopt;
  if (const auto outer = type_named(use, file, head))
    return defined_in_file(entry_file_[*outer], last,
                           [&](std::size_t i) { return class_like(i) && container_of(i) == outer; });
  // A type of a namespace, by the last parts of the namespace's name: model::DateTime of
  // namespace larkspindle::model.
  const Indexes* named = name_indexes(last);
  if (!named) return std::nullopt;
  const std::string_view scope = path.substr(0, path.size() - last.size() - 1);
  const Use from{use.caller, file, use.language, use.family, use.own_file};
  return nearest_seen_first(*named, [&](std::size_t i) {
    const SymbolEntry& e = entries_[i];
    return class_like(i) && e.holder == SymbolEntry::Holder::scope && scope_ends_with(e.owner, scope) &&
           reachable(from, i) && (!use.own_file || entry_file_[i] == file);
  });
}

bool SymbolTable::extends(std::size_t type, std::size_t ancestor, int depth) const {
  if (type == ancestor) return true;
  if (depth > kMaxChain) return false;
  return std::ranges::any_of(bases_of(type),
                             [&](std::size_t base) { return base != type && extends(base, ancestor, depth + 1); });
}

}  // namespace larkspindle::parser
