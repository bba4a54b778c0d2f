// The symbol table's entries and how the table is built: files, names, holders, projects.
#include "core/parser/relations/symbol_table.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <unordered_set>

#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/relations/symbol_table_detail.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/type_helpers.hpp"

namespace larkspindle::parser {

using namespace symbol_table_detail;

namespace {

// Turns parsed entities into symbol entries and grows the table's indexes as files, entries,
// imports and projects are added. from_entity reads what an entity tells by itself; set_containers
// and set_left_out then add what depends on the rest of its file. Containers have to be set before
// add_entry, because place reads them at the moment an entry goes in. Every path passes through
// normalize_path_key, and file_of_key gives each distinct key one number, which the file indexes
// and the per-entry file list share. Entries are known by their index, so the per-entry vectors
// must grow together.
const RE2& type_name_re() {
  // The only capture is the name. The bracketed group ends at the first closing bracket, so in
  // "Map<List<A>, Order>" the scan resumes at ", Order>" and finds Order as well.
  static const RE2 re(R"(([A-Z][a-zA-Z0-9_]*)(?:\s*[<\[][^>\]]*[>\]])?)");
  return re;
}

void append(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::vector<std::string> first_occurrences(std::vector<std::string> names) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  // insert copies the name into the set before the original is moved out, so the set can still be
  // compared with later names.
  for (std::string& name : names)
    if (seen.insert(name).second) out.push_back(std::move(name));
  return out;
}

// The return type is read before the parameters, so a function returning Order and taking (Order,
// Client) gives Order, Client. Kinds without a branch here give an empty list.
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

bool holds_attributes(std::string_view entity_type) {
  return utils::is_one_of(entity_type, {"class", "struct", "interface"});
}

bool is_callable(std::string_view entity_type) { return utils::is_one_of(entity_type, kCallableTypes); }

namespace {

// Whether a list of words joined by ", " holds one of `words`.
bool holds_word(const model::OptText& joined, std::initializer_list<std::string_view> words) {
  if (!joined) return false;
  std::string_view rest = *joined;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Without a comma the count is npos, and substr takes all that is left as the last word.
    std::string_view word = rest.substr(0, comma);
    while (word.starts_with(' ')) word.remove_prefix(1);
    while (word.ends_with(' ')) word.remove_suffix(1);
    // Whole words are compared: "public, static" is cut into "public" and " static", and the
    // second matches "static" once its space is trimmed.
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
  // Drops leading white space even when `what` does not follow, but consumes `what` only on a
  // match. That lets the calls below ignore the result for parts that are optional.
  const auto skip = [&](std::string_view what) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (!text.starts_with(what)) return false;
    text.remove_prefix(what.size());
    return true;
  };
  skip("(");
  skip("&");
  // For "(&'a mut self, x: u8)" this drops the quote and then "a", stopping at the space, so that
  // "mut " and "self" can be matched next.
  if (skip("'"))
    while (!text.empty() && text.front() != ' ') text.remove_prefix(1);  // a lifetime
  if (skip("mut ")) {
  }
  if (!skip("self")) return false;
  // The next character must not continue the word: "self," and "self:" pass, a parameter named
  // "selfish" does not.
  return text.empty() || !(std::isalnum(static_cast<unsigned char>(text.front())) || text.front() == '_');
}

// Whether the word static stands before the first place the head names `name`.
bool declares_static(std::string_view head, std::string_view name) {
  // When the head does not hold the name, nothing is searched and the answer is false;
  // annotated_as_test searches the whole head in that case.
  const std::size_t at = head.find(name);
  const std::string_view before = head.substr(0, at == std::string_view::npos ? 0 : at);
  for (std::size_t word = before.find("static"); word != std::string_view::npos;
       word = before.find("static", word + 1)) {
    const auto part_of_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Both neighbours are checked, so "static" inside a longer identifier such as "static_cast"
    // does not count; the 6 below is the length of the word.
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
  // The field ends with its line; find gives npos on the last line, and substr then keeps
  // everything.
  rest = rest.substr(0, rest.find('\n'));
  std::string type = stated_type(rest, "python").type;
  // A space or comma left in the type means more than one type or plain prose, as in "str or
  // None", and no single type can be taken from it.
  if (type.find_first_of(" ,") != std::string::npos) return {};
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole type is returned.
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
      // The mark has to end where the word does: "[Test" matches "[Test]" and "[Test(" but not
      // "[TestFixture]". "[TestMethod]" is found through its own mark.
      const std::size_t end = found + mark.size();
      if (end >= before.size() || !(std::isalnum(static_cast<unsigned char>(before[end])) || before[end] == '_'))
        return true;
    }
  return false;
}

}  // namespace

// The holder, container_id, left_out_span and call_sites keep their defaults here, since an entity
// alone does not tell them.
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
  // Recorded before any container is known, so that place_in can tell an owner written in the code
  // from one it filled in itself.
  entry.owner_in_head = !entry.owner.empty();
  TypeFacts type;
  // Keeps the first of equal names, so the bases stay in declared order, those extended before
  // those implemented.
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
    // A return type in the signature wins; the docstring is read only when there is none.
    // returns_in_prose becomes true only when the docstring did give a type.
    if (f->return_type)
      entry.returns = stated_type(*f->return_type, entry.language).type;  // Go's (c *Conn, err error): the first
    else if (model::applies_to(model::LanguageRule::docstring_result_types, entry.language))
      entry.returns_in_prose = !(entry.returns = docstring_return_type(head)).empty();
  } else if (const auto* c = std::get_if<model::Class>(&entity)) {
    if (c->extends) add_bases(*c->extends);
    if (c->implements) add_bases(*c->implements);
    if (holds_attributes(entry.entity_type)) type.attributes = attribute_types(body, entry.language);
  } else if (const auto* i = std::get_if<model::Interface>(&entity)) {
    if (i->extends)
      for (const std::string& base : *i->extends) add_bases(base);
    type.results = interface_results(body, entry.language);
  } else if (entry.entity_type == "type_alias") {
    entry.aliased =
        aliased_type(body.substr(0, std::min(body.size(), kDefinitionHeadBytes)), entry.name, entry.language);
  } else if (holds_attributes(entry.entity_type)) {
    type.attributes = attribute_types(body, entry.language);
    // Embedded types join the bases, so whoever walks bases() finds their members as it finds
    // inherited ones.
    for (std::string& embedded : embedded_types(body, entry.language))
      if (std::ranges::find(type.bases, embedded) == type.bases.end()) type.bases.push_back(std::move(embedded));
  }
  // An entry without type facts allocates nothing; the null pointer reads as empty lists in the
  // accessors and in the comparison.
  if (!type.bases.empty() || !type.attributes.empty() || !type.results.empty())
    entry.type_facts.facts = std::make_shared<const TypeFacts>(std::move(type));
  return entry;
}

const std::vector<std::string>& SymbolEntry::bases() const {
  // The accessors return references, so the empty case needs a list that outlives the call.
  static const std::vector<std::string> none;
  return type_facts.facts ? type_facts.facts->bases : none;
}

const std::vector<std::pair<std::string, std::string>>& SymbolEntry::attributes() const {
  static const std::vector<std::pair<std::string, std::string>> none;
  return type_facts.facts ? type_facts.facts->attributes : none;
}

const std::vector<std::pair<std::string, std::string>>& SymbolEntry::results() const {
  static const std::vector<std::pair<std::string, std::string>> none;
  return type_facts.facts ? type_facts.facts->results : none;
}

void SymbolEntry::place_in(const model::Uuid& id, std::string_view type, std::string_view name) {
  container_id = id;
  holder = is_class_like(type)                               ? Holder::type
           : is_function(type)                               ? Holder::function
           : utils::is_one_of(type, {"module", "namespace"}) ? Holder::scope
                                                             : Holder::other;
  // An owner named in the definition's head is kept. Otherwise a type or scope gives its name,
  // while a function or other holder leaves the owner as it was: a function nested in a function
  // gets none from it.
  if (!owner_in_head && (holder == Holder::type || holder == Holder::scope)) owner = name;
}

bool ResolutionFacts::SharedTypeFacts::operator==(const SharedTypeFacts& other) const {
  static const TypeFacts none;
  // Compares contents, not pointers: two entries built separately with the same bases are equal,
  // and so are a null pointer and facts with three empty lists.
  return (facts ? *facts : none) == (other.facts ? *other.facts : none);
}

void set_left_out(std::vector<SymbolEntry>& entries, const LeftOutLines& lines) {
  // With no left-out lines the spans keep the value they have, 0 for a new entry.
  if (lines.empty()) return;
  for (SymbolEntry& entry : entries) entry.left_out_span = parser::left_out_span(lines, entry.start_line);
}

void set_containers(std::vector<SymbolEntry>& entries, const std::vector<std::optional<std::size_t>>& holders) {
  // Each holder is an index into this same vector and is not range-checked. place_in changes
  // neither name, type nor id, so the result does not depend on whether the holder itself was
  // placed earlier.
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
  // Each match moves `input` past the name and its bracketed group, which is why names inside the
  // brackets are not seen. Names that is_primitive_type accepts are dropped.
  while (RE2::FindAndConsume(&input, type_name_re(), &name))
    if (!utils::is_primitive_type(std::string_view(name.data(), name.size())))
      out.emplace_back(name.data(), name.size());
  return out;
}

std::vector<std::string> extract_types_from_json(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (value.is_string()) return extract_type_names(value.get_ref<const std::string&>());
  // Iteration visits an object's values, so its keys are not searched for types; numbers, booleans
  // and null give nothing.
  if (value.is_array() || value.is_object())  // nlohmann's objects iterate in key order
    for (const auto& item : value) append(out, extract_types_from_json(item));
  return out;
}

// "/src//a/./b.py/" becomes "/src/a/b.py" and "./" becomes ".", while an empty path stays empty.
std::string normalize_path_key(std::string_view path) {
  std::string out;
  if (path.starts_with('/')) out = "/";
  std::size_t at = 0;
  // `at` may equal the size once, after a trailing slash or for an empty path; that round sees an
  // empty part, and end + 1 then ends the loop.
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

// Expects a normalised key, since the lookup compares it byte for byte; two spellings of one path
// would become two files.
std::size_t SymbolTable::file_of_key(std::string key) {
  if (const auto found = file_numbers_.find(key); found != file_numbers_.end()) return found->second;
  const std::size_t number = files_.size();
  const processing::FileScope scope = projects_.scope_of(key);
  // A module's stem: "helpers" for helpers.py, and for helpers/__init__.py and helpers/mod.rs.
  const std::string_view folder = folder_of(key);
  // For "src/billing/tax.py" the folder has 11 bytes, so the name starts at 12, past the slash:
  // "tax.py", with the stem "tax".
  const std::string_view name = std::string_view(key).substr(folder.empty() ? 0 : folder.size() + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const bool package_file = stem == "__init__" || stem == "mod" || stem == "index";
  // A package file is listed under its folder's last component: "web/widgets/index.ts" under
  // "widgets", beside any widgets.ts.
  files_by_stem_[std::string(package_file ? folder.substr(folder.rfind('/') + 1) : stem)].push_back(number);
  const auto [in_folder, new_folder] = files_by_folder_.try_emplace(std::string(folder));
  in_folder->second.push_back(number);
  // Done only for a folder seen for the first time, so each folder is listed once however many
  // files it holds.
  if (new_folder) folders_by_name_[std::string(folder.substr(folder.rfind('/') + 1))].emplace_back(folder);
  const std::string_view platform = source_set_platform(folder);
  // An offset into the key, not a pointer, because moving a short string can move its characters.
  // The subtraction relies on the platform being a view into `key`.
  const auto platform_at = static_cast<std::uint32_t>(platform.empty() ? 0 : platform.data() - key.data());
  const auto folder_size = static_cast<std::uint32_t>(folder.size());
  file_numbers_.emplace(key, number);
  // The key is moved last: folder, stem and platform are views into it, and the map above still
  // has to copy it.
  files_.push_back({std::move(key), {}, scope, folder_size, platform_at, static_cast<std::uint32_t>(platform.size())});
  return number;
}

std::uint64_t SymbolTable::next_table_number() {
  static std::atomic<std::uint64_t> next = 1;
  // Only distinct numbers are needed, not an order against other memory, so relaxed ordering is
  // enough.
  return next.fetch_add(1, std::memory_order_relaxed);
}

void SymbolTable::add_file(std::string_view file_path) {
  ++changes_;
  // A file already known keeps its number and entries.
  file_of_key(normalize_path_key(file_path));
}

void SymbolTable::add_entry(SymbolEntry entry) {
  ++changes_;
  const std::size_t index = entries_.size();
  // The name, path and language are read here and below while `entry` still holds them; it is
  // moved into entries_ further down.
  by_name_[entry.name].push_back(index);
  const std::size_t file = file_of_key(normalize_path_key(entry.file_path));
  files_[file].entries.push_back(index);
  entry_file_.push_back(file);
  // The size is read before the insertion, so families are numbered 0, 1, 2 in order of
  // appearance; a known family keeps its number.
  const auto family = family_numbers_.try_emplace(std::string(model::language_family(entry.language)),
                                                  static_cast<std::uint16_t>(family_numbers_.size()));
  entry_family_.push_back(family.first->second);
  entry_container_.push_back(kNoEntry);
  entries_.push_back(std::move(entry));
  // Comes last because place reads this entry's file and record and writes its container slot.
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
      // This file's list already holds the new entry and those added before it, with or without a
      // holder, so returning to a file after another one's entries still finds its earlier
      // holders.
      for (const std::size_t i : files_[file].entries) adding_ids_.emplace(entries_[i].entity_id, i);
    }
    if (const auto holder = adding_ids_.find(added.container_id); holder != adding_ids_.end())
      entry_container_[entry] = holder->second;
    else
      adding_waiting_[added.container_id].push_back(entry);
  }
  // Entries without a holder are recorded too, since they may be the holder of what follows.
  // emplace keeps the first entry of an id.
  if (adding_file_ == file) adding_ids_.emplace(added.entity_id, entry);
  if (adding_waiting_.empty()) return;
  // If a method is added before its class, it waits under the class's id; adding the class fills
  // the method's container here. A member whose holder is not added keeps kNoEntry.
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
  ++changes_;
  projects_ = std::move(projects);
  // Files already added took their scope from the former layout, so it is worked out again; files
  // added later get theirs in file_of_key. Projects can thus be set before or after the files.
  for (File& file : files_) file.scope = projects_.scope_of(file.key);
}

std::optional<std::size_t> SymbolTable::first_entry(std::size_t file) const {
  if (files_[file].entries.empty()) return std::nullopt;
  return files_[file].entries.front();
}

std::string SymbolTable::file_language(std::size_t file) const {
  if (const auto first = first_entry(file)) return entries_[*first].language;
  // The file name decides only when there are no entries; an unrecognised name gives an empty
  // string.
  return detect_language_from_filename(files_[file].key).value_or("");
}

void SymbolTable::add_imports(std::string_view file_path, std::vector<ImportInfo> imports) {
  ++changes_;
  // Only the import list is stored: the file gets no number from this, so it must also come
  // through add_file or add_entry to be known.
  imports_[normalize_path_key(file_path)] = std::move(imports);
}

}  // namespace larkspindle::parser
