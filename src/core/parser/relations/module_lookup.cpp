// What an import, an include or a module path of a call reaches: Python's packages and modules,
// ECMAScript specifiers (relative paths, the tree's packages, a bundler's aliases), Go packages by
// go.mod or folder, the files a C or C++ file includes, and the imports of the other languages by
// their module's last part.
#include <algorithm>
#include <mutex>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/relations/symbol_table_detail.hpp"

namespace larkspindle::parser {

using namespace symbol_table_detail;
using model::applies_to;
using model::LanguageRule;

namespace {

// `folder` joined with a relative module path, "." and ".." components applied.
std::string join_relative(std::string_view folder, std::string_view relative) {
  std::vector<std::string_view> parts;
  const bool absolute = folder.starts_with('/');
  for (std::string_view text : {folder, relative}) {
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t slash = std::min(text.find('/', at), text.size());
      const std::string_view part = text.substr(at, slash - at);
      at = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == ".." && !parts.empty() && parts.back() != "..")
        parts.pop_back();
      else
        parts.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

// A bare name's definition among the files the caller's file includes, directly or through the
// files it includes: what its translation unit sees comes before any other file of the project, a
// static function of an included source file too. Read only where the name is defined in more than
// one file, the only case where it decides.
std::optional<std::size_t> SymbolTable::in_translation_unit(const Use& use, std::string_view name) const {
  const Indexes* named = name_indexes(name);
  if (!named) return std::nullopt;
  const auto candidate = [&](std::size_t i) {
    return entry_file_[i] != use.file && is_callable(entries_[i].entity_type) && is_top_level(i) &&
           entry_family_[i] == use.family;
  };
  std::optional<std::size_t> first;
  bool several = false;
  for (const std::size_t i : *named) {
    if (!candidate(i)) continue;
    if (first && entry_file_[*first] != entry_file_[i]) {
      several = true;
      break;
    }
    first = i;
  }
  // One file's alone decides as the project does, but where it is a source file's own, or stands
  // in for a function of the C library, which the caller reaches only by including it.
  if (!several && (!first || !file_local(*first)) && !is_c_library_function(name)) return std::nullopt;
  return nearest_index(*named, files_[use.file].folder(),
                       [&](std::size_t i) { return candidate(i) && sees(use.file, entry_file_[i]); });
}

// Whether `file` includes `other`, directly or through the files it includes. A thread keeps the
// files one file sees, worked out over the include graph (built once, on first use, as the table
// is read from many threads), until it asks about another file: a file's entries come together,
// and a bit per file is all it keeps.
bool SymbolTable::sees(std::size_t file, std::size_t other) const {
  std::call_once(*includes_once_, [&] {
    includes_.resize(files_.size());
    for (const auto& [key, imports] : imports_)
      if (const auto at = file_numbers_.find(key); at != file_numbers_.end())
        if (model::applies_to(LanguageRule::includes_come_first, file_language(at->second)))
          for (const ImportInfo& include : imports)
            if (const auto target = included_file(at->second, include.module_path))
              includes_[at->second].push_back(static_cast<std::uint32_t>(*target));
  });
  struct Seen {
    std::uint64_t table = 0;
    std::size_t file = 0;
    std::vector<std::uint64_t> bits;   // per file of the table, one bit: `file` sees it
    std::vector<std::uint32_t> files;  // those whose bit is set, to clear them again
    bool has(std::size_t f) const { return (bits[f / 64] >> (f % 64)) & 1U; }
    void add(std::size_t f) {
      bits[f / 64] |= std::uint64_t{1} << (f % 64);
      files.push_back(static_cast<std::uint32_t>(f));
    }
  };
  thread_local Seen seen;
  if (seen.table != number_ || seen.file != file) {
    const std::size_t words = (files_.size() + 63) / 64;
    if (seen.table != number_ || seen.bits.size() != words) {
      seen.bits.assign(words, 0);
    } else {
      for (const std::uint32_t f : seen.files) seen.bits[f / 64] = 0;
    }
    seen.files.clear();
    seen.table = number_;
    seen.file = file;
    seen.add(file);
    for (std::size_t next = 0; next < seen.files.size(); ++next)
      for (const std::uint32_t target : includes_[seen.files[next]])
        if (!seen.has(target)) seen.add(target);
  }
  return seen.has(other);
}

namespace {

// Whether a compiler reading `includer` would search `folder` for what it includes, where no
// compile database says: the includer's own folder and those above it (-I.., the project's
// root), and the tree's folders named include or src. A same-named header of any other folder
// (an example's common.h, a bundled library's copy) is not the one included.
bool searched_from(std::string_view folder, std::string_view includer) {
  if (folder.empty() || includer == folder || (includer.starts_with(folder) && includer[folder.size()] == '/'))
    return true;
  const std::string_view last = folder.substr(folder.rfind('/') + 1);
  return last == "include" || last == "src";
}

}  // namespace

// The file of the tree an include of `file` names: beside the includer, else the nearest file
// whose path is the included path below a folder the compiler searches (searched_from).
std::optional<std::size_t> SymbolTable::included_file(std::size_t file, std::string_view included) const {
  const std::string_view folder = files_[file].folder();
  if (const auto beside = file_numbers_.find(join_relative(folder, included)); beside != file_numbers_.end())
    return beside->second;
  const std::string_view name = included.substr(included.rfind('/') + 1);
  const auto stems = files_by_stem_.find(name.substr(0, name.rfind('.')));
  if (stems == files_by_stem_.end()) return std::nullopt;
  std::optional<std::size_t> best;
  std::size_t best_shared = 0;
  for (const std::size_t candidate : stems->second) {
    const std::string_view key = files_[candidate].key;
    if (key.size() <= included.size() || !key.ends_with(included) || key[key.size() - included.size() - 1] != '/' ||
        !searched_from(key.substr(0, key.size() - included.size() - 1), folder))
      continue;
    const std::size_t shared = shared_components(folder_of(key), folder);
    if (!best || shared > best_shared || (shared == best_shared && key < files_[*best].key)) {
      best = candidate;
      best_shared = shared;
    }
  }
  return best;
}

// `name` in the module a scoped path names by its files: Rust's crate::parse::run( in parse.rs or
// parse/mod.rs of the caller's project.
std::optional<std::size_t> SymbolTable::in_module_path(const Use& use, std::string_view module,
                                                       std::string_view name) const {
  const Indexes* named = name_indexes(name);
  if (!named) return std::nullopt;
  const std::string_view stem = module.substr(module.rfind('.') + 1);
  const auto files = files_by_stem_.find(stem);
  if (files == files_by_stem_.end()) return std::nullopt;
  return nearest_index(*named, files_[use.file].folder(), [&](std::size_t i) {
    return std::ranges::find(files->second, entry_file_[i]) != files->second.end() &&
           is_callable(entries_[i].entity_type) && is_top_level(i) && reachable(use, i);
  });
}

std::optional<std::size_t> SymbolTable::in_target(const Use& use, const Target& target, std::string_view name) const {
  if (target.kind == Target::Kind::entity) return member(use, target.entity, name, false, 0);
  if (target.kind != Target::Kind::module) return std::nullopt;
  const Target found = name_in_files(target.files, name, 1);
  if (found.kind == Target::Kind::entity && visible(use, found.entity)) return found.entity;
  return std::nullopt;
}

SymbolTable::Target SymbolTable::import_named(std::size_t file, std::string_view local, int depth) const {
  const auto imports = imports_.find(files_[file].key);
  if (imports == imports_.end() || local == "*") return {};
  const std::vector<std::string>& bound = go_bound_names(file);
  for (std::size_t i = 0; i < imports->second.size(); ++i) {
    const ImportInfo& import = imports->second[i];
    if (!declares_package(import) && (bound.empty() ? import.local_name : bound[i]) == local)
      return follow_import(file, import, depth);
  }
  return {};
}

// In Go, an import binds the name its package declares, not its path: an alias as written; without
// one, the name the package clause of the imported folder's files gives ("redis" for
// github.com/redis/go-redis/v9, "nats" for a folder named nats.go), or where the tree does not hold
// the folder, the path's last part. Worked out once for every Go file, on first use, as the table
// is read from many threads; none for a file of another language.
const std::vector<std::string>& SymbolTable::go_bound_names(std::size_t file) const {
  std::call_once(*go_names_once_, [&] {
    go_names_.resize(files_.size());
    for (const auto& [key, imports] : imports_) {
      const auto at = file_numbers_.find(key);
      if (at == file_numbers_.end() || !applies_to(LanguageRule::go_package_imports, file_language(at->second)))
        continue;
      std::vector<std::string>& names = go_names_[at->second];
      for (const ImportInfo& import : imports) {
        std::string& name = names.emplace_back(import.local_name);
        if (declares_package(import) || import.local_name != go_package_name(import.module_path)) continue;
        if (const auto declared = declared_package(go_package_files(at->second, import.module_path))) name = *declared;
      }
    }
  });
  return go_names_[file];
}

// The name the package clauses of a Go folder's files declare, those of its tests aside ("package
// redis_test" beside "package redis").
std::optional<std::string> SymbolTable::declared_package(const Indexes& files) const {
  for (const bool tests : {false, true})
    for (const std::size_t f : files) {
      if (files_[f].key.ends_with("_test.go") != tests) continue;
      const auto imports = imports_.find(files_[f].key);
      if (imports == imports_.end()) continue;
      for (const ImportInfo& import : imports->second)
        if (declares_package(import)) return import.local_name;
    }
  return std::nullopt;
}

// What an import of `file` binds its local name to: an entity, a module (its files), or nothing of
// the tree (external). Python's, the ECMAScript family's and Go's imports are followed to the files
// they name and, through the imports of those, to the definition; the others' by the module's last
// part in the candidates' paths.
SymbolTable::Target SymbolTable::follow_import(std::size_t file, const ImportInfo& import, int depth) const {
  if (depth > kMaxChain) return {};
  const auto first = first_entry(file);
  const std::string language = file_language(file);
  const std::string_view module = import.module_path;
  Target out;
  if (applies_to(LanguageRule::python_module_imports, language)) {
    const Indexes files = python_module_files(file, module);
    if (files.empty()) return {Target::Kind::external, 0, {}};
    if (!import.lookup_name) return {Target::Kind::module, 0, files};
    // "from m import m" and "import m as m" are stored alike: a name the module defines is the one.
    const std::string& name = *import.lookup_name;
    if (Target found = name_in_files(files, name, depth + 1); found.kind != Target::Kind::none) return found;
    if (name == module) return {Target::Kind::module, 0, files};
    const std::string submodule = module.ends_with('.') ? std::string(module) + name : std::string(module) + "." + name;
    if (Indexes sub = python_module_files(file, submodule); !sub.empty()) return {Target::Kind::module, 0, sub};
    return {Target::Kind::value, 0, {}};
  }
  if (applies_to(LanguageRule::script_module_imports, language)) {
    const Indexes files = script_module_files(file, module);
    if (files.empty()) return {Target::Kind::external, 0, {}};
    if (!import.lookup_name || import.is_wildcard) return {Target::Kind::module, 0, files};
    return name_in_files(files, *import.lookup_name, depth + 1);
  }
  if (applies_to(LanguageRule::go_package_imports, language)) {
    Indexes files = go_package_files(file, module);
    if (files.empty()) return {Target::Kind::external, 0, {}};
    return {Target::Kind::module, 0, std::move(files)};
  }
  if (!first) return {};
  return old_style_import(use_at(*first), import);
}

// The definition of `name` at the top level of a module's files, or what an import there binds
// it to, or a name a star import there brings in.
SymbolTable::Target SymbolTable::name_in_files(const Indexes& files, std::string_view name, int depth) const {
  if (depth > kMaxChain) return {};
  for (const std::size_t file : files)
    if (const auto found = top_level_in_file(file, name)) return {Target::Kind::entity, *found, {}};
  for (const std::size_t file : files)
    if (Target found = import_named(file, name, depth + 1); found.kind != Target::Kind::none) return found;
  for (const std::size_t file : files) {
    const auto imports = imports_.find(files_[file].key);
    if (imports == imports_.end()) continue;
    const std::string language = file_language(file);
    for (const ImportInfo& import : imports->second)
      if (import.is_wildcard && import.local_name == "*")
        if (Target found = name_in_files(module_files(file, import.module_path, language), name, depth + 1);
            found.kind == Target::Kind::entity)
          return found;
  }
  return {};
}

SymbolTable::Indexes SymbolTable::module_files(std::size_t file, std::string_view module,
                                               std::string_view language) const {
  if (applies_to(LanguageRule::python_module_imports, language)) return python_module_files(file, module);
  if (applies_to(LanguageRule::script_module_imports, language)) return script_module_files(file, module);
  if (applies_to(LanguageRule::go_package_imports, language)) return go_package_files(file, module);
  return {};
}

// The files of a Python module named as in `file`: a relative name from the file's package, an
// absolute one from a source root (the folder above the outermost package, one without an
// __init__.py). Candidates in the importer's project come first; a test's module is one only for
// a test.
SymbolTable::Indexes SymbolTable::python_module_files(std::size_t file, std::string_view module) const {
  const auto known = [&](const std::string& key) -> std::optional<std::size_t> {
    const auto found = file_numbers_.find(key);
    return found == file_numbers_.end() ? std::nullopt : std::optional(found->second);
  };
  Indexes out;
  if (module.starts_with('.')) {
    std::string folder(files_[file].folder());
    std::size_t dots = 0;
    while (dots < module.size() && module[dots] == '.') ++dots;
    for (std::size_t up = 1; up < dots; ++up) folder = std::string(folder_of(folder));
    std::string path = folder;
    for (const std::string_view part : split_path(module.substr(dots)))
      if (!part.empty()) (path += '/') += part;
    for (const std::string& candidate : {path + ".py", path + "/__init__.py"})
      if (const auto found = known(candidate)) out.push_back(*found);
    return out;
  }
  const std::vector<std::string_view> parts = split_path(module);
  const auto stems = files_by_stem_.find(parts.back());
  if (stems == files_by_stem_.end()) return out;
  std::string relative;
  for (const std::string_view part : parts) {
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  const bool from_test = files_[file].scope.test;
  // The two files the module may be, below a root ("/" first): made once, as a stem may have
  // thousands of files (every __init__.py).
  const std::string as_module = "/" + relative + ".py";
  const std::string as_package = "/" + relative + "/__init__.py";
  const auto names = [](std::string_view key, std::string_view below_root) {
    return key.ends_with(below_root) || key == below_root.substr(1);
  };
  Indexes elsewhere;
  for (const std::size_t candidate : stems->second) {
    const std::string_view key = files_[candidate].key;
    std::string_view root;
    if (names(key, as_module))
      root = key.substr(0, key.size() - as_module.size() + 1);
    else if (names(key, as_package))
      root = key.substr(0, key.size() - as_package.size() + 1);
    else
      continue;
    while (root.ends_with('/')) root.remove_suffix(1);
    // The module's outermost package sits right under a source root, which is no package itself.
    if (known(root.empty() ? std::string("__init__.py") : std::string(root) + "/__init__.py")) continue;
    if (files_[candidate].scope.test && !from_test) continue;
    (files_[candidate].scope.project == files_[file].scope.project ? out : elsewhere).push_back(candidate);
  }
  return out.empty() ? elsewhere : out;
}

// The file an ECMAScript module specifier names from `file`: a relative path from the file's
// folder; a package of the tree by its package.json name (`@vue/reactivity`, its index under src/,
// its "main" or its index; `@trpc/server/observable` the file its "exports" maps the subpath to,
// else the path in it or in its src folder); "@/x" and "~/x", the aliases
// bundlers give a project's src folder. Any other package is none of the tree's.
SymbolTable::Indexes SymbolTable::script_module_files(std::size_t file, std::string_view module) const {
  if (module.starts_with('.')) return script_file(join_relative(files_[file].folder(), module));
  // A package's name is the specifier's first part, or its first two where it names a scope.
  std::size_t name_end = module.find('/');
  if (module.starts_with('@') && name_end != std::string_view::npos) name_end = module.find('/', name_end + 1);
  const std::string_view name = module.substr(0, name_end);
  const std::string_view below = name_end == std::string_view::npos ? std::string_view() : module.substr(name_end + 1);
  if (const processing::Package* package = projects_.npm_package(name)) {
    const std::string folder = normalize_path_key(package->folder);
    if (!below.empty()) {
      // An exported build output (./dist/x.mjs) is absent from a source tree, whose src/ holds it.
      const std::string_view exported = package->exported(below);
      for (const std::string& path : {exported.empty() ? std::string() : join_relative(folder, exported),
                                      join_relative(folder, below), join_relative(folder, "src/" + std::string(below))})
        if (!path.empty())
          if (Indexes found = script_file(path); !found.empty()) return found;
      return {};
    }
    for (const std::string_view entry : {std::string_view("src/index"), std::string_view(package->entry),
                                         std::string_view("index"), std::string_view("lib/index")})
      if (!entry.empty())
        if (Indexes found = script_file(join_relative(folder, entry)); !found.empty()) return found;
    return {};
  }
  if (module.starts_with("@/") || module.starts_with("~/")) {
    const auto project = projects_.package_folder_of(files_[file].key, processing::PackageKind::npm);
    const std::string folder = normalize_path_key(project ? *project : std::string_view(projects_.root()));
    return script_file(join_relative(folder + "/src", module.substr(2)));
  }
  return {};
}

// The file at `path` as an ECMAScript import names it: as written, or with one of the extensions
// the languages and the bundlers of components resolve, or a folder's index file; "x.js" may name
// x.ts.
SymbolTable::Indexes SymbolTable::script_file(const std::string& path) const {
  std::vector<std::string> candidates = {path};
  for (const std::string_view extension : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".d.ts", ".vue", ".svelte"})
    candidates.push_back(path + std::string(extension));
  for (const std::string_view extension : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"})
    candidates.push_back(path + "/index" + std::string(extension));
  if (path.ends_with(".js")) {
    const std::string stem = path.substr(0, path.size() - 3);
    candidates.push_back(stem + ".ts");
    candidates.push_back(stem + ".tsx");
  }
  for (const std::string& candidate : candidates)
    if (const auto found = file_numbers_.find(candidate); found != file_numbers_.end()) return {found->second};
  return {};
}

// The Go files of the package an import path names: in a tree with go.mod files, the folder below
// the module whose path the import path starts with (a clone kept under another folder name, a
// /vN module), or the importing module's vendor copy, and nothing for any other module; in a tree
// without, the folder whose path ends with the most of the import path's last components.
SymbolTable::Indexes SymbolTable::go_package_files(std::size_t file, std::string_view import_path) const {
  if (const auto module = projects_.go_module(import_path)) {
    std::string folder = normalize_path_key(module->first->folder);
    return go_files_in(module->second.empty() ? folder : join_relative(folder, module->second));
  }
  if (const auto own = projects_.package_folder_of(files_[file].key, processing::PackageKind::go))
    return go_files_in(join_relative(normalize_path_key(*own), "vendor/" + std::string(import_path)));
  const std::string_view last = import_path.substr(import_path.rfind('/') + 1);
  const auto folders = folders_by_name_.find(last);
  if (folders == folders_by_name_.end()) return {};
  const auto matched = [&](std::string_view folder) {
    std::size_t count = 0;
    std::string_view a = folder, b = import_path;
    while (!a.empty() && !b.empty()) {
      const std::string_view part_a = a.substr(a.rfind('/') + 1), part_b = b.substr(b.rfind('/') + 1);
      if (part_a != part_b) break;
      ++count;
      a = a.substr(0, a.size() - part_a.size());
      b = b.substr(0, b.size() - part_b.size());
      while (a.ends_with('/')) a.remove_suffix(1);
      while (b.ends_with('/')) b.remove_suffix(1);
    }
    return count;
  };
  const std::string* best = nullptr;
  std::size_t best_count = 0;
  for (const std::string& folder : folders->second)
    if (const std::size_t count = matched(folder);
        count > best_count || (count == best_count && best && folder < *best)) {
      best = &folder;
      best_count = count;
    }
  if (!best) return {};
  return go_files_in(*best);
}

SymbolTable::Indexes SymbolTable::go_files_in(const std::string& folder) const {
  const auto files = files_by_folder_.find(folder);
  if (files == files_by_folder_.end()) return {};
  Indexes out;
  for (const std::size_t f : files->second)
    if (files_[f].key.ends_with(".go")) out.push_back(f);
  return out;
}

// An import of a language whose modules are not followed to files: the imported name among the
// candidates of the family, those whose path holds the module's last part first, nearest first;
// a member only for an import naming its type (Java's import static a.b.Type.member).
SymbolTable::Target SymbolTable::old_style_import(const Use& use, const ImportInfo& import) const {
  const std::string& target = import.lookup_name ? *import.lookup_name : import.local_name;
  const std::string_view module = import.module_path;
  const auto dot = module.rfind('.');
  const std::string_view tail = dot == std::string_view::npos ? module : module.substr(dot + 1);
  const std::string_view before_tail = dot == std::string_view::npos ? std::string_view() : module.substr(0, dot);
  const std::string_view type_of_member = before_tail.substr(before_tail.rfind('.') + 1);
  const Indexes* named = name_indexes(target);
  if (!named) return {Target::Kind::external, 0, {}};
  const std::string_view folder = files_[use.file].folder();
  const auto keep = [&](std::size_t i) {
    if (!visible(use, i) || entries_[i].holder == SymbolEntry::Holder::function) return false;
    return !is_member(i) || owner_of(i) == type_of_member;
  };
  auto found = nearest_index(
      *named, folder, [&](std::size_t i) { return keep(i) && entries_[i].file_path.find(tail) != std::string::npos; });
  if (!found) found = nearest_index(*named, folder, keep);
  if (found) return {Target::Kind::entity, *found, {}};
  return {Target::Kind::external, 0, {}};
}

}  // namespace larkspindle::parser
