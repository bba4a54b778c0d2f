// The rules of dead code that read one entity: who calls it from outside the tree (the entry-point
// rules, the language, the test runners, the frameworks) and the tables they read.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/dead_code.hpp"
#include "core/model/language_rules.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace {

using model::applies_to;
using model::LanguageRule;
using utils::is_one_of;

constexpr std::string_view kEntryNames[] = {"main",      "__main__", "run",   "start",  "init",   "initialize",
                                            "bootstrap", "launch",   "serve", "listen", "handler"};
constexpr std::string_view kEntryPathParts[] = {"main",     "app",   "server",  "api",
                                                "endpoint", "route", "handler", "controller"};
constexpr std::string_view kRouteMarkers[] = {
    "@app.route", "@GetMapping", "@PostMapping", "@RequestMapping", "@route",   "@router",    "@action",
    "@handler",   "@api_view",   "@app.get",     "@app.post",       "@app.put", "@app.delete"};

// Decorators whose function the language calls as an attribute is read or written: `property` and
// the descriptors named after it (`cached_property`, `locked_cached_property`, `abstractproperty`),
// and a property's accessors (`@name.setter`).
constexpr std::string_view kPropertyDecorator = "property";
constexpr std::string_view kPropertyAccessors[] = {"setter", "getter", "deleter"};
// The set-up and tear-down hooks unittest, pytest and asv call by name in a test or benchmark file.
constexpr std::string_view kPythonTestHooks[] = {
    "setUp",       "tearDown",       "setUpClass",   "tearDownClass",   "setUpModule",    "tearDownModule",
    "asyncSetUp",  "asyncTearDown",  "setup_module", "teardown_module", "setup_function", "teardown_function",
    "setup_class", "teardown_class", "setup_method", "teardown_method", "setup",          "teardown",
    "setup_cache"};
// What asv times and tracks in a benchmarks folder, by the prefix of the name.
constexpr std::string_view kAsvPrefixes[] = {"time_", "timeraw_", "mem_", "peakmem_", "track_"};
// What Go's test runner calls in a _test.go file: TestX, BenchmarkX, ExampleX, FuzzX, where X does
// not begin with a lower-case letter.
constexpr std::string_view kGoTestPrefixes[] = {"Test", "Benchmark", "Example", "Fuzz"};
// JUnit's (and TestNG's, and Kotlin's test libraries') annotations of what the runner calls.
constexpr std::string_view kTestAnnotations[] = {
    "Test",      "ParameterizedTest", "RepeatedTest", "TestFactory", "TestTemplate", "BeforeEach", "AfterEach",
    "BeforeAll", "AfterAll",          "Before",       "After",       "BeforeClass",  "AfterClass"};
// Rust's test harness: #[test], #[bench], and the async runtimes' #[tokio::test] and the like.
constexpr std::string_view kRustTestAttributes[] = {"test", "bench"};

// Decorators and annotations that wrap or describe what they stand on and register it with
// nothing, by their last name: Python's descriptors, caches, abstract markers and typing's, and
// the JVM's compiler, nullness and interoperability annotations. Kotlin's opt-in markers end in
// "Api" (`@ExperimentalCoroutinesApi`). Any other registers what it stands on (`@app.route`,
// `@cli.command`, `@pytest.hookimpl`, `@receiver`, `@GetMapping`, `@Scheduled`, TypeScript's every
// decorator).
constexpr std::string_view kPlainWrappers[] = {
    // Python
    "staticmethod", "classmethod", "abstractmethod", "abstractclassmethod", "abstractstaticmethod", "wraps",
    "lru_cache", "cache", "total_ordering", "singledispatch", "singledispatchmethod", "overload", "override", "final",
    "no_type_check", "type_check_only", "runtime_checkable", "dataclass", "dataclass_transform", "contextmanager",
    "asynccontextmanager", "unique", "deprecated", "coroutine",
    // Java, Kotlin and Scala
    "Override", "Deprecated", "SuppressWarnings", "SafeVarargs", "FunctionalInterface", "Nullable", "NonNull",
    "Nonnull", "NotNull", "CheckForNull", "CheckReturnValue", "CanIgnoreReturnValue", "Contract", "Pure",
    "Synchronized", "Volatile", "Transient", "Strictfp", "JvmStatic", "JvmOverloads", "JvmName", "JvmField",
    "JvmDefault", "Throws", "Suppress", "OptIn", "PublishedApi"};
constexpr std::string_view kOptInMarkerSuffix = "Api";

// Bases that call none of their subclasses' methods but the language's own (dunders, toString):
// extending one makes no method a callback. By last name; an exception's, error's or warning's
// name ends in one of kQuietBaseSuffixes.
constexpr std::string_view kQuietBases[] = {
    "object", "Object",  "Any",     "ABC",  "ABCMeta",   "Generic", "Protocol", "NamedTuple", "TypedDict",
    "Enum",   "IntEnum", "StrEnum", "Flag", "IntFlag",   "str",     "int",      "float",      "bytes",
    "dict",   "list",    "tuple",   "set",  "frozenset", "Array",   "Map",      "Set",        "Throwable"};
constexpr std::string_view kQuietBaseSuffixes[] = {"Error", "Exception", "Warning"};

// The folders whose files a framework imports by their place, every top-level definition of them
// being its to call: Django's migrations, management commands and template tag libraries, and
// Alembic's revisions. A folder of the path below the target, at any depth.
constexpr std::string_view kLoadedFolders[] = {"migrations", "templatetags", "versions"};
constexpr std::string_view kManagementCommands = "management/commands";
// And the files Django imports by their name in each installed application: its configuration.
constexpr std::string_view kLoadedFiles[] = {"apps.py"};

// The methods Go's standard interfaces declare, which the standard library calls through them:
// error, fmt.Stringer and fmt.Formatter, errors' Unwrap/Is/As, http.Handler, http.ResponseWriter,
// http.Flusher and http.Hijacker, the encoders' marshalers, io's readers, writers, closers and
// seekers, sort.Interface and heap.Interface, database/sql's Scanner and driver.Valuer, net.Error,
// context.Context.
constexpr std::string_view kGoStandardMethods[] = {"Error",
                                                   "String",
                                                   "GoString",
                                                   "Format",
                                                   "Unwrap",
                                                   "Is",
                                                   "As",
                                                   "ServeHTTP",
                                                   "Header",
                                                   "WriteHeader",
                                                   "Flush",
                                                   "Hijack",
                                                   "MarshalJSON",
                                                   "UnmarshalJSON",
                                                   "MarshalText",
                                                   "UnmarshalText",
                                                   "MarshalBinary",
                                                   "UnmarshalBinary",
                                                   "MarshalYAML",
                                                   "UnmarshalYAML",
                                                   "MarshalXML",
                                                   "UnmarshalXML",
                                                   "Read",
                                                   "Write",
                                                   "Close",
                                                   "Seek",
                                                   "ReadAt",
                                                   "WriteAt",
                                                   "ReadFrom",
                                                   "WriteTo",
                                                   "Len",
                                                   "Less",
                                                   "Swap",
                                                   "Push",
                                                   "Pop",
                                                   "Scan",
                                                   "Value",
                                                   "Timeout",
                                                   "Temporary",
                                                   "Deadline",
                                                   "Done",
                                                   "Err"};

// A Ruby class whose public methods a framework calls by name: Thor's commands, Rails' controller
// actions.
constexpr std::string_view kRubyCommandBases[] = {"Thor", "Thor::Group"};
constexpr std::string_view kControllerSuffix = "Controller";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "pytest.fixture" -> "fixture", "tokio::test" -> "test", "org.junit.Test" -> "Test".
std::string_view last_segment(std::string_view marker) {
  const auto at = marker.find_last_of(".:");
  return at == std::string_view::npos ? marker : marker.substr(at + 1);
}

bool any_marker(const EntityInfo& entity, auto&& test) {
  return std::ranges::any_of(entity.markers, [&](const std::string& m) { return test(std::string_view(m)); });
}

bool is_dunder(std::string_view name) { return name.size() > 4 && name.starts_with("__") && name.ends_with("__"); }

// Whether a folder of `path` (its components but the last) is `folder`, or holds `folders` ("a/b")
// at some depth.
bool has_folder(std::string_view path, std::string_view folders) {
  for (std::size_t at = path.find(folders); at != std::string_view::npos; at = path.find(folders, at + 1)) {
    const bool starts = at == 0 || path[at - 1] == '/';
    const std::size_t end = at + folders.size();
    if (starts && end < path.size() && path[end] == '/') return true;
  }
  return false;
}

std::string_view file_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool is_entry_point(const EntityInfo& function, std::string_view path_for_rules) {
  const std::string_view name = function.name;
  const std::string lowered = ascii_lower(name);
  for (const std::string_view word : kEntryNames) {
    if (lowered == word) return true;
    // "Server::main": the stored name's own case.
    if (name.size() > word.size() + 2 && name.ends_with(word) && name.substr(name.size() - word.size() - 2, 2) == "::")
      return true;
  }
  if (function.is_public) {
    const std::string path = ascii_lower(path_for_rules);
    for (const auto part : kEntryPathParts) {
      if (path.find(part) != std::string::npos) return true;
    }
  }
  // A route marker is written as a decorator or an annotation, kept without its "@"; the name holds
  // one where a reader kept it there. Compared in lower case, each text lowered once.
  static const std::vector<std::string> kLoweredMarkers = [] {
    std::vector<std::string> out;
    for (const std::string_view marker : kRouteMarkers) out.push_back(ascii_lower(marker));
    return out;
  }();
  std::vector<std::string> written{lowered};
  for (const std::string& m : function.markers) written.push_back("@" + ascii_lower(m));
  return std::ranges::any_of(kLoweredMarkers, [&](const std::string& marker) {
    return std::ranges::any_of(written, [&](const std::string& text) { return text.find(marker) != std::string::npos; });
  });
}

bool registers(std::string_view marker, std::string_view language) {
  if (!applies_to(LanguageRule::decorators_register, language)) return false;
  const std::string_view name = last_segment(marker);
  if (name.empty() || is_one_of(name, kPlainWrappers) || name.ends_with(kPropertyDecorator) ||
      is_one_of(name, kPropertyAccessors))
    return false;
  return !(name.size() > kOptInMarkerSuffix.size() && name.ends_with(kOptInMarkerSuffix));
}

RuntimeCaller runtime_caller(const EntityInfo& entity, std::string_view path_below, bool in_test_file) {
  const std::string_view name = entity.name;
  if (any_marker(entity, [](std::string_view m) { return is_one_of(last_segment(m), kTestAnnotations); }))
    return RuntimeCaller::test_runner;
  if (applies_to(LanguageRule::python_runtime_callers, entity.language)) {
    if (is_dunder(name)) return RuntimeCaller::language;
    const bool property = any_marker(entity, [](std::string_view m) {
      return last_segment(m).ends_with(kPropertyDecorator) ||
             (m.find('.') != std::string_view::npos && is_one_of(last_segment(m), kPropertyAccessors));
    });
    if (property) return RuntimeCaller::language;
    if (any_marker(entity, [](std::string_view m) { return last_segment(m) == "fixture"; }))
      return RuntimeCaller::test_runner;
    if (in_test_file && (name.starts_with("test") || name.starts_with("pytest_") || is_one_of(name, kPythonTestHooks) ||
                         std::ranges::any_of(kAsvPrefixes, [&](std::string_view p) { return name.starts_with(p); })))
      return RuntimeCaller::test_runner;
  } else if (applies_to(LanguageRule::go_test_runner, entity.language)) {
    if (in_test_file && entity.file_path.ends_with("_test.go")) {
      for (const std::string_view prefix : kGoTestPrefixes) {
        if (name.starts_with(prefix) &&
            (name.size() == prefix.size() || !(name[prefix.size()] >= 'a' && name[prefix.size()] <= 'z')))
          return RuntimeCaller::test_runner;
      }
    }
  } else if (applies_to(LanguageRule::rust_test_attributes, entity.language)) {
    if (any_marker(entity,
                   [](std::string_view m) { return is_one_of(m, kRustTestAttributes) || m.ends_with("::test"); }))
      return RuntimeCaller::test_runner;
  }
  if (any_marker(entity, [&](std::string_view m) { return registers(m, entity.language); }))
    return RuntimeCaller::framework;
  if (applies_to(LanguageRule::framework_folders, entity.language) &&
      (has_folder(path_below, kManagementCommands) ||
       std::ranges::any_of(kLoadedFolders, [&](std::string_view f) { return has_folder(path_below, f); }) ||
       std::ranges::any_of(kLoadedFiles, [&](std::string_view f) { return file_name(path_below) == f; })))
    return RuntimeCaller::framework;
  return RuntimeCaller::none;
}

bool calls_no_overrides(std::string_view base) {
  const std::string_view name = last_segment(base);
  return is_one_of(name, kQuietBases) ||
         std::ranges::any_of(kQuietBaseSuffixes, [&](std::string_view suffix) { return name.ends_with(suffix); });
}

std::vector<std::string> go_interface_methods(std::string_view body) {
  std::vector<std::string> out;
  const auto open = body.find('{');
  if (open == std::string_view::npos) return out;
  int depth = 0;
  bool line_start = true;
  for (std::size_t at = open; at < body.size(); ++at) {
    const char c = body[at];
    if (c == '/' && at + 1 < body.size() && body[at + 1] == '/') {
      at = std::min(body.find('\n', at), body.size()) - 1;
      continue;
    }
    if (c == '{' || c == '(') ++depth;
    if (c == '}' || c == ')') --depth;
    if (c == '\n') line_start = true;
    if (depth == 1 && line_start && utils::is_ascii_word_start(c)) {
      std::size_t end = at;
      while (end < body.size() && utils::is_ascii_word_char(body[end])) ++end;
      // A method is a name and its parameters; an embedded interface is a name alone.
      if (end < body.size() && body[end] == '(') out.emplace_back(body.substr(at, end - at));
      at = end - 1;
      line_start = false;
      continue;
    }
    if (!utils::is_ascii_blank(c) && c != '\n' && c != '{') line_start = false;
  }
  return out;
}

bool is_standard_interface_method(std::string_view name) { return is_one_of(name, kGoStandardMethods); }

bool is_go_api(const EntityInfo& function, std::string_view path_below, std::string_view package_name) {
  const std::string_view name = function.name;
  return !name.empty() && name.front() >= 'A' && name.front() <= 'Z' && package_name != "main" &&
         !package_name.empty() && !function.file_path.ends_with("_test.go") && !has_folder(path_below, "internal");
}

bool is_ruby_command_class(const EntityInfo& type) {
  return std::ranges::any_of(type.bases, [&](const std::string& base) {
    return is_one_of(base, kRubyCommandBases) ||
           (type.name.ends_with(kControllerSuffix) && last_segment(base).ends_with(kControllerSuffix)) ||
           base == "ActionController::Base" || base == "ActionController::API";
  });
}

}  // namespace larkspindle::analysis
