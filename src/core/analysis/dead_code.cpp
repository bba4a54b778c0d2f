#include "core/analysis/dead_code.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

#include "core/analysis/maintained_code.hpp"
#include "core/analysis/python_exports.hpp"
#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/processing/projects.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace {

using model::applies_to;
using model::LanguageRule;

// Columns 7 and 8: the stored decorators (a JSON array), and the head of a body where a language
// writes its annotations inside the declaration (`@Test\n    void adds()`); 9 and 10, a class's
// declared bases; 11, whether a Go function has a receiver.
constexpr std::string_view kEntityQuery = R"(SELECT id, name, file_path, start_line, language, type,
            (CASE WHEN COALESCE(json_extract(data, '$.access_modifiers'), '') LIKE '%public%'
                  OR COALESCE(json_extract(data, '$.access_modifiers'), '') LIKE 'pub%'
             THEN 1 ELSE 0 END) as is_public,
            json_extract(data, '$.decorators'),
            (CASE WHEN language IN ('java', 'kotlin', 'scala') AND substr(body, 1, 1) = '@'
             THEN substr(body, 1, 512) END),
            (CASE WHEN type = 'class' THEN json_extract(data, '$.extends') END),
            (CASE WHEN type = 'class' THEN json_extract(data, '$.implements') END),
            (CASE WHEN language = 'go' THEN substr(body, 1, 6) IN ('func (', 'func(') ELSE 0 END)
            FROM entities WHERE type IN ('function', 'class')
            -- Declarative, schema and markup languages have no call graph:
            -- a function there is never called, so reporting it as unused
            -- would be meaningless.
            AND language NOT IN ('graphql', 'html', 'css', 'sql'))";


// The names of the types each type extends or implements, as the index resolved them.
constexpr std::string_view kBaseNamesQuery =
    "SELECT r.source_id, e.name FROM relationships r JOIN entities e ON e.id = r.target_id "
    "WHERE r.relationship_type IN ('inherits', 'implements')";

constexpr std::string_view kCallSitesQuery = "SELECT call_sites, language FROM files WHERE call_sites IS NOT NULL";

// A member call on a value whose type the code does not state (a parameter, an attribute, what a
// call returns): any method of the name may be the one it reaches.
bool is_untyped_member_call(const parser::CallSite& site) {
  using parser::Head;
  using parser::Receiver;
  if (site.head == Head::typed || (site.head == Head::returned && !site.type.empty())) return false;
  if (site.receiver == Receiver::expression) return true;
  return site.receiver == Receiver::named && !site.scoped &&
         (site.head != Head::unbound || site.path.find('.') != std::string::npos);
}

constexpr std::string_view kPackageInitQuery =
    "SELECT path, imports FROM files WHERE path = '__init__.py' OR path LIKE '%/__init__.py'";

// Edges whose target another entity thereby uses.
constexpr model::RelationshipType kCountedEdges[] = {
    model::RelationshipType::Calls, model::RelationshipType::Inherits, model::RelationshipType::Implements,
    model::RelationshipType::Uses, model::RelationshipType::References};

bool is_counted_edge(model::RelationshipType type) { return std::ranges::find(kCountedEdges, type) != std::end(kCountedEdges); }

// The edges dead code reads: those that count as uses, and which type each method belongs to. The
// reverse edges, half the table, are left to the database. Types are matched in any case, as
// parse_relationship_type reads them.
std::string relationship_query() {
  std::vector<std::string> types{fmt::format("'{}'", model::to_string(model::RelationshipType::MethodOf))};
  for (const model::RelationshipType type : kCountedEdges) types.push_back(fmt::format("'{}'", model::to_string(type)));
  return fmt::format("SELECT source_id, target_id, relationship_type FROM relationships "
                     "WHERE relationship_type COLLATE NOCASE IN ({})",
                     fmt::join(types, ", "));
}

// The annotations written at the head of a declaration: "@Test @Timeout(5) void f()" gives Test
// and Timeout.
std::vector<std::string> leading_annotations(std::string_view head) {
  std::vector<std::string> out;
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < head.size() && (utils::is_ascii_blank(head[at]) || head[at] == '\n')) ++at;
  };
  for (skip_space(); at < head.size() && head[at] == '@'; skip_space()) {
    const std::size_t start = ++at;
    while (at < head.size() && (utils::is_ascii_word_char(head[at]) || head[at] == '.' || head[at] == '$')) ++at;
    if (at == start) break;
    out.emplace_back(head.substr(start, at - start));
    skip_space();
    if (at < head.size() && head[at] == '(') {
      for (int depth = 0; at < head.size(); ++at) {
        if (head[at] == '(') ++depth;
        if (head[at] == ')' && --depth == 0) {
          ++at;
          break;
        }
      }
    }
  }
  return out;
}

std::vector<std::string> markers_of(const std::optional<std::string>& decorators,
                                    const std::optional<std::string>& annotated_head) {
  std::vector<std::string> out;
  if (decorators && *decorators != "[]") {
    const auto parsed = nlohmann::json::parse(*decorators, nullptr, false);
    if (parsed.is_array()) {
      for (const auto& item : parsed)
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  if (annotated_head) {
    for (auto& annotation : leading_annotations(*annotated_head)) out.push_back(std::move(annotation));
  }
  return out;
}

UnusedEntity unused(const EntityInfo& info, std::string_view entity_type, std::string_view reason) {
  return {info.name,           info.file_path,
          info.language,       std::string(entity_type),
          std::string(reason), info.is_public ? 0.5 : 0.9,
          info.start_line};
}

std::string_view parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

Result<void> DeadCodeDetector::load_entities() {
  const auto left_out = LS_TRY(unmaintained_files(db_));
  auto conn = LS_TRY(db_.get());
  std::vector<EntityInfo> functions;
  std::vector<EntityInfo> classes;
  auto stmt = LS_TRY(conn->prepare(kEntityQuery));
  while (LS_TRY(stmt.step())) {
    const db::Row row = stmt.row();
    const auto type = LS_TRY(row.get<std::string>(5));
    EntityInfo info{LS_TRY(row.get<std::string>(0)),   LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2)),
                    LS_TRY(row.get<std::uint32_t>(3)), LS_TRY(row.get<std::string>(4)), LS_TRY(row.get<int>(6)) == 1};
    if (left_out.contains(info.file_path)) continue;
    // Stored data a build of another shape wrote reads as no markers, never as a failed run.
    const auto decorators = row.get<std::optional<std::string>>(7);
    const auto head = row.get<std::optional<std::string>>(8);
    info.markers = markers_of(decorators ? *decorators : std::nullopt, head ? *head : std::nullopt);
    for (const int column : {9, 10})
      if (const auto declared = row.get<std::optional<std::string>>(column); declared && *declared)
        for (auto& base : parser::base_names(**declared)) info.bases.push_back(std::move(base));
    info.has_receiver = row.get<int>(11).value_or(0) == 1;
    (type == "class" ? classes : functions).push_back(std::move(info));
  }
  functions_ = std::move(functions);
  classes_ = std::move(classes);
  return {};
}

Result<void> DeadCodeDetector::build_relationship_graphs() {
  std::unordered_set<std::string_view> loaded_ids;
  for (const auto* list : {&functions_, &classes_})
    for (const auto& e : *list) loaded_ids.insert(e.id);
  auto conn = LS_TRY(db_.get());
  auto stmt = LS_TRY(conn->prepare(relationship_query()));
  // The few type texts of the table, each parsed once.
  std::unordered_map<std::string, std::optional<model::RelationshipType>> types;
  while (LS_TRY(stmt.step())) {
    const db::Row row = stmt.row();
    auto source = LS_TRY(row.get<std::string>(0));
    auto target = LS_TRY(row.get<std::string>(1));
    auto text = LS_TRY(row.get<std::string>(2));
    auto parsed = types.find(text);
    if (parsed == types.end()) {
      auto type = model::parse_relationship_type(text);
      parsed = types.emplace(std::move(text), type ? std::optional(*type) : std::nullopt).first;
    }
    const std::optional<model::RelationshipType> type = parsed->second;
    if (!type) continue;
    using enum model::RelationshipType;
    if (*type == MethodOf) {
      if (loaded_ids.contains(source)) owner_.try_emplace(std::move(source), std::move(target));
      continue;
    }
    if (!is_counted_edge(*type) || source == target) continue;  // a function calling itself is no use of it
    if (*type == Inherits || *type == Implements) bases_[std::move(source)].push_back(target);
    referenced_.insert(std::move(target));
  }
  auto names = LS_TRY(conn->prepare(kBaseNamesQuery));
  while (LS_TRY(names.step())) {
    const db::Row row = names.row();
    base_names_[LS_TRY(row.get<std::string>(0))].push_back(LS_TRY(row.get<std::string>(1)));
  }
  LS_TRY(mark_dispatched_names());
  mark_outside_base_overrides();
  // An override used through its base shares that use with its stub, and a stub's use reaches the
  // definition's overrides: the groups share before and after the bases do.
  const auto groups = name_groups();
  share_uses_within(groups);
  share_base_method_uses();
  share_uses_within(groups);
  return {};
}

std::unordered_map<std::string_view, std::vector<const EntityInfo*>> DeadCodeDetector::methods_by_type() const {
  std::unordered_map<std::string_view, std::vector<const EntityInfo*>> out;
  for (const auto& f : functions_)
    if (const auto owner = owner_.find(f.id); owner != owner_.end()) out[owner->second].push_back(&f);
  return out;
}

// A method of a class that extends a base outside the tree, at any remove, and overrides nothing
// the tree defines, may be what that base calls (Thread.run, NodeVisitor.visit_Name, Handler.emit):
// the tree cannot know, so it counts as used, and so do its overrides; so does a class declared in
// such a class's body, which the base may read (Django's `class Meta`). A base outside the tree is
// a declared one the index resolved to none of its types, unless it calls no method of its
// subclasses (calls_no_overrides).
void DeadCodeDetector::mark_outside_base_overrides() {
  std::unordered_map<std::string_view, const EntityInfo*> class_by_id;
  for (const auto& c : classes_) class_by_id.emplace(c.id, &c);
  const auto extends_outside = [&](const EntityInfo& type) {
    const auto resolved = base_names_.find(type.id);
    return std::ranges::any_of(type.bases, [&](const std::string& base) {
      if (calls_no_overrides(base)) return false;
      const std::string_view last = std::string_view(base).substr(base.find_last_of(".:") + 1);
      return resolved == base_names_.end() || std::ranges::find(resolved->second, last) == resolved->second.end();
    });
  };
  // The types a type extends in the tree, at any remove, itself first.
  const auto ancestry = [&](const std::string& type) {
    std::vector<const std::string*> out{&type};
    for (std::size_t at = 0; at < out.size() && out.size() <= 64; ++at)
      if (const auto found = bases_.find(*out[at]); found != bases_.end())
        for (const std::string& base : found->second)
          if (std::ranges::none_of(out, [&](const std::string* seen) { return *seen == base; })) out.push_back(&base);
    return out;
  };
  const auto methods = methods_by_type();
  const auto defines = [&](const std::string& type, std::string_view name) {
    const auto found = methods.find(type);
    return found != methods.end() &&
           std::ranges::any_of(found->second, [&](const EntityInfo* m) { return m->name == name; });
  };
  std::unordered_set<std::string_view> outside_types;
  for (const auto& type : classes_) {
    const auto ancestors = ancestry(type.id);
    const bool outside = std::ranges::any_of(ancestors, [&](const std::string* id) {
      const auto ancestor = class_by_id.find(*id);
      return ancestor != class_by_id.end() && extends_outside(*ancestor->second);
    });
    if (!outside) continue;
    outside_types.insert(type.id);
    const auto members = methods.find(type.id);
    if (members == methods.end()) continue;
    for (const EntityInfo* method : members->second) {
      const bool overrides = std::any_of(ancestors.begin() + 1, ancestors.end(),
                                         [&](const std::string* id) { return defines(*id, method->name); });
      if (!overrides) referenced_.insert(method->id);
    }
  }
  for (const auto& c : classes_)
    if (const auto owner = owner_.find(c.id); owner != owner_.end() && outside_types.contains(owner->second))
      referenced_.insert(c.id);
}

// A method whose name some call or attribute makes on a value of no stated type is used: the call
// may reach it (`node.as_const()` reaches the override of every node class, `option.process()`
// each of the unrelated classes defining it, `callback=handler.on_done` whichever class `handler`
// is of).
Result<void> DeadCodeDetector::mark_dispatched_names() {
  std::unordered_set<std::string_view> class_ids;
  for (const auto& c : classes_) class_ids.insert(c.id);
  // The names called or read so, by the language family that may reach them (model::language_family).
  std::unordered_map<std::string, std::unordered_set<std::string>> called;
  struct Prefix {
    std::string caller;  // the entity whose code builds the name
    std::string start;
    bool own = false;  // looked up on the caller's own object
    std::string family;
  };
  std::vector<Prefix> prefixes;
  auto conn = LS_TRY(db_.get());
  auto stmt = LS_TRY(conn->prepare(kCallSitesQuery));
  while (LS_TRY(stmt.step())) {
    // Sites a build of another shape stored read as none, never as a failed run.
    auto entities = parser::sites_from_json(LS_TRY(stmt.row().get<std::string>(0)));
    if (!entities) continue;
    const std::string family(model::language_family(LS_TRY(stmt.row().get<std::string>(1))));
    auto& of_family = called[family];
    for (auto& [id, sites] : *entities)
      for (parser::CallSite& site : sites) {
        if (site.prefix)
          prefixes.push_back({id, std::move(site.name), site.receiver == parser::Receiver::self, family});
        else if (is_untyped_member_call(site))
          of_family.insert(std::move(site.name));
      }
  }
  for (const auto& f : functions_) {
    const auto owner = owner_.find(f.id);
    if (owner == owner_.end() || !class_ids.contains(owner->second)) continue;
    if (const auto names = called.find(std::string(model::language_family(f.language)));
        names != called.end() && names->second.contains(f.name))
      referenced_.insert(f.id);
  }
  if (prefixes.empty()) return {};
  // A getattr of the caller's own object looks in its class hierarchy: the types joined to its
  // class by extending one another, at any remove and either way.
  std::unordered_map<std::string_view, std::string_view> family;  // type id -> a representative
  const std::function<std::string_view(std::string_view)> root = [&](std::string_view type) -> std::string_view {
    const auto found = family.find(type);
    if (found == family.end() || found->second == type) return type;
    return found->second = root(found->second);
  };
  for (const auto& [type, bases] : bases_)
    for (const std::string& base : bases) family[root(type)] = root(base);
  const auto type_of = [&](const std::string& entity) -> std::optional<std::string_view> {
    if (class_ids.contains(entity)) return root(entity);
    const auto owner = owner_.find(entity);
    if (owner == owner_.end() || !class_ids.contains(owner->second)) return std::nullopt;
    return root(owner->second);
  };
  for (const auto& f : functions_) {
    const auto type = type_of(f.id);
    if (!type) continue;
    for (const Prefix& prefix : prefixes)
      if (f.name.starts_with(prefix.start) && model::language_family(f.language) == prefix.family &&
          (!prefix.own || type_of(prefix.caller) == type)) {
        referenced_.insert(f.id);
        break;
      }
  }
  return {};
}

// The Python functions (or classes) bearing one name in one scope are one to their callers,
// whichever of them a call was resolved to: the overload stubs and the definition, the definitions
// of the branches of an `if`, and a stub file's declaration beside the module's (`m.pyi`, `m.py`).
// So are a class's declarations in the languages that reopen classes (Ruby's `class Thor` in each
// of its files), wherever they stand.
std::vector<std::vector<const EntityInfo*>> DeadCodeDetector::name_groups() const {
  std::unordered_map<std::string_view, std::string_view> names;  // entity id -> name, of the possible owners
  for (const auto* list : {&functions_, &classes_})
    for (const auto& e : *list) names.emplace(e.id, e.name);
  // (is a class, module, owner's name, name) -> the entities
  std::map<std::tuple<bool, std::string_view, std::string_view, std::string_view>, std::vector<const EntityInfo*>>
      groups;
  for (const auto* list : {&functions_, &classes_}) {
    for (const auto& e : *list) {
      const bool reopened = list == &classes_ && applies_to(LanguageRule::reopened_classes, e.language);
      if (e.language != "python" && !reopened) continue;
      std::string_view module = reopened ? std::string_view() : std::string_view(e.file_path);
      if (module.ends_with(".pyi")) module.remove_suffix(1);
      std::string_view owner;
      if (const auto found = owner_.find(e.id); found != owner_.end()) {
        if (const auto name = names.find(found->second); name != names.end()) owner = name->second;
      }
      groups[{list == &classes_, module, owner, e.name}].push_back(&e);
    }
  }
  std::vector<std::vector<const EntityInfo*>> out;
  for (auto& [key, members] : groups)
    if (members.size() > 1) out.push_back(std::move(members));
  return out;
}

void DeadCodeDetector::share_uses_within(const std::vector<std::vector<const EntityInfo*>>& groups) {
  for (const auto& members : groups) {
    if (std::ranges::none_of(members, [&](const EntityInfo* m) { return referenced_.contains(m->id); })) continue;
    for (const EntityInfo* member : members) referenced_.insert(member->id);
  }
}

// A call on a base type reaches every override of the method: a method whose name a type its class
// extends or implements (at any remove) defines, and uses there, is used.
void DeadCodeDetector::share_base_method_uses() {
  if (bases_.empty()) return;
  // Type id -> the names of its members that are used.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> used_members;
  for (const auto& f : functions_) {
    const auto owner = owner_.find(f.id);
    if (owner != owner_.end() && referenced_.contains(f.id)) used_members[owner->second].insert(f.name);
  }
  const auto uses_member = [&](const std::string& type, std::string_view name) {
    const auto members = used_members.find(type);
    return members != used_members.end() && members->second.contains(name);
  };
  std::vector<std::string> reached;
  for (const auto& f : functions_) {
    const auto owner = owner_.find(f.id);
    if (owner == owner_.end() || !bases_.contains(owner->second) || referenced_.contains(f.id)) continue;
    std::unordered_set<std::string_view> seen{owner->second};
    std::deque<const std::string*> queue{&owner->second};
    bool used = false;
    while (!queue.empty() && !used) {
      const auto found = bases_.find(*queue.front());
      queue.pop_front();
      if (found == bases_.end()) continue;
      for (const std::string& base : found->second) {
        if (!seen.insert(base).second) continue;
        used = used || uses_member(base, f.name);
        queue.push_back(&base);
      }
    }
    if (used) reached.push_back(f.id);
  }
  for (auto& id : reached) referenced_.insert(std::move(id));
}

// A package's `__init__.py` exports the names its `__all__` lists, or, without one, the public names
// it imports: each is the package's interface, used by whoever imports the package.
Result<void> DeadCodeDetector::mark_package_exports(const AnalysisTarget& target) {
  struct Package {
    std::vector<parser::ImportInfo> imports;
    std::optional<std::vector<std::string>> listed;  // its __all__
  };
  std::unordered_map<std::string, Package> packages;
  std::unordered_set<std::string> paths;  // of every indexed file holding a function or class
  for (const auto* list : {&functions_, &classes_})
    for (const auto& e : *list) paths.insert(e.file_path);
  {
    auto conn = LS_TRY(db_.get());
    auto stmt = LS_TRY(conn->prepare(kPackageInitQuery));
    while (LS_TRY(stmt.step())) {
      const db::Row row = stmt.row();
      auto path = LS_TRY(row.get<std::string>(0));
      Package package;
      if (const auto stored = row.get<std::optional<std::string>>(1); stored && *stored)
        if (auto imports = parser::imports_from_json(**stored)) package.imports = std::move(*imports);
      if (const auto source = target.read_source(path)) package.listed = names_in_all(*source);
      paths.insert(path);
      packages.emplace(std::move(path), std::move(package));
    }
  }
  if (packages.empty()) return {};

  // The functions and classes at the top level of their files, by file and name: a function whose
  // owner is a class or a function is a member; a class is taken wherever it stands.
  std::unordered_set<std::string_view> ids;
  for (const auto* list : {&functions_, &classes_})
    for (const auto& e : *list) ids.insert(e.id);
  std::map<std::pair<std::string_view, std::string_view>, const EntityInfo*> top_level;
  for (const auto* list : {&functions_, &classes_}) {
    for (const auto& e : *list) {
      const auto owner = owner_.find(e.id);
      if (owner == owner_.end() || !ids.contains(owner->second)) top_level.try_emplace({e.file_path, e.name}, &e);
    }
  }

  // The file of the module `module_path` imported from the file at `from`, if the index holds it.
  const auto module_file = [&](std::string_view from, std::string_view module_path) -> std::optional<std::string> {
    std::size_t dots = 0;
    while (dots < module_path.size() && module_path[dots] == '.') ++dots;
    std::string rest(module_path.substr(dots));
    std::ranges::replace(rest, '.', '/');
    const auto candidates_below = [&](std::string_view folder) -> std::optional<std::string> {
      const std::string base = rest.empty() ? std::string(folder) : fmt::format("{}/{}", folder, rest);
      for (const auto& candidate : {base + ".py", base + "/__init__.py"})
        if (paths.contains(candidate)) return candidate;
      return std::nullopt;
    };
    std::string_view folder = parent_folder(from);
    if (dots > 0) {
      for (std::size_t up = 1; up < dots; ++up) folder = parent_folder(folder);
      return candidates_below(folder);
    }
    // An absolute module: the first folder above the importing file that holds it.
    for (; !folder.empty(); folder = parent_folder(folder))
      if (auto found = candidates_below(folder)) return found;
    return std::nullopt;
  };

  constexpr int kMaxReexportHops = 8;
  std::function<const EntityInfo*(const std::string&, const std::string&, int)> resolve =
      [&](const std::string& path, const std::string& name, int hops) -> const EntityInfo* {
    if (const auto defined = top_level.find({path, name}); defined != top_level.end()) return defined->second;
    const auto package = packages.find(path);
    if (package == packages.end() || hops >= kMaxReexportHops) return nullptr;
    for (const parser::ImportInfo& import : package->second.imports) {
      const bool binds = import.local_name == name && import.lookup_name;
      if (!binds && !import.is_wildcard) continue;
      const auto file = module_file(path, import.module_path);
      if (!file) continue;
      if (const EntityInfo* found = resolve(*file, binds ? *import.lookup_name : name, hops + 1)) return found;
    }
    return nullptr;
  };

  for (const auto& [path, package] : packages) {
    std::vector<std::string> exported;
    if (package.listed) {
      exported = *package.listed;
    } else {
      for (const parser::ImportInfo& import : package.imports)
        if (import.lookup_name && !import.local_name.starts_with('_')) exported.push_back(import.local_name);
    }
    for (const std::string& name : exported)
      if (const EntityInfo* entity = resolve(path, name, 0)) entry_points_.insert(entity->id);
  }
  return {};
}

Result<void> DeadCodeDetector::identify_entry_points(const AnalysisTarget& target) {
  struct FileRules {
    std::string path_below;
    bool test = false;
  };
  std::unordered_map<std::string_view, FileRules> files;
  const auto rules_for = [&](const std::string& path) -> const FileRules& {
    auto [at, added] = files.try_emplace(path);
    if (added) {
      at->second.path_below = target.path_below(path);
      std::string_view below = at->second.path_below;
      while (below.starts_with('/')) below.remove_prefix(1);
      at->second.test = processing::is_test_path(below);
    }
    return at->second;
  };
  std::unordered_set<std::string_view> test_classes;
  for (const auto& function : functions_) {
    const FileRules& rules = rules_for(function.file_path);
    const RuntimeCaller caller = runtime_caller(function, rules.path_below, rules.test);
    if (caller != RuntimeCaller::none || is_entry_point(function, rules.path_below)) entry_points_.insert(function.id);
    if (caller == RuntimeCaller::test_runner) {
      if (const auto owner = owner_.find(function.id); owner != owner_.end()) test_classes.insert(owner->second);
    }
  }
  for (const auto& c : classes_) {
    const FileRules& rules = rules_for(c.file_path);
    if (test_classes.contains(c.id) || runtime_caller(c, rules.path_below, rules.test) == RuntimeCaller::framework)
      entry_points_.insert(c.id);
  }
  LS_TRY(mark_package_exports(target));
  LS_TRY(mark_go_entry_points(target));
  LS_TRY(mark_ruby_entry_points(target));
  return mark_template_names(target);
}

std::vector<UnusedEntity> DeadCodeDetector::find_unused_functions() const {
  std::vector<UnusedEntity> out;
  for (const auto& f : functions_) {
    if (!entry_points_.contains(f.id) && !referenced_.contains(f.id)) {
      out.push_back(unused(f, "function", "No incoming calls or references"));
    }
  }
  return out;
}

std::vector<UnusedEntity> DeadCodeDetector::find_unused_classes() const {
  std::vector<UnusedEntity> out;
  for (const auto& c : classes_) {
    if (!entry_points_.contains(c.id) && !referenced_.contains(c.id))
      out.push_back(unused(c, "class", "No instantiations or inheritance"));
  }
  return out;
}

void DeadCodeReport::generate_recommendations() {
  std::vector<std::string> out;
  if (!unused_functions.empty()) {
    out.push_back(fmt::format("Consider removing {} unused functions to reduce code maintenance burden",
                              unused_functions.size()));
  }
  if (!unused_classes.empty()) {
    out.push_back(fmt::format("Review {} unused classes - they may be candidates for removal", unused_classes.size()));
  }
  if (!unused_files.empty()) {
    out.push_back(fmt::format("{} files appear to be unused and could be deleted", unused_files.size()));
  }
  if (out.empty()) out.emplace_back("No dead code detected - your codebase is clean!");
  recommendations = std::move(out);
}

AnalysisFinding dead_code_finding(const UnusedEntity& entity) {
  auto finding = AnalysisFinding::make(AnalysisType::DeadCode, Severity::Medium,
                                       fmt::format("Unused {}: {}", entity.entity_type, entity.name), entity.reason);
  finding.file_path = entity.file_path;
  finding.line_number = entity.line_number;
  finding.metadata = nlohmann::json{
      {"entity_name", entity.name},
      {"entity_type", entity.entity_type},
      {"language", entity.language},
      {"reason", entity.reason},
      {"confidence", std::isfinite(entity.confidence) ? nlohmann::json(entity.confidence) : nlohmann::json(nullptr)}};
  return finding;
}

}  // namespace larkspindle::analysis
