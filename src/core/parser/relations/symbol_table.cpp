#include "core/parser/relations/symbol_table.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "core/model/language_registry.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/utils/type_helpers.hpp"

namespace larkspindle::parser {

namespace {

const RE2& type_name_re() {
  static const RE2 re(R"(([A-Z][a-zA-Z0-9_]*)(?:\s*[<\[][^>\]]*[>\]])?)");
  return re;
}

void append(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::vector<std::string> first_occurrences(std::vector<std::string> names) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (std::string& name : names)
    if (seen.insert(name).second) out.push_back(std::move(name));
  return out;
}

std::vector<std::string> referenced_types_of(const model::Entity& entity) {
  std::vector<std::string> names;
  const auto text = [&](const model::OptText& t) {
    if (t) append(names, extract_type_names(*t));
  };
  const auto json = [&](const model::OptJson& j) {
    if (j) append(names, extract_types_from_json(*j));
  };
  if (const auto* f = std::get_if<model::Function>(&entity)) {
    text(f->return_type);
    text(f->parameters);
  } else if (const auto* c = std::get_if<model::Class>(&entity)) {
    json(c->fields);
  } else if (const auto* s = std::get_if<model::Struct>(&entity)) {
    json(s->fields);
  } else if (const auto* i = std::get_if<model::Interface>(&entity)) {
    if (i->methods)
      for (const std::string& method : *i->methods) append(names, extract_type_names(method));
  }
  return first_occurrences(std::move(names));
}

}  // namespace

SymbolEntry SymbolEntry::from_entity(const model::Entity& entity) {
  return SymbolEntry{entity.name(),
                     entity.file_path(),
                     entity.language(),
                     std::string(entity.type_name()),
                     referenced_types_of(entity),
                     entity.id(),
                     !entity.body().empty(),
                     std::nullopt,
                     entity.location().start_line,
                     entity.location().start_column};
}

std::vector<std::string> extract_type_names(std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece name;
  while (RE2::FindAndConsume(&input, type_name_re(), &name))
    if (!utils::is_primitive_type(std::string_view(name.data(), name.size())))
      out.emplace_back(name.data(), name.size());
  return out;
}

std::vector<std::string> extract_types_from_json(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (value.is_string()) return extract_type_names(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object())  // nlohmann's objects iterate in key order
    for (const auto& item : value) append(out, extract_types_from_json(item));
  return out;
}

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

// The folder of a normalised path: all but its last component.
std::string_view folder_of(std::string_view key) {
  const auto slash = key.rfind('/');
  if (slash == std::string_view::npos) return {};
  return key.substr(0, slash == 0 ? 1 : slash);
}

// How many leading components two normalised folders share.
std::size_t shared_components(std::string_view a, std::string_view b) {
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
bool starts_before(const SymbolEntry& a, const SymbolEntry& b) {
  return std::tie(a.start_line, a.start_column, a.entity_id) < std::tie(b.start_line, b.start_column, b.entity_id);
}

// Where a candidate's file stands from the folder a name is used in; smaller is nearer.
struct Nearness {
  bool other_folder;
  std::size_t shared;
  std::string_view path;
  const SymbolEntry* entry;

  bool operator<(const Nearness& other) const {
    if (other_folder != other.other_folder) return !other_folder;
    if (shared != other.shared) return shared > other.shared;
    if (path != other.path) return path < other.path;
    return starts_before(*entry, *other.entry);
  }
};

}  // namespace

std::string normalize_path_key(std::string_view path) {
  std::string out;
  if (path.starts_with('/')) out = "/";
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    at = end + 1;
  }
  return out.empty() && !path.empty() ? std::string(".") : out;
}

void SymbolTable::add_entry(SymbolEntry entry) {
  const std::size_t index = entries_.size();
  by_name_[entry.name].push_back(index);
  const auto [file, added] = file_numbers_.try_emplace(normalize_path_key(entry.file_path), by_file_.size());
  if (added) {
    by_file_.emplace_back();
    file_keys_.push_back(file->first);
  }
  entry_scope_.push_back(added ? projects_.scope_of(file->first) : entry_scope_[by_file_[file->second].front()]);
  by_file_[file->second].push_back(index);
  entry_file_.push_back(file->second);
  const auto family = family_numbers_.try_emplace(std::string(model::language_family(entry.language)),
                                                  static_cast<std::uint16_t>(family_numbers_.size()));
  entry_family_.push_back(family.first->second);
  entries_.push_back(std::move(entry));
}

void SymbolTable::reserve(std::size_t entries) {
  entries_.reserve(entries);
  entry_file_.reserve(entries);
  entry_family_.reserve(entries);
  entry_scope_.reserve(entries);
}

void SymbolTable::set_projects(processing::ProjectLayout projects) {
  projects_ = std::move(projects);
  for (std::size_t file = 0; file < file_keys_.size(); ++file) {
    const processing::FileScope scope = projects_.scope_of(file_keys_[file]);
    for (std::size_t i : by_file_[file]) entry_scope_[i] = scope;
  }
}

void SymbolTable::add_imports(std::string_view file_path, std::vector<ImportInfo> imports) {
  imports_[normalize_path_key(file_path)] = std::move(imports);
}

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
  const Indexes& of_file = by_file_[file];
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
  if (file) return folder_of(file_keys_[*file]);
  scratch = normalize_path_key(file_path);
  return folder_of(scratch);
}

template <typename Keep>
const SymbolEntry* SymbolTable::nearest(const Indexes& list, std::string_view folder, Keep keep) const {
  const auto nearness = [&](std::size_t i) {
    const std::string_view key = file_keys_[entry_file_[i]];
    const std::string_view candidate = folder_of(key);
    return Nearness{candidate != folder, shared_components(candidate, folder), key, &entries_[i]};
  };
  std::optional<std::size_t> best;
  std::optional<Nearness> best_nearness;  // worked out once a second candidate turns up
  for (std::size_t i : list) {
    if (!keep(i)) continue;
    if (!best) {
      best = i;
      continue;
    }
    if (!best_nearness) best_nearness = nearness(*best);
    if (Nearness here = nearness(i); here < *best_nearness) {
      best = i;
      best_nearness = here;
    }
  }
  return best ? &entries_[*best] : nullptr;
}

const SymbolEntry* SymbolTable::find_prefer_local(std::string_view name, std::string_view file_path) const {
  const Indexes* list = name_indexes(name);
  if (!list) return nullptr;
  const auto file = file_number(file_path);
  std::string scratch;
  const std::string_view folder = folder_of_use(file, file_path, scratch);
  const processing::FileScope caller = file ? entry_scope_[by_file_[*file].front()] : projects_.scope_of(scratch);
  const auto reachable = [&](std::size_t i) { return caller.reaches(entry_scope_[i]); };
  if (!file) return nearest(*list, folder, reachable);
  if (const SymbolEntry* local = in_file(name, *file)) return local;
  const std::size_t first = by_file_[*file].front();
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
        const auto family = file ? std::optional(entry_family_[by_file_[*file].front()]) : std::nullopt;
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

}  // namespace larkspindle::parser
