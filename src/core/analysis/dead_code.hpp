// Dead code: functions and classes of the index that nothing uses, less those the program's users,
// the language or the test runner call.
//
// What uses an entity: being the target of a calls, inherits, implements, uses or references edge
// from another entity; for a method, a method of the same name in a type its class extends or
// implements (transitively) being such a target, since a call on the base reaches the override;
// for a method, a call or an attribute of its name on a value whose type the code does not state
// (any method of the name may be the one reached), and a name a `getattr` of its class hierarchy
// builds from a literal prefix (`getattr(self, f"visit_{kind}")`);
// for a Python function, another of its name in its scope being one (overload stubs and their
// definition, a stub file's declaration and the module's); a name written in a template file of
// the tree (`{{ order.total }}`).
// What calls it from outside: the entry-point rules (names, paths, route markers), the language,
// the test runner and the frameworks (runtime_caller: decorators and annotations that register
// it, the folders a framework loads), a base outside the tree (a method of a class extending one,
// overriding nothing the tree defines), for Python a package re-exporting it from its
// `__init__.py`, for Go a package's exported API and the methods of an interface, for Ruby the
// public methods of a command's or a controller's class; a class holding a test function is the
// test runner's too.
// Files no one maintains by hand (minified or bundled code) are left out (maintained_code.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/analysis/findings.hpp"
#include "core/analysis/target.hpp"
#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

// One function or class row as the detector sees it.
struct EntityInfo {
  std::string id;         // hyphenated UUID text, as stored
  std::string name;       // e.g. "Server::main"
  std::string file_path;  // as stored at indexing
  std::uint32_t start_line = 0;
  std::string language;    // as stored, e.g. "python"
  bool is_public = false;  // the stored access modifiers say public (or begin with "pub")
  // Its decorators, annotations and attributes as written, without "@" or "#[": "property",
  // "pytest.fixture", "Test", "tokio::test".
  std::vector<std::string> markers = {};
  // A class's: the names it extends or implements as declared ("Thread", "abc.ABC").
  std::vector<std::string> bases = {};
  bool has_receiver = false;  // a Go method: its head names a receiver, `func (s *Server) Start()`
};

struct UnusedEntity {
  std::string name;
  std::string file_path;
  std::string language;
  std::string entity_type;  // "function" or "class"
  std::string reason;       // why it counts as unused
  double confidence = 0.0;  // 0.5 when public, else 0.9
  std::uint32_t line_number = 0;
};

struct DeadCodeReport {
  std::vector<UnusedEntity> unused_functions;
  std::vector<UnusedEntity> unused_classes;
  std::vector<UnusedEntity> unused_files;  // no detection step fills it yet
  std::vector<std::string> recommendations;
  AnalysisSummary summary;

  void generate_recommendations();
};

// The working state of one run.
class DeadCodeDetector {
 public:
  explicit DeadCodeDetector(db::ConnectionPool pool) : db_(std::move(pool)) {}

  // Reads the function and class rows (not those of graphql, html, css or sql, nor those of files
  // no one maintains).
  Result<void> load_entities();
  // Marks what the stored edges use (see the top of this file); reads the members and bases of
  // the loaded entities with them, so it comes after load_entities.
  Result<void> build_relationship_graphs();
  // The path rule reads the stored path below `target` (the whole path outside it), and so does the
  // test table; the re-exports of Python packages are read from their `__init__.py` within it.
  Result<void> identify_entry_points(const AnalysisTarget& target);
  std::vector<UnusedEntity> find_unused_functions() const;
  std::vector<UnusedEntity> find_unused_classes() const;

  const std::vector<EntityInfo>& functions() const { return functions_; }
  const std::vector<EntityInfo>& classes() const { return classes_; }

 private:
  std::vector<std::vector<const EntityInfo*>> name_groups() const;
  void share_uses_within(const std::vector<std::vector<const EntityInfo*>>& groups);
  void share_base_method_uses();
  void mark_outside_base_overrides();
  Result<void> mark_dispatched_names();
  Result<void> mark_package_exports(const AnalysisTarget& target);
  Result<void> mark_go_entry_points(const AnalysisTarget& target);
  Result<void> mark_ruby_entry_points(const AnalysisTarget& target);
  Result<void> mark_template_names(const AnalysisTarget& target);
  // Type id -> the functions it holds.
  std::unordered_map<std::string_view, std::vector<const EntityInfo*>> methods_by_type() const;

  std::vector<EntityInfo> functions_;
  std::vector<EntityInfo> classes_;
  db::ConnectionPool db_;
  std::unordered_set<std::string> entry_points_;
  std::unordered_set<std::string> referenced_;
  // Function or class id -> the entity it is a member of (a class, interface, module, ...).
  std::unordered_map<std::string, std::string> owner_;
  // Type id -> the types it extends or implements, and their names.
  std::unordered_map<std::string, std::vector<std::string>> bases_;
  std::unordered_map<std::string, std::vector<std::string>> base_names_;
};

// Whether a function counts as used whatever refers to it; `path_for_rules` is its file path as
// the path rule reads it (AnalysisTarget::path_below).
bool is_entry_point(const EntityInfo& function, std::string_view path_for_rules);

// Who calls a function or class that no code of the tree calls.
enum class RuntimeCaller {
  none,
  language,     // Python's data model (`__eq__`, `__enter__`) and its properties
  test_runner,  // a test, benchmark, example, fixture or set-up hook its test runner finds
  framework,    // what a decorator or an annotation registers, or a framework loads from its folder
};

// `path_below`: the entity's path below the target (AnalysisTarget::path_below); `in_test_file`,
// whether that path is one of the test table's (processing::is_test_path).
RuntimeCaller runtime_caller(const EntityInfo& entity, std::string_view path_below, bool in_test_file);

// Whether a decorator, annotation or attribute registers what it stands on with something that
// calls it: any but the language's plain wrappers (`staticmethod`, `functools.wraps`, `Override`,
// ...), in the languages where decorators register.
bool registers(std::string_view marker, std::string_view language);

// Whether a base is one that calls no method of its subclasses but the language's own (`object`,
// `ABC`, `Generic`, `Enum`, an exception), so that extending it makes no method a callback.
bool calls_no_overrides(std::string_view base);

// The methods a Go interface's body declares: `Bind` of "Binder interface { Bind(i any) error }".
std::vector<std::string> go_interface_methods(std::string_view body);

// Whether Go's standard interfaces declare a method of the name (`Error`, `String`, `ServeHTTP`,
// `Read`, `Len`, ...), through which the standard library calls it.
bool is_standard_interface_method(std::string_view name);

// Whether a Go function is part of its module's API: exported, in a package that is not `main`
// (`package_name`, its file's package clause) and in no `internal` folder of `path_below`, and no
// test file's.
bool is_go_api(const EntityInfo& function, std::string_view path_below, std::string_view package_name);

// Whether a Ruby class's public methods are entry points: a command of Thor, or a Rails
// controller, by the class's name and its declared bases.
bool is_ruby_command_class(const EntityInfo& type);

// The finding of one unused entity.
AnalysisFinding dead_code_finding(const UnusedEntity& entity);

}  // namespace larkspindle::analysis
