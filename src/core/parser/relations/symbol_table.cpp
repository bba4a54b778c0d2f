#include "core/parser/relations/symbol_table.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <initializer_list>
#include <tuple>
#include <unordered_set>

#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/utils/one_of.hpp"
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

bool holds_attributes(std::string_view entity_type) { return entity_type == "class" || entity_type == "struct"; }

bool is_callable(std::string_view entity_type) {
  return utils::is_one_of(entity_type, {"function", "macro", "class", "struct", "union", "contract"});
}

namespace {

bool is_class_like(std::string_view type) {
  return utils::is_one_of(
      type, {"class", "struct", "interface", "trait", "enum", "protocol", "extension", "contract", "union"});
}
bool is_function(std::string_view type) { return type == "function" || type == "macro"; }

// Whether a list of words joined by ", " holds one of `words`.
bool holds_word(const model::OptText& joined, std::initializer_list<std::string_view> words) {
  if (!joined) return false;
  std::string_view rest = *joined;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view word = rest.substr(0, comma);
    while (word.starts_with(' ')) word.remove_prefix(1);
    while (word.ends_with(' ')) word.remove_suffix(1);
    if (std::ranges::find(words, word) != words.end()) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// "(&self)", "(&mut self, x: u8)", "(self: Box<Self>)", "(self, other)".
bool first_parameter_is_self(const model::OptText& parameters) {
  if (!parameters) return false;
  std::string_view text = *parameters;
  const auto skip = [&](std::string_view what) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (!text.starts_with(what)) return false;
    text.remove_prefix(what.size());
    return true;
  };
  skip("(");
  skip("&");
  if (skip("'"))
    while (!text.empty() && text.front() != ' ') text.remove_prefix(1);  // a lifetime
  if (skip("mut ")) {
  }
  if (!skip("self")) return false;
  return text.empty() || !(std::isalnum(static_cast<unsigned char>(text.front())) || text.front() == '_');
}

// Whether the word static stands before the first place the head names `name`.
bool declares_static(std::string_view head, std::string_view name) {
  const std::size_t at = head.find(name);
  const std::string_view before = head.substr(0, at == std::string_view::npos ? 0 : at);
  for (std::size_t word = before.find("static"); word != std::string_view::npos;
       word = before.find("static", word + 1)) {
    const auto part_of_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const bool starts = word == 0 || !part_of_name(before[word - 1]);
    const bool ends = word + 6 >= before.size() || !part_of_name(before[word + 6]);
    if (starts && ends) return true;
  }
  return false;
}

// The type a Python docstring's ":rtype:" field names, its last dotted part ("BaseAdapter" of
// ":rtype: requests.adapters.BaseAdapter"); empty when the head has none, or names no one type.
std::string docstring_return_type(std::string_view head) {
  const std::size_t field = head.find(":rtype:");
  if (field == std::string_view::npos) return {};
  std::string_view rest = head.substr(field + 7);
  rest = rest.substr(0, rest.find('\n'));
  std::string type = stated_type(rest, "python").type;
  if (type.find_first_of(" ,") != std::string::npos) return {};
  return type.substr(type.rfind('.') + 1);
}

// Whether a test runner's annotation stands in the head before the first place it names `name`:
// JUnit's @Test and its kin, .NET's [Test], [Fact] and [TestMethod].
bool annotated_as_test(std::string_view head, std::string_view name) {
  const std::size_t at = head.find(name);
  const std::string_view before = head.substr(0, at == std::string_view::npos ? head.size() : at);
  for (const std::string_view mark :
       {"@Test", "@ParameterizedTest", "@RepeatedTest", "@TestFactory", "@TestTemplate", "@org.junit.Test",
        "@org.junit.jupiter.api.Test", "[Test", "[Fact", "[Theory", "[TestMethod", "[TestCase"})
    for (std::size_t found = before.find(mark); found != std::string_view::npos; found = before.find(mark, found + 1)) {
      const std::size_t end = found + mark.size();
      if (end >= before.size() || !(std::isalnum(static_cast<unsigned char>(before[end])) || before[end] == '_'))
        return true;
    }
  return false;
}

}  // namespace

SymbolEntry SymbolEntry::from_entity(const model::Entity& entity, bool with_types) {
  SymbolEntry entry;
  entry.name = entity.name();
  entry.file_path = entity.file_path();
  entry.language = entity.language();
  entry.entity_type = std::string(entity.type_name());
  if (with_types) entry.referenced_types = referenced_types_of(entity);
  entry.entity_id = entity.id();
  entry.has_body = !entity.body().empty();
  entry.start_line = entity.location().start_line;
  entry.start_column = entity.location().start_column;
  const std::string_view body = entity.body();
  entry.owner =
      definition_owner(body.substr(0, std::min(body.size(), kDefinitionHeadBytes)), entry.name, entry.language);
  entry.owner_in_head = !entry.owner.empty();
  TypeFacts type;
  const auto add_bases = [&](std::string_view declared) {
    for (std::string& base : base_names(declared))
      if (std::ranges::find(type.bases, base) == type.bases.end()) type.bases.push_back(std::move(base));
  };
  if (const auto* f = std::get_if<model::Function>(&entity)) {
    entry.is_private = holds_word(f->access_modifiers, {"private", "fileprivate"});
    // Where the extraction keeps no modifier words (C), the head says static before the name.
    entry.is_static = holds_word(f->modifiers, {"static"}) ||
                      (model::applies_to(model::LanguageRule::static_is_file_local, entry.language) &&
                       declares_static(body.substr(0, std::min(body.size(), kDefinitionHeadBytes)), entry.name));
    entry.self_parameter = first_parameter_is_self(f->parameters);
    const std::string_view head = body.substr(0, std::min(body.size(), kDefinitionHeadBytes));
    entry.is_test = annotated_as_test(head, entry.name);
    if (f->return_type)
      entry.returns = stated_type(*f->return_type, entry.language).type;
    else if (entry.language == "python")
      entry.returns_in_prose = !(entry.returns = docstring_return_type(head)).empty();
  } else if (const auto* c = std::get_if<model::Class>(&entity)) {
    if (c->extends) add_bases(*c->extends);
    if (c->implements) add_bases(*c->implements);
    if (holds_attributes(entry.entity_type)) type.attributes = attribute_types(body, entry.language);
  } else if (const auto* i = std::get_if<model::Interface>(&entity)) {
    if (i->extends)
      for (const std::string& base : *i->extends) add_bases(base);
  } else if (holds_attributes(entry.entity_type)) {
    type.attributes = attribute_types(body, entry.language);
  }
  if (!type.bases.empty() || !type.attributes.empty())
    entry.type_facts = std::make_shared<const TypeFacts>(std::move(type));
  return entry;
}

const std::vector<std::string>& SymbolEntry::bases() const {
  static const std::vector<std::string> none;
  return type_facts ? type_facts->bases : none;
}

const std::vector<std::pair<std::string, std::string>>& SymbolEntry::attributes() const {
  static const std::vector<std::pair<std::string, std::string>> none;
  return type_facts ? type_facts->attributes : none;
}

void SymbolEntry::place_in(const model::Uuid& id, std::string_view type, std::string_view name) {
  container_id = id;
  holder = is_class_like(type)                               ? Holder::type
           : is_function(type)                               ? Holder::function
           : utils::is_one_of(type, {"module", "namespace"}) ? Holder::scope
                                                             : Holder::other;
  if (!owner_in_head && (holder == Holder::type || holder == Holder::scope)) owner = name;
}

std::string resolution_facts(const SymbolEntry& entry) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(entry.holder)));
  ((out += '\x1f') += entry.owner) += entry.owner_in_head ? "\x1fhead\x1f" : "\x1f\x1f";
  for (const std::string& base : entry.bases()) (out += base) += ',';
  out += '\x1f';
  for (const auto& [name, type] : entry.attributes()) (((out += name) += ':') += type) += ',';
  out += entry.is_private ? "\x1fprivate" : "\x1f";
  out += entry.is_static ? "\x1fstatic" : "\x1f";
  out += entry.self_parameter ? "\x1fself" : "\x1f";
  out += entry.is_test ? "\x1ftest" : "\x1f";
  ((out += '\x1f') += entry.returns) += entry.returns_in_prose ? "\x1fprose" : "\x1f";
  return out;
}

void set_containers(std::vector<SymbolEntry>& entries, const std::vector<std::optional<std::size_t>>& holders) {
  for (std::size_t i = 0; i < entries.size() && i < holders.size(); ++i) {
    if (!holders[i]) continue;
    const SymbolEntry& holder = entries[*holders[i]];
    entries[i].place_in(holder.entity_id, holder.entity_type, holder.name);
  }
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

// The platform of the Kotlin Multiplatform or Gradle source set a folder lies in: "jvm" for
// src/jvmMain/... and src/jvmTest/..., "common" for commonMain; empty outside one, and for src/main
// and src/test.
std::string_view source_set_platform(std::string_view folder) {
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
bool shares_source_set(std::string_view platform, std::string_view other) {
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

std::size_t SymbolTable::file_of_key(std::string key) {
  if (const auto found = file_numbers_.find(key); found != file_numbers_.end()) return found->second;
  const std::size_t number = files_.size();
  const processing::FileScope scope = projects_.scope_of(key);
  // A module's stem: "helpers" for helpers.py, and for helpers/__init__.py and helpers/mod.rs.
  const std::string_view folder = folder_of(key);
  const std::string_view name = std::string_view(key).substr(folder.empty() ? 0 : folder.size() + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const bool package_file = stem == "__init__" || stem == "mod" || stem == "index";
  files_by_stem_[std::string(package_file ? folder.substr(folder.rfind('/') + 1) : stem)].push_back(number);
  const auto [in_folder, new_folder] = files_by_folder_.try_emplace(std::string(folder));
  in_folder->second.push_back(number);
  if (new_folder) folders_by_name_[std::string(folder.substr(folder.rfind('/') + 1))].emplace_back(folder);
  file_numbers_.emplace(key, number);
  files_.push_back({std::move(key), {}, scope});
  return number;
}

std::uint64_t SymbolTable::next_table_number() {
  static std::atomic<std::uint64_t> next = 1;
  return next.fetch_add(1, std::memory_order_relaxed);
}

void SymbolTable::add_file(std::string_view file_path) { file_of_key(normalize_path_key(file_path)); }

void SymbolTable::add_entry(SymbolEntry entry) {
  const std::size_t index = entries_.size();
  by_name_[entry.name].push_back(index);
  const std::size_t file = file_of_key(normalize_path_key(entry.file_path));
  files_[file].entries.push_back(index);
  entry_file_.push_back(file);
  const auto family = family_numbers_.try_emplace(std::string(model::language_family(entry.language)),
                                                  static_cast<std::uint16_t>(family_numbers_.size()));
  entry_family_.push_back(family.first->second);
  entry_container_.push_back(kNoEntry);
  entries_.push_back(std::move(entry));
  place(index);
}

void SymbolTable::place(std::size_t entry) {
  const std::size_t file = entry_file_[entry];
  const SymbolEntry& added = entries_[entry];
  if (added.holder != SymbolEntry::Holder::none) {
    // The ids of the file being added, made anew when another file's entries came in between.
    if (adding_file_ != file) {
      adding_file_ = file;
      adding_ids_.clear();
      for (const std::size_t i : files_[file].entries) adding_ids_.emplace(entries_[i].entity_id, i);
    }
    if (const auto holder = adding_ids_.find(added.container_id); holder != adding_ids_.end())
      entry_container_[entry] = holder->second;
    else
      adding_waiting_[added.container_id].push_back(entry);
  }
  if (adding_file_ == file) adding_ids_.emplace(added.entity_id, entry);
  if (adding_waiting_.empty()) return;
  if (const auto waiting = adding_waiting_.find(added.entity_id); waiting != adding_waiting_.end()) {
    for (const std::size_t member : waiting->second)
      if (entry_file_[member] == file) entry_container_[member] = entry;
    adding_waiting_.erase(waiting);
  }
}

void SymbolTable::reserve(std::size_t entries) {
  entries_.reserve(entries);
  entry_file_.reserve(entries);
  entry_family_.reserve(entries);
  entry_container_.reserve(entries);
}

void SymbolTable::set_projects(processing::ProjectLayout projects) {
  projects_ = std::move(projects);
  for (File& file : files_) file.scope = projects_.scope_of(file.key);
}

std::optional<std::size_t> SymbolTable::first_entry(std::size_t file) const {
  if (files_[file].entries.empty()) return std::nullopt;
  return files_[file].entries.front();
}

std::string SymbolTable::file_language(std::size_t file) const {
  if (const auto first = first_entry(file)) return entries_[*first].language;
  return detect_language_from_filename(files_[file].key).value_or("");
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
  if (file) return folder_of(files_[*file].key);
  scratch = normalize_path_key(file_path);
  return folder_of(scratch);
}

template <typename Keep>
const SymbolEntry* SymbolTable::nearest(const Indexes& list, std::string_view folder, Keep keep) const {
  const auto found = nearest_index(list, folder, keep);
  return found ? &entries_[*found] : nullptr;
}

template <typename Keep>
std::optional<std::size_t> SymbolTable::nearest_index(const Indexes& list, std::string_view folder, Keep keep,
                                                      std::string_view user_folder) const {
  std::optional<std::string_view> platform;  // worked out once a second candidate turns up, as the rest
  const auto nearness = [&](std::size_t i) {
    if (!platform) platform = source_set_platform(user_folder.empty() ? folder : user_folder);
    const std::string_view key = files_[entry_file_[i]].key;
    const std::string_view candidate = folder_of(key);
    return Nearness{!shares_source_set(*platform, source_set_platform(candidate)), candidate != folder,
                    shared_components(candidate, folder), key, &entries_[i]};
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
  return best;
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

}  // namespace larkspindle::parser

// ---- Call resolution ---------------------------------------------------------------------------

namespace larkspindle::parser {

namespace {

using model::applies_to;
using model::LanguageRule;
using utils::is_one_of;

// Whether the scope named `scope` ("larkspindle::utils", "shop.orders") ends with the parts of
// `path` ("utils", "shop.orders"), the parts of either parted by "::" or ".".
bool scope_ends_with(std::string_view scope, std::string_view path) {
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

// A language of the ECMAScript family, a component's script included.
bool is_script(std::string_view language) { return model::language_family(language) == "javascript"; }

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t dot = std::min(path.find('.', at), path.size());
    parts.push_back(path.substr(at, dot - at));
    at = dot + 1;
  }
  return parts;
}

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

SymbolTable::Reached SymbolTable::by(CallRule rule, std::optional<std::size_t> entry) {
  if (!entry) return std::nullopt;
  return Reach{*entry, rule};
}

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

SymbolTable::Use SymbolTable::use_at(std::size_t entry) const {
  return {entry, entry_file_[entry], entries_[entry].language, entry_family_[entry], false};
}

std::optional<std::size_t> SymbolTable::container_of(std::size_t entry) const {
  const std::size_t holder = entry_container_[entry];
  if (holder == kNoEntry) return std::nullopt;
  return holder;
}

std::string_view SymbolTable::owner_of(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  return e.holder == SymbolEntry::Holder::type || e.owner_in_head ? std::string_view(e.owner) : std::string_view();
}

bool SymbolTable::is_member(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  return !owner_of(entry).empty() || (e.self_parameter && applies_to(LanguageRule::self_parameter_methods, e.language));
}

bool SymbolTable::is_top_level(std::size_t entry) const {
  return !is_member(entry) && entries_[entry].holder != SymbolEntry::Holder::function;
}

bool SymbolTable::file_local(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  if (!is_function(e.entity_type)) return false;
  if (e.is_private && applies_to(LanguageRule::private_is_file_local, e.language)) return true;
  return e.is_static && applies_to(LanguageRule::static_is_file_local, e.language) && !is_member(entry) &&
         is_c_family_source_file(files_[entry_file_[entry]].key);
}

bool SymbolTable::visible(const Use& use, std::size_t entry) const {
  return entry_family_[entry] == use.family && (entry_file_[entry] == use.file || !file_local(entry));
}

bool SymbolTable::reachable(const Use& use, std::size_t entry) const {
  return visible(use, entry) &&
         (entry_file_[entry] == use.file || files_[use.file].scope.reaches(files_[entry_file_[entry]].scope));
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
    const bool later_wins = applies_to(LanguageRule::later_definitions_win, entries_[i].language);
    if (later_wins ? starts_before(entries_[*best], entries_[i]) : starts_before(entries_[i], entries_[*best]))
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

std::optional<CallTarget> SymbolTable::resolve_call(const SymbolEntry& caller, const CallSite& site,
                                                    bool own_file) const {
  std::optional<std::size_t> at;
  if (!entries_.empty() && &caller >= entries_.data() && &caller < entries_.data() + entries_.size())
    at = static_cast<std::size_t>(&caller - entries_.data());
  else if (const Indexes* named = name_indexes(caller.name))
    for (const std::size_t i : *named)
      if (entries_[i].entity_id == caller.entity_id) at = i;
  if (!at) return std::nullopt;
  Use use = use_at(*at);
  use.own_file = own_file;
  const Reached reached = callee_of(use, site, 0);
  if (!reached) return std::nullopt;
  const std::size_t target = reached->entry;
  if (target == use.caller || !is_callable(entries_[target].entity_type)) return std::nullopt;
  if (site.reference && !is_function(entries_[target].entity_type)) return std::nullopt;
  if (site.in_lambda && is_test_function(target)) return std::nullopt;
  return CallTarget{entries_[target].entity_id, reached->rule};
}

SymbolTable::Reached SymbolTable::callee_of(const Use& use, const CallSite& site, int depth) const {
  if (depth > kMaxChain) return std::nullopt;
  switch (site.receiver) {
    case Receiver::none:
      return bare(use, site.name);
    case Receiver::self:
    case Receiver::super:
      if (const auto type = caller_type(use))
        return by(CallRule::own_object, member(use, *type, site.name, site.receiver == Receiver::super, 0));
      if (site.receiver == Receiver::self && applies_to(LanguageRule::self_parameter_methods, use.language))
        return by(CallRule::own_object, defined_in_file(use.file, site.name, [&](std::size_t i) {
                    return is_function(entries_[i].entity_type);
                  }));
      if (site.receiver == Receiver::self) return guess(use, site);
      return std::nullopt;
    case Receiver::named:
      return named_receiver(use, site, depth);
    case Receiver::expression:
      return site.head == Head::unbound ? guess(use, site) : headed(use, site, depth);
  }
  return std::nullopt;
}

SymbolTable::Reached SymbolTable::guess(const Use& use, const CallSite& site) const {
  if (use.own_file || site.reference) return std::nullopt;
  return by(CallRule::guess, unidentified(use, site.name));
}

bool SymbolTable::is_test_function(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  if (!is_function(e.entity_type)) return false;
  if (e.is_test) return true;
  const File& file = files_[entry_file_[entry]];
  if (e.language == "python") return file.scope.test && e.name.starts_with("test");
  if (e.language == "go" && file.key.ends_with("_test.go"))
    return std::ranges::any_of(std::initializer_list<std::string_view>{"Test", "Benchmark", "Example", "Fuzz"},
                               [&](std::string_view prefix) { return e.name.starts_with(prefix); });
  return false;
}

SymbolTable::Reached SymbolTable::bare(const Use& use, std::string_view name) const {
  if (const Reached found = in_scope_chain(use, name)) return found;
  if (const auto found = top_level_in_file(use.file, name)) return Reach{*found, CallRule::file_top_level};
  if (use.own_file) return std::nullopt;
  const Target imported = import_named(use.file, name, 0);
  if (imported.kind == Target::Kind::entity) return Reach{imported.entity, CallRule::imported};
  if (imported.kind != Target::Kind::none) return std::nullopt;  // the import decides
  if (const auto imports = imports_.find(files_[use.file].key); imports != imports_.end())
    for (const ImportInfo& import : imports->second) {
      if (!import.is_wildcard || import.local_name != "*") continue;
      const Target star = name_in_files(module_files(use.file, import.module_path, use.language), name, 1);
      if (star.kind == Target::Kind::entity) return Reach{star.entity, CallRule::imported};
    }
  if (applies_to(LanguageRule::includes_come_first, use.language))
    if (const auto included = in_translation_unit(use, name)) return Reach{*included, CallRule::included};
  return by(CallRule::project, in_project(use, name));
}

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
  // One file's alone decides as the project does, but where it is a source file's own.
  if (!several && (!first || !file_local(*first))) return std::nullopt;
  return nearest_index(*named, folder_of(files_[use.file].key),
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
    std::vector<std::uint64_t> bits;  // per file of the table, one bit: `file` sees it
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

// The file of the tree an include of `file` names: beside the includer, else the nearest file whose
// path ends with the included path (an include folder's).
std::optional<std::size_t> SymbolTable::included_file(std::size_t file, std::string_view included) const {
  const std::string_view folder = folder_of(files_[file].key);
  if (const auto beside = file_numbers_.find(join_relative(folder, included)); beside != file_numbers_.end())
    return beside->second;
  const std::string_view name = included.substr(included.rfind('/') + 1);
  const auto stems = files_by_stem_.find(name.substr(0, name.rfind('.')));
  if (stems == files_by_stem_.end()) return std::nullopt;
  std::optional<std::size_t> best;
  std::size_t best_shared = 0;
  for (const std::size_t candidate : stems->second) {
    const std::string_view key = files_[candidate].key;
    if (key.size() <= included.size() || !key.ends_with(included) || key[key.size() - included.size() - 1] != '/')
      continue;
    const std::size_t shared = shared_components(folder_of(key), folder);
    if (!best || shared > best_shared || (shared == best_shared && key < files_[*best].key)) {
      best = candidate;
      best_shared = shared;
    }
  }
  return best;
}

// The scopes a bare name is looked up in, innermost first: the functions holding the caller (and
// the caller itself), and, where bare names reach members, the types holding it.
SymbolTable::Reached SymbolTable::in_scope_chain(const Use& use, std::string_view name) const {
  const bool members = applies_to(LanguageRule::bare_names_reach_members, use.language);
  std::optional<std::size_t> scope = use.caller;
  std::string_view owner;
  for (int steps = 0; scope && steps < kMaxNesting; ++steps, scope = container_of(*scope)) {
    const SymbolEntry& at = entries_[*scope];
    if (owner.empty()) owner = at.owner;
    if (is_function(at.entity_type)) {
      if (const auto nested = defined_in_file(use.file, name, [&](std::size_t i) { return container_of(i) == scope; }))
        return Reach{*nested, CallRule::enclosing_function};
    } else if (members && is_class_like(at.entity_type)) {
      if (const auto found = member(use, *scope, name, false, 0)) return Reach{*found, CallRule::own_type_member};
    }
  }
  // A method defined outside its type's body reaches the type's members too.
  if (members && !owner.empty())
    if (const auto type = type_named(use, use.file, owner))
      return by(CallRule::own_type_member, member(use, *type, name, false, 0));
  return std::nullopt;
}

// Whatever the file's top level defines under the name: a constant decides as much as a function,
// as a call of it calls no function of the tree.
std::optional<std::size_t> SymbolTable::top_level_in_file(std::size_t file, std::string_view name) const {
  return defined_in_file(file, name,
                         [&](std::size_t i) { return is_top_level(i) && entries_[i].entity_type != "module"; });
}

std::optional<std::size_t> SymbolTable::in_project(const Use& use, std::string_view name) const {
  if (applies_to(LanguageRule::bare_names_need_imports, use.language)) return std::nullopt;
  const Indexes* named = name_indexes(name);
  if (!named) return std::nullopt;
  const std::string_view folder = folder_of(files_[use.file].key);
  const bool package_only = applies_to(LanguageRule::package_is_folder, use.language);
  const auto keep = [&](std::size_t i) {
    return entry_file_[i] != use.file && is_callable(entries_[i].entity_type) && is_top_level(i) && reachable(use, i) &&
           (!package_only || folder_of(files_[entry_file_[i]].key) == folder);
  };
  if (const auto same_language =
          nearest_index(*named, folder, [&](std::size_t i) { return keep(i) && entries_[i].language == use.language; }))
    return same_language;
  return nearest_index(*named, folder, keep);
}

// The type the caller is a member of: the type holding it (through nested functions), else the
// type its definition's head names.
std::optional<std::size_t> SymbolTable::caller_type(const Use& use) const {
  std::optional<std::size_t> scope = use.caller;
  std::string_view owner;
  for (int steps = 0; scope && steps < kMaxNesting; ++steps, scope = container_of(*scope)) {
    if (is_class_like(entries_[*scope].entity_type)) return scope;
    if (owner.empty()) owner = entries_[*scope].owner;
  }
  if (!owner.empty()) return type_named(use, use.file, owner);
  return std::nullopt;
}

// A member `name` of `type` or, failing that, of the types it extends, nearest first. Members are
// those the type's body holds, then those whose own definition names the type (a Go receiver, a
// C++ Type::name, a type's other declarations: a Swift extension, a reopened Ruby class).
std::optional<std::size_t> SymbolTable::member(const Use& use, std::size_t type, std::string_view name,
                                               bool inherited_only, int depth) const {
  if (depth > kMaxChain) return std::nullopt;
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
      const std::string_view folder = folder_of(files_[entry_file_[type]].key);
      if (const auto owned = nearest_index(
              *named, folder,
              [&](std::size_t i) {
                return owned_by_type(i) && (!use.own_file || entry_file_[i] == use.file) &&
                       (entry_file_[i] == use.file || files_[use.file].scope.reaches(files_[entry_file_[i]].scope));
              },
              folder_of(files_[use.file].key)))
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
  return out;
}

// The type a path written in `file` names ("Client", "models.Client"), as names are resolved there.
std::optional<std::size_t> SymbolTable::type_named(const Use& use, std::size_t file, std::string_view path) const {
  const auto class_like = [&](std::size_t i) { return is_class_like(entries_[i].entity_type); };
  const auto dot = path.find('.');
  if (dot == std::string_view::npos) {
    if (const auto top = defined_in_file(file, path, [&](std::size_t i) { return class_like(i) && is_top_level(i); }))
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
    return nearest_index(*named, folder_of(files_[file].key),
                         [&](std::size_t i) { return class_like(i) && is_top_level(i) && reachable(from, i); });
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
  return nearest_index(*named, folder_of(files_[file].key), [&](std::size_t i) {
    const SymbolEntry& e = entries_[i];
    return class_like(i) && e.holder == SymbolEntry::Holder::scope && scope_ends_with(e.owner, scope) &&
           reachable(from, i) && (!use.own_file || entry_file_[i] == file);
  });
}

SymbolTable::Reached SymbolTable::named_receiver(const Use& use, const CallSite& site, int depth) const {
  if (site.head != Head::unbound) return headed(use, site, depth);
  const std::vector<std::string_view> parts = split_path(site.path);
  // The longest leading part of the path that an import binds: "os.path" of os.path.join.
  for (std::size_t n = use.own_file ? 0 : parts.size(); n > 0; --n) {
    const std::string_view prefix(site.path.data(), parts[n - 1].data() + parts[n - 1].size() - site.path.data());
    Target at = import_named(use.file, prefix, 0);
    if (at.kind == Target::Kind::none) continue;
    for (std::size_t i = n; i < parts.size() && at.kind == Target::Kind::module; ++i) {
      at = name_in_files(at.files, parts[i], 1);
      if (at.kind == Target::Kind::none) at.kind = Target::Kind::value;
    }
    if (at.kind == Target::Kind::module ||
        (at.kind == Target::Kind::entity && is_class_like(entries_[at.entity].entity_type)))
      return by(CallRule::imported_module, in_target(use, at, site.name));
    // An imported value (from .globals import current_app): what it holds is not written here.
    if (at.kind == Target::Kind::entity || at.kind == Target::Kind::value) return guess(use, site);
    return std::nullopt;
  }
  const std::string_view head = parts.front();
  // An attribute chain of the caller's object, each typed by its class's body: self.client.get().
  if (parts.size() >= 2 && is_one_of(head, {"self", "this"}))
    if (const auto type = caller_type(use)) {
      const Typed reached = along({type, false}, std::span(parts).subspan(1), depth);
      if (reached.outside) return std::nullopt;
      if (reached.type) return by(CallRule::own_attribute, member(use, *reached.type, site.name, false, 0));
    }
  if (!is_one_of(head, {"self", "this", "cls"})) {
    if (const auto type = type_named(use, use.file, site.path))
      return by(CallRule::named_type, member(use, *type, site.name, false, 0));
    // A module or namespace the caller's file or project declares: Ruby's and Rust's modules, C++'s
    // namespaces, by the last parts of their names (utils::f( of namespace larkspindle::utils), or
    // that a definition's head names (void utils::f() {}).
    if (const Indexes* named = name_indexes(site.name))
      if (const auto found = nearest_index(*named, folder_of(files_[use.file].key), [&](std::size_t i) {
            const SymbolEntry& e = entries_[i];
            return (e.holder == SymbolEntry::Holder::scope || e.owner_in_head) && scope_ends_with(e.owner, site.path) &&
                   is_callable(e.entity_type) && reachable(use, i) && (!use.own_file || entry_file_[i] == use.file);
          }))
        return Reach{*found, CallRule::project_module};
    if (use.own_file) return std::nullopt;
    if (site.scoped) return by(CallRule::project_module, in_module_path(use, site.path, site.name));
  }
  return guess(use, site);
}

// A receiver the caller's code types: of a type it states, or the result of a call.
SymbolTable::Reached SymbolTable::headed(const Use& use, const CallSite& site, int depth) const {
  Typed at;
  switch (site.head) {
    case Head::unbound:
    case Head::local:
      return guess(use, site);
    case Head::typed: {
      const auto type = type_named(use, use.file, site.type);
      at = {type, !type};  // a type from outside the tree: its methods are none of the tree's
      break;
    }
    case Head::returned:
      at = returned_type(use, site.type, site.call, depth);
      break;
  }
  // The attributes the rest of a named receiver's path reads: app.router of app.router.add_route().
  const std::vector<std::string_view> parts = split_path(site.path);
  if (site.receiver == Receiver::named && parts.size() > 1) at = along(at, std::span(parts).subspan(1), depth);
  const CallRule rule = site.head == Head::typed ? CallRule::typed_receiver : CallRule::returned_receiver;
  if (at.type) return by(rule, member(use, *at.type, site.name, false, 0));
  return at.outside ? std::nullopt : guess(use, site);
}

SymbolTable::Typed SymbolTable::along(Typed at, std::span<const std::string_view> attributes, int depth) const {
  for (const std::string_view attribute : attributes) {
    if (!at.type) return at;
    at = attribute_of(*at.type, attribute, depth);
  }
  return at;
}

// What an attribute of `type` holds, as the type's body (or a base's) gives it: a type, or what a
// call returns (self.x = make()).
SymbolTable::Typed SymbolTable::attribute_of(std::size_t type, std::string_view attribute, int depth) const {
  const std::optional<std::string_view> declared = attribute_type(type, attribute, 0);
  if (!declared) return {};
  const Use from = use_at(type);
  if (const auto found = type_named(from, entry_file_[type], *declared)) return {found, false};
  return returned_type(from, {}, *declared, depth + 1);
}

// What the callee written `call` returns (a member of `type` when one is given), as its definition
// states it.
SymbolTable::Typed SymbolTable::returned_type(const Use& use, std::string_view type, std::string_view call,
                                              int depth) const {
  if (depth > kMaxChain || call.empty()) return {};
  std::optional<std::size_t> callee;
  if (!type.empty()) {
    const auto of = type_named(use, use.file, type);
    if (!of) return {std::nullopt, true};
    const std::vector<std::string_view> parts = split_path(call);
    const Typed holder = along({of, false}, std::span(parts).first(parts.size() - 1), depth + 1);
    if (!holder.type) return holder;
    callee = member(use, *holder.type, parts.back(), false, 0);
    if (!callee) return {};
  } else {
    const auto site = call_of_path(call, use.language);
    if (!site) return {};
    const Reached reached = callee_of(use, *site, depth + 1);
    if (!reached) return {std::nullopt, is_outside(use, *site)};
    callee = reached->entry;
  }
  return type_returned_by(*callee, depth);
}

SymbolTable::Typed SymbolTable::type_returned_by(std::size_t callee, int depth) const {
  const SymbolEntry& e = entries_[callee];
  if (is_class_like(e.entity_type)) return {callee, false};  // a class called constructs itself
  if (!is_function(e.entity_type) || e.returns.empty() || depth > kMaxChain) return {};
  const Use from = use_at(callee);
  if (e.returns == "Self") return {caller_type(from), false};
  if (const auto found = type_named(from, entry_file_[callee], e.returns)) return {found, false};
  // A docstring names a type loosely, often one its file does not import: a class of the callee's
  // project so named, else nothing said.
  if (e.returns_in_prose) {
    const Indexes* named = name_indexes(e.returns);
    if (!named) return {};
    return {nearest_index(*named, folder_of(files_[entry_file_[callee]].key),
                          [&](std::size_t i) { return is_class_like(entries_[i].entity_type) && reachable(from, i); }),
            false};
  }
  return {std::nullopt, true};  // a type from outside the tree
}

// Whether a callee is none of the tree's: a name no entity bears, or one an import of a module the
// tree does not hold binds.
bool SymbolTable::is_outside(const Use& use, const CallSite& call) const {
  if (use.own_file) return false;
  if (!name_indexes(call.name)) return true;
  const std::string_view head = call.receiver == Receiver::none ? std::string_view(call.name)
                                : call.receiver == Receiver::named
                                    ? std::string_view(call.path).substr(0, call.path.find('.'))
                                    : std::string_view();
  return !head.empty() && import_named(use.file, head, 0).kind == Target::Kind::external;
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
  return nearest_index(*named, folder_of(files_[use.file].key), [&](std::size_t i) {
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

// A receiver the text does not identify: `name` only when exactly one type in reach has a member
// so named, or, of a name with few members in the tree, one of the types that do is extended by
// all the others (the member it declares is the one the call names, whichever override runs); and
// the name is none of the standard containers', strings' and streams' methods.
std::optional<std::size_t> SymbolTable::unidentified(const Use& use, std::string_view name) const {
  if (is_standard_method(name, use.language)) return std::nullopt;
  const Indexes* named = name_indexes(name);
  if (!named) return std::nullopt;
  const auto candidate = [&](std::size_t i) {
    return is_callable(entries_[i].entity_type) && is_member(i) && reachable(use, i);
  };
  Indexes members;
  std::size_t members_in_tree = 0;
  std::optional<std::string_view> owner;
  std::optional<std::size_t> owner_file;  // a member whose type is not named: its file stands for it
  bool one_owner = true;
  for (std::size_t i : *named) {
    if (!is_callable(entries_[i].entity_type) || !is_member(i)) continue;
    if (++members_in_tree > kMaxFamilyMembers && !one_owner) return std::nullopt;
    if (!reachable(use, i)) continue;
    members.push_back(i);
    const std::string_view of = owner_of(i);
    if (of.empty()) {
      one_owner &= !owner_file || *owner_file == entry_file_[i];
      owner_file = entry_file_[i];
    } else {
      one_owner &= !owner || *owner == of;
      owner = of;
    }
    one_owner &= !(owner && owner_file);
  }
  if (members.empty()) return std::nullopt;
  if (one_owner) return nearest_index(*named, folder_of(files_[use.file].key), candidate);
  if (members_in_tree > kMaxFamilyMembers) return std::nullopt;
  return family_root(members);
}

std::optional<std::size_t> SymbolTable::family_root(const Indexes& members) const {
  const auto held_type = [&](std::size_t i) {
    return entries_[i].holder == SymbolEntry::Holder::type ? container_of(i) : std::nullopt;
  };
  for (const std::size_t root : members) {
    const auto root_type = held_type(root);
    if (root_type && std::ranges::all_of(members, [&](std::size_t i) {
          const auto type = held_type(i);
          return type && extends(*type, *root_type, 0);
        }))
      return root;
  }
  return std::nullopt;
}

bool SymbolTable::extends(std::size_t type, std::size_t ancestor, int depth) const {
  if (type == ancestor) return true;
  if (depth > kMaxChain) return false;
  return std::ranges::any_of(bases_of(type),
                             [&](std::size_t base) { return base != type && extends(base, ancestor, depth + 1); });
}

SymbolTable::Target SymbolTable::import_named(std::size_t file, std::string_view local, int depth) const {
  const auto imports = imports_.find(files_[file].key);
  if (imports == imports_.end()) return {};
  for (const ImportInfo& import : imports->second)
    if (import.local_name == local && local != "*") return follow_import(file, import, depth);
  return {};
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
  if (language == "python") {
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
  if (is_script(language)) {
    const Indexes files = script_module_files(file, module);
    if (files.empty()) return {Target::Kind::external, 0, {}};
    if (!import.lookup_name || import.is_wildcard) return {Target::Kind::module, 0, files};
    return name_in_files(files, *import.lookup_name, depth + 1);
  }
  if (language == "go") {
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
  if (language == "python") return python_module_files(file, module);
  if (is_script(language)) return script_module_files(file, module);
  if (language == "go") return go_package_files(file, module);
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
    std::string folder(folder_of(files_[file].key));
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
  Indexes elsewhere;
  for (const std::size_t candidate : stems->second) {
    const std::string_view key = files_[candidate].key;
    std::string_view root;
    if (key.ends_with("/" + relative + ".py") || key == relative + ".py")
      root = key.substr(0, key.size() - relative.size() - 3);
    else if (key.ends_with("/" + relative + "/__init__.py") || key == relative + "/__init__.py")
      root = key.substr(0, key.size() - relative.size() - 12);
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
// its "main" or its index; `element-ui/src/utils/dom` a path in it); "@/x" and "~/x", the aliases
// bundlers give a project's src folder. Any other package is none of the tree's.
SymbolTable::Indexes SymbolTable::script_module_files(std::size_t file, std::string_view module) const {
  if (module.starts_with('.')) return script_file(join_relative(folder_of(files_[file].key), module));
  // A package's name is the specifier's first part, or its first two where it names a scope.
  std::size_t name_end = module.find('/');
  if (module.starts_with('@') && name_end != std::string_view::npos) name_end = module.find('/', name_end + 1);
  const std::string_view name = module.substr(0, name_end);
  const std::string_view below = name_end == std::string_view::npos ? std::string_view() : module.substr(name_end + 1);
  if (const processing::Package* package = projects_.npm_package(name)) {
    const std::string folder = normalize_path_key(package->folder);
    if (!below.empty()) return script_file(join_relative(folder, below));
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
  const std::string_view folder = folder_of(files_[use.file].key);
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
