#include "core/processing/projects.hpp"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "core/utils/security.hpp"

namespace larkspindle::processing {

namespace {

enum class Joins { nothing, by_text, always };

struct Manifest {
  std::string_view name;  // a leading "*" matches any start of the name
  Joins joins = Joins::nothing;
  PackageKind names = PackageKind::none;  // the text names the package others import it by
};

// The package manifests of the languages the index reads, and the workspace manifests that join
// the packages below them.
constexpr Manifest kManifests[] = {
    {"package.json", Joins::by_text, PackageKind::npm},  // with "workspaces"; "name"
    {"Cargo.toml", Joins::by_text},                      // with a [workspace] table
    {"go.work", Joins::always},
    {"pnpm-workspace.yaml", Joins::always},
    {"go.mod", Joins::nothing, PackageKind::go},  // "module"
    {"pyproject.toml"},
    {"setup.py"},
    {"setup.cfg"},
    {"pom.xml"},
    {"build.gradle"},
    {"build.gradle.kts"},
    {"build.sbt"},
    {"*.csproj"},
    {"*.fsproj"},
    {"*.vbproj"},
    {"composer.json"},
    {"Gemfile"},
    {"mix.exs"},
    {"Package.swift"},
    {"pubspec.yaml"},
};

// Folders whose files are tests, examples or benchmarks; compared without regard to ASCII case, as
// some ecosystems capitalise them ("Tests").
constexpr std::string_view kTestFolders[] = {"test",     "tests",   "testing", "__tests__", "spec",      "testdata",
                                             "fixtures", "examples", "example", "benches",   "benchmarks"};

// Folders of test projects and source sets by the shape of their names: .NET's test projects, and
// under a src folder Gradle's and Kotlin's source sets (src/jvmTest, src/androidTest). One "*"
// stands for any text.
constexpr std::string_view kTestFolderNames[] = {"*.Tests", "*.UnitTests", "*.IntegrationTests"};
constexpr std::string_view kSourceSetSuffix = "Test";

// Test files by name, as the languages' test runners find them (Go, pytest, Jest and Vitest, RSpec
// and Minitest, Dart's test package, GoogleTest's and Check's conventions for C and C++, JUnit's,
// NUnit's and XCTest's class-per-file names). One "*" stands for any text.
constexpr std::string_view kTestFileNames[] = {
    "*_test.go",   "test_*.py",   "*_test.py",  "conftest.py", "*.test.js",  "*.spec.js",     "*.test.jsx",
    "*.spec.jsx",  "*.test.mjs",  "*.spec.mjs", "*.test.cjs",  "*.spec.cjs", "*.test.ts",     "*.spec.ts",
    "*.test.tsx",  "*.spec.tsx",  "*.test.mts", "*.spec.mts",  "*.test.cts", "*.spec.cts",    "*_spec.rb",
    "*_test.rb",   "*_test.dart", "*_test.cc",  "*_test.cpp",  "*_test.cxx", "*_unittest.cc", "*_unittest.cpp",
    "test_*.c",    "test_*.cc",   "test_*.cpp", "*_tests.c",   "*_tests.cc", "*_tests.cpp",   "*Test.java",
    "*Tests.java", "*Test.kt",    "*Tests.kt",  "*Test.cs",    "*Tests.cs",  "*Tests.swift",  "*Test.swift",
    "*Test.scala", "*Spec.scala"};

bool matches(std::string_view pattern, std::string_view name) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  const std::string_view head = pattern.substr(0, star);
  const std::string_view tail = pattern.substr(star + 1);
  return name.size() >= head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

const Manifest* manifest_named(std::string_view file_name) {
  const auto found = std::ranges::find_if(kManifests, [&](const Manifest& m) { return matches(m.name, file_name); });
  return found == std::end(kManifests) ? nullptr : found;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_test_folder(std::string_view name) {
  return std::ranges::any_of(kTestFolders, [&](std::string_view folder) { return equals_ignoring_ascii_case(folder, name); });
}

// The file an "exports" entry names: a path, or the first of the conditions the type checker and a
// bundler read ("types", "import", "default") that names one, conditions nested in conditions.
std::string exported_file(const nlohmann::json& target, int depth) {
  if (target.is_string()) return target.get<std::string>();
  if (!target.is_object() || depth > 4) return {};
  for (const char* condition : {"types", "import", "default"})
    if (const auto found = target.find(condition); found != target.end())
      if (std::string file = exported_file(*found, depth + 1); !file.empty()) return file;
  return {};
}

void read_package_json(std::string_view text, ProjectManifest& manifest) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return;
  manifest.workspace = document.contains("workspaces");
  const auto text_of = [&](const char* key) {
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  manifest.package = text_of("name");
  if (manifest.package.empty()) return;
  manifest.entry = text_of("main");
  const auto exports = document.find("exports");
  if (exports == document.end() || !exports->is_object()) return;
  for (const auto& [subpath, target] : exports->items())
    if (subpath.starts_with("./"))
      if (std::string file = exported_file(target, 0); !file.empty()) manifest.exports.emplace_back(subpath, file);
  std::ranges::sort(manifest.exports);
}

// go.mod's module directive, "module example.com/app", its path perhaps quoted and followed by a
// comment.
std::string go_module_path(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (!line.starts_with("module") || line.size() == 6 || !blank(line[6])) continue;
    line.remove_prefix(6);
    line = line.substr(0, line.find("//"));
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '`') && line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    return std::string(line);
  }
  return {};
}

bool cargo_toml_has_workspace(std::string_view text) {
  if (text.find("workspace") == std::string_view::npos) return false;
  try {
    const toml::table document = toml::parse(text);
    return document["workspace"].is_table();
  } catch (const toml::parse_error&) {
    return false;
  }
}

}  // namespace

bool is_project_manifest(std::string_view file_name) { return manifest_named(file_name) != nullptr; }

bool manifest_text_matters(std::string_view file_name) {
  const Manifest* manifest = manifest_named(file_name);
  return manifest && (manifest->joins == Joins::by_text || manifest->names != PackageKind::none);
}

ProjectManifest read_manifest(std::string folder, std::string_view file_name, std::string_view text) {
  ProjectManifest out;
  out.folder = std::move(folder);
  const Manifest* manifest = manifest_named(file_name);
  if (!manifest) return out;
  if (file_name == "package.json") {
    read_package_json(text, out);
  } else if (file_name == "go.mod") {
    out.package = go_module_path(text);
  } else {
    out.workspace = manifest->joins == Joins::always ||
                    (manifest->joins == Joins::by_text && cargo_toml_has_workspace(text));
  }
  if (!out.package.empty()) out.package_kind = manifest->names;
  return out;
}

bool is_workspace_manifest(std::string_view file_name, std::string_view text) {
  return read_manifest({}, file_name, text).workspace;
}

bool is_test_path(std::string_view relative) {
  std::size_t at = 0;
  std::string_view parent;
  for (auto slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', at)) {
    const std::string_view folder = relative.substr(at, slash - at);
    if (is_test_folder(folder) ||
        std::ranges::any_of(kTestFolderNames, [&](std::string_view pattern) { return matches(pattern, folder); }) ||
        (parent == "src" && folder.size() > kSourceSetSuffix.size() && folder.ends_with(kSourceSetSuffix)))
      return true;
    parent = folder;
    at = slash + 1;
  }
  const std::string_view name = relative.substr(at);
  return std::ranges::any_of(kTestFileNames, [&](std::string_view pattern) { return matches(pattern, name); });
}

ProjectLayout::ProjectLayout(std::string root, const std::vector<ProjectManifest>& manifests) : root_(std::move(root)) {
  std::unordered_set<std::string_view> workspaces;
  for (const ProjectManifest& manifest : manifests)
    if (manifest.workspace) workspaces.insert(manifest.folder);
  // A folder below a workspace is part of it.
  const auto joined = [&](std::string_view folder) {
    for (auto slash = folder.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = folder.rfind('/', slash - 1))
      if (workspaces.contains(folder.substr(0, slash))) return true;
    return false;
  };
  for (const ProjectManifest& manifest : manifests)
    if (manifest.folder != root_ && !joined(manifest.folder)) folders_.push_back(manifest.folder);
  std::ranges::sort(folders_);
  folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
  for (std::size_t i = 0; i < folders_.size(); ++i) numbers_.emplace(folders_[i], i + 1);
  // A package joined into a workspace keeps its name: other members import it by that.
  for (const ProjectManifest& manifest : manifests) {
    if (manifest.package.empty()) continue;
    auto& named = manifest.package_kind == PackageKind::go ? go_ : npm_;
    named.push_back({manifest.package, {manifest.folder, manifest.entry, manifest.exports}});
  }
  for (auto* named : {&npm_, &go_})
    std::ranges::sort(*named, [](const Named& a, const Named& b) {
      return std::tie(a.name, a.package.folder, a.package.entry) < std::tie(b.name, b.package.folder, b.package.entry);
    });
}

std::string_view Package::exported(std::string_view below) const {
  const std::string subpath = "./" + std::string(below);
  const auto found = std::ranges::lower_bound(exports, subpath, {}, [](const auto& entry) -> const std::string& {
    return entry.first;
  });
  return found != exports.end() && found->first == subpath ? std::string_view(found->second) : std::string_view();
}

const Package* ProjectLayout::npm_package(std::string_view name) const {
  const auto found = std::ranges::lower_bound(npm_, name, {}, [](const Named& n) -> std::string_view { return n.name; });
  return found != npm_.end() && found->name == name ? &found->package : nullptr;
}

std::optional<std::pair<const Package*, std::string_view>> ProjectLayout::go_module(std::string_view import_path) const {
  const Named* best = nullptr;
  for (const Named& module : go_)
    if (import_path.starts_with(module.name) &&
        (import_path.size() == module.name.size() || import_path[module.name.size()] == '/') &&
        (!best || module.name.size() > best->name.size()))
      best = &module;
  if (!best) return std::nullopt;
  std::string_view rest = import_path.substr(best->name.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return std::pair{&best->package, rest};
}

std::optional<std::string_view> ProjectLayout::package_folder_of(std::string_view path, PackageKind kind) const {
  std::optional<std::string_view> best;
  for (const Named& named : kind == PackageKind::go ? go_ : npm_) {
    const std::string& folder = named.package.folder;
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/' &&
        (!best || folder.size() > best->size()))
      best = folder;
  }
  return best;
}

bool ProjectLayout::has_packages(PackageKind kind) const { return !(kind == PackageKind::go ? go_ : npm_).empty(); }

std::size_t ProjectLayout::project_of(std::string_view path) const {
  if (numbers_.empty()) return 0;
  // Every project folder lies below the root.
  for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > root_.size();
       slash = path.rfind('/', slash - 1))
    if (const auto found = numbers_.find(path.substr(0, slash)); found != numbers_.end()) return found->second;
  return 0;
}

FileScope ProjectLayout::scope_of(std::string_view path) const {
  const std::size_t project = project_of(path);
  const std::string_view folder = project == 0 ? std::string_view(root_) : std::string_view(folders_[project - 1]);
  // Only what lies below the project's folder says whether it is a test: a tree kept under
  // tests/fixtures has a library of its own.
  std::string_view below = path;
  if (!folder.empty() && path.starts_with(folder)) {
    if (folder.ends_with('/'))
      below.remove_prefix(folder.size());
    else if (path.substr(folder.size()).starts_with('/'))
      below.remove_prefix(folder.size() + 1);
  }
  return {static_cast<std::uint32_t>(project), is_test_path(below)};
}

std::string ProjectLayout::digest() const {
  std::string joined;
  for (const std::string& folder : folders_) (joined += folder) += '\n';
  // Without packages the text is as it was before they were read, so a tree naming none keeps its
  // stored edges.
  for (const auto* named : {&npm_, &go_})
    for (const Named& package : *named)
      ((((((joined += named == &go_ ? "go\t" : "npm\t") += package.name) += '\t') += package.package.folder) += '\t') +=
       package.package.entry) += '\n';
  // Likewise the exports of the packages that have them.
  for (const Named& package : npm_)
    for (const auto& [subpath, file] : package.package.exports)
      ((((joined += "exports\t") += subpath) += '\t') += file) += '\n';
  return utils::hash_bytes(joined);
}

}  // namespace larkspindle::processing
