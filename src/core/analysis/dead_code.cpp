#include "core/analysis/dead_code.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <cmath>
#include <deque>
#include <functional>
#include <locale>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

#include "core/analysis/python_exports.hpp"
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
// writes its annotations inside the declaration (`@Test\n    void adds()`).
constexpr std::string_view kEntityQuery = R"(SELECT id, name, file_path, start_line, language, type,
            (CASE WHEN COALESCE(json_extract(data, '$.access_modifiers'), '') LIKE '%public%'
                  OR COALESCE(json_extract(data, '$.access_modifiers'), '') LIKE 'pub%'
             THEN 1 ELSE 0 END) as is_public,
            json_extract(data, '$.decorators'),
            (CASE WHEN language IN ('java', 'kotlin', 'scala') AND substr(body, 1, 1) = '@'
             THEN substr(body, 1, 512) END)
            FROM entities WHERE type IN ('function', 'class')
            -- Declarative, schema and markup languages have no call graph:
            -- a function there is never called, so reporting it as unused
            -- would be meaningless.
            AND language NOT IN ('graphql', 'html', 'css', 'sql'))";

constexpr std::string_view kRelationshipQuery = "SELECT source_id, target_id, relationship_type FROM relationships";

constexpr std::string_view kCallSitesQuery = "SELECT call_sites FROM files WHERE call_sites IS NOT NULL";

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

constexpr std::array<std::string_view, 11> kEntryNames = {
    "main", "__main__", "run", "start", "init", "initialize", "bootstrap", "launch", "serve", "listen", "handler"};
constexpr std::array<std::string_view, 8> kEntryPathParts = {"main",     "app",   "server",  "api",
                                                             "endpoint", "route", "handler", "controller"};
constexpr std::array<std::string_view, 13> kRouteMarkers = {
    "@app.route", "@GetMapping", "@PostMapping", "@RequestMapping", "@route",   "@router",    "@action",
    "@handler",   "@api_view",   "@app.get",     "@app.post",       "@app.put", "@app.delete"};

// Decorators whose function the language calls as an attribute is read or written: `property` and
// the descriptors named after it (`cached_property`, `locked_cached_property`, `abstractproperty`),
// and a property's accessors (`@name.setter`).
constexpr std::string_view kPropertyDecorator = "property";
constexpr std::array<std::string_view, 3> kPropertyAccessors = {"setter", "getter", "deleter"};
// The set-up and tear-down hooks unittest and pytest call by name in a test file.
constexpr std::array<std::string_view, 16> kPythonTestHooks = {
    "setUp",          "tearDown",          "setUpClass",     "tearDownClass",     "setUpModule",  "tearDownModule",
    "asyncSetUp",     "asyncTearDown",     "setup_module",   "teardown_module",   "setup_function",
    "teardown_function", "setup_class",    "teardown_class", "setup_method",      "teardown_method"};
// What Go's test runner calls in a _test.go file: TestX, BenchmarkX, ExampleX, FuzzX, where X does
// not begin with a lower-case letter.
constexpr std::array<std::string_view, 4> kGoTestPrefixes = {"Test", "Benchmark", "Example", "Fuzz"};
// JUnit's (and TestNG's, and Kotlin's test libraries') annotations of what the runner calls.
constexpr std::array<std::string_view, 13> kTestAnnotations = {
    "Test",      "ParameterizedTest", "RepeatedTest", "TestFactory", "TestTemplate", "BeforeEach", "AfterEach",
    "BeforeAll", "AfterAll",          "Before",       "After",       "BeforeClass",  "AfterClass"};
// Rust's test harness: #[test], #[bench], and the async runtimes' #[tokio::test] and the like.
constexpr std::array<std::string_view, 2> kRustTestAttributes = {"test", "bench"};

// Edges whose target another entity thereby uses.
bool is_counted_edge(model::RelationshipType type) {
  using enum model::RelationshipType;
  return type == Calls || type == Inherits || type == Implements || type == Uses || type == References;
}

std::string ascii_lower(std::string_view text) {
  return boost::algorithm::to_lower_copy(std::string(text), std::locale::classic());
}

// "pytest.fixture" -> "fixture", "tokio::test" -> "test", "org.junit.Test" -> "Test".
std::string_view last_segment(std::string_view marker) {
  const auto at = marker.find_last_of(".:");
  return at == std::string_view::npos ? marker : marker.substr(at + 1);
}

bool any_marker(const EntityInfo& entity, auto&& test) {
  return std::ranges::any_of(entity.markers, [&](const std::string& m) { return test(std::string_view(m)); });
}

bool is_one_of(std::string_view word, const auto& words) { return std::ranges::find(words, word) != words.end(); }

bool is_dunder(std::string_view name) { return name.size() > 4 && name.starts_with("__") && name.ends_with("__"); }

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

bool is_entry_point(const EntityInfo& function, std::string_view path_for_rules) {
  const std::string name = ascii_lower(function.name);
  for (const auto word : kEntryNames) {
    if (name == word || function.name.ends_with(fmt::format("::{}", word))) return true;
  }
  if (function.is_public) {
    const std::string path = ascii_lower(path_for_rules);
    for (const auto part : kEntryPathParts) {
      if (path.find(part) != std::string::npos) return true;
    }
  }
  // A route marker is written as a decorator or an annotation; the name holds one where a reader
  // kept it there.
  const auto routed = [](std::string_view text) {
    return std::ranges::any_of(kRouteMarkers, [&](std::string_view marker) {
      return boost::algorithm::icontains(text, marker, std::locale::classic());
    });
  };
  return routed(function.name) || any_marker(function, [&](std::string_view m) { return routed("@" + std::string(m)); });
}

RuntimeCaller runtime_caller(const EntityInfo& function, bool in_test_file) {
  const std::string_view name = function.name;
  if (any_marker(function, [](std::string_view m) { return is_one_of(last_segment(m), kTestAnnotations); }))
    return RuntimeCaller::test_runner;
  if (applies_to(LanguageRule::python_runtime_callers, function.language)) {
    if (is_dunder(name)) return RuntimeCaller::language;
    const bool property = any_marker(function, [](std::string_view m) {
      return last_segment(m).ends_with(kPropertyDecorator) ||
             (m.find('.') != std::string_view::npos && is_one_of(last_segment(m), kPropertyAccessors));
    });
    if (property) return RuntimeCaller::language;
    if (any_marker(function, [](std::string_view m) { return last_segment(m) == "fixture"; }))
      return RuntimeCaller::test_runner;
    if (in_test_file && (name.starts_with("test") || name.starts_with("pytest_") || is_one_of(name, kPythonTestHooks)))
      return RuntimeCaller::test_runner;
  } else if (applies_to(LanguageRule::go_test_runner, function.language)) {
    if (in_test_file && function.file_path.ends_with("_test.go")) {
      for (const std::string_view prefix : kGoTestPrefixes) {
        if (name.starts_with(prefix) &&
            (name.size() == prefix.size() || !(name[prefix.size()] >= 'a' && name[prefix.size()] <= 'z')))
          return RuntimeCaller::test_runner;
      }
    }
  } else if (applies_to(LanguageRule::rust_test_attributes, function.language)) {
    if (any_marker(function, [](std::string_view m) { return is_one_of(m, kRustTestAttributes) || m.ends_with("::test"); }))
      return RuntimeCaller::test_runner;
  }
  return RuntimeCaller::none;
}

Result<void> DeadCodeDetector::load_entities() {
  auto conn = LS_TRY(db_.get());
  std::vector<EntityInfo> functions;
  std::vector<EntityInfo> classes;
  auto stmt = LS_TRY(conn->prepare(kEntityQuery));
  while (LS_TRY(stmt.step())) {
    const db::Row row = stmt.row();
    const auto type = LS_TRY(row.get<std::string>(5));
    EntityInfo info{LS_TRY(row.get<std::string>(0)),   LS_TRY(row.get<std::string>(1)), LS_TRY(row.get<std::string>(2)),
                    LS_TRY(row.get<std::uint32_t>(3)), LS_TRY(row.get<std::string>(4)), LS_TRY(row.get<int>(6)) == 1};
    // Stored data a build of another shape wrote reads as no markers, never as a failed run.
    const auto decorators = row.get<std::optional<std::string>>(7);
    const auto head = row.get<std::optional<std::string>>(8);
    info.markers = markers_of(decorators ? *decorators : std::nullopt, head ? *head : std::nullopt);
    (type == "class" ? classes : functions).push_back(std::move(info));
  }
  functions_ = std::move(functions);
  classes_ = std::move(classes);
  return {};
}

Result<void> DeadCodeDetector::build_relationship_graphs() {
  std::unordered_set<std::string_view> function_ids;
  for (const auto& f : functions_) function_ids.insert(f.id);
  auto conn = LS_TRY(db_.get());
  auto stmt = LS_TRY(conn->prepare(kRelationshipQuery));
  while (LS_TRY(stmt.step())) {
    const db::Row row = stmt.row();
    auto source = LS_TRY(row.get<std::string>(0));
    auto target = LS_TRY(row.get<std::string>(1));
    const auto type = model::parse_relationship_type(LS_TRY(row.get<std::string>(2)));
    if (!type) continue;
    using enum model::RelationshipType;
    if (*type == MethodOf) {
      if (function_ids.contains(source)) owner_.try_emplace(std::move(source), std::move(target));
      continue;
    }
    if (!is_counted_edge(*type) || source == target) continue;  // a function calling itself is no use of it
    if (*type == Inherits || *type == Implements) bases_[std::move(source)].push_back(target);
    referenced_.insert(std::move(target));
  }
  LS_TRY(mark_untyped_member_calls());
  // An override used through its base shares that use with its stub, and a stub's use reaches the
  // definition's overrides: the groups share before and after the bases do.
  const auto groups = python_name_groups();
  share_uses_within(groups);
  share_base_method_uses();
  share_uses_within(groups);
  return {};
}

// A method whose name some call makes on a value of no stated type is used: the call may reach it
// (`node.as_const()` reaches the override of every node class, `option.process()` each of the
// unrelated classes defining it).
Result<void> DeadCodeDetector::mark_untyped_member_calls() {
  std::unordered_set<std::string_view> class_ids;
  for (const auto& c : classes_) class_ids.insert(c.id);
  std::unordered_set<std::string> called;
  auto conn = LS_TRY(db_.get());
  auto stmt = LS_TRY(conn->prepare(kCallSitesQuery));
  while (LS_TRY(stmt.step())) {
    // Sites a build of another shape stored read as none, never as a failed run.
    auto entities = parser::sites_from_json(LS_TRY(stmt.row().get<std::string>(0)));
    if (!entities) continue;
    for (const auto& [id, sites] : *entities)
      for (const parser::CallSite& site : sites)
        if (is_untyped_member_call(site)) called.insert(site.name);
  }
  for (const auto& f : functions_) {
    const auto owner = owner_.find(f.id);
    if (owner != owner_.end() && class_ids.contains(owner->second) && called.contains(f.name))
      referenced_.insert(f.id);
  }
  return {};
}

// The Python functions (or classes) bearing one name in one scope are one to their callers,
// whichever of them a call was resolved to: the overload stubs and the definition, the definitions
// of the branches of an `if`, and a stub file's declaration beside the module's (`m.pyi`, `m.py`).
// Classes are grouped by file alone: only the members of functions are kept.
std::vector<std::vector<const EntityInfo*>> DeadCodeDetector::python_name_groups() const {
  std::unordered_map<std::string_view, std::string_view> names;  // entity id -> name, of the possible owners
  for (const auto* list : {&functions_, &classes_})
    for (const auto& e : *list) names.emplace(e.id, e.name);
  // (is a class, module, owner's name, name) -> the entities
  std::map<std::tuple<bool, std::string_view, std::string_view, std::string_view>, std::vector<const EntityInfo*>>
      groups;
  for (const auto* list : {&functions_, &classes_}) {
    for (const auto& e : *list) {
      if (e.language != "python") continue;
      std::string_view module = e.file_path;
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
    const RuntimeCaller caller = runtime_caller(function, rules.test);
    if (caller != RuntimeCaller::none || is_entry_point(function, rules.path_below)) entry_points_.insert(function.id);
    if (caller == RuntimeCaller::test_runner) {
      if (const auto owner = owner_.find(function.id); owner != owner_.end()) test_classes.insert(owner->second);
    }
  }
  for (const auto& c : classes_)
    if (test_classes.contains(c.id)) entry_points_.insert(c.id);
  return mark_package_exports(target);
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
