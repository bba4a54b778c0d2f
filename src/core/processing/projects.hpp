// The projects of a scanned tree, which of its files are tests, and the packages it holds by the
// names others import them by.
//
// A project is the nearest folder above a file that holds a package manifest (kManifests in
// projects.cpp is the one list of their names); a workspace manifest (an npm package.json with
// "workspaces", a Cargo.toml with a [workspace] table, go.work, pnpm-workspace.yaml) makes its
// folder the project of everything below it, whatever manifests stand lower down. A file under no
// manifest belongs to the tree's root. C and C++ build files make no project: a Makefile or a
// CMakeLists.txt stands in every folder of one.
//
// A test file lies under a folder named as a test, example or benchmark folder below its project's
// folder (or as a .NET test project, or a test source set under src), or bears a test file's name
// (the one table of these is in projects.cpp). The cross-file
// phase lets a bare name used in a file reach only symbols of the file's own project, and one used
// in a library file only symbols outside the tests.
//
// A package.json's "name" and a go.mod's module path name the package of their folder: an import of
// that name (`@vue/reactivity`, `github.com/go-chi/chi/v5/middleware`) reaches the tree's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/utils/text_hash.hpp"

namespace larkspindle::processing {

// Whether a file of this name, in any folder, makes that folder a project.
bool is_project_manifest(std::string_view file_name);

// Whether a manifest needs its text read: to tell whether it is a workspace manifest, or for the
// name of its package.
bool manifest_text_matters(std::string_view file_name);

// Whether the manifest `file_name` whose content is `text` joins the projects below its folder into
// one; text that does not parse joins nothing.
bool is_workspace_manifest(std::string_view file_name, std::string_view text);

// Whether the file at `relative` (its path below its project's folder, "/"-separated) is a test,
// example or benchmark file.
bool is_test_path(std::string_view relative);

// How others import a package of the tree: by an npm package's name, or a Go module's path.
enum class PackageKind : std::uint8_t { none, npm, go };

// A manifest the scan met: its folder (root-joined, as the scan lists files) and its kind, and the
// name its package is imported by, where its text gives one.
struct ProjectManifest {
  std::string folder;
  bool workspace = false;
  PackageKind package_kind = PackageKind::none;
  std::string package = {};  // "@vue/reactivity", "github.com/go-chi/chi/v5"
  std::string entry = {};    // an npm package's "main": what an import of the package itself loads
  // An npm package's "exports": per subpath ("./observable"), the file its "types", "import" or
  // "default" condition names, sorted by subpath.
  std::vector<std::pair<std::string, std::string>> exports = {};

  bool operator==(const ProjectManifest&) const = default;
};

// The manifest `file_name` of `folder` as its text `text` describes it; a text that does not parse
// joins nothing and names no package.
ProjectManifest read_manifest(std::string folder, std::string_view file_name, std::string_view text);

// A package of the tree by the name others import it by.
struct Package {
  std::string folder;  // as the layout's paths are spelled
  std::string entry;   // npm's "main", relative to the folder; may be empty
  std::vector<std::pair<std::string, std::string>> exports;  // npm's "exports", as ProjectManifest's

  // The file "exports" maps the subpath `below` ("observable" of "@trpc/server/observable") to,
  // relative to the folder; empty when it maps none.
  std::string_view exported(std::string_view below) const;

  bool operator==(const Package&) const = default;
};

// Where a file stands among the projects of its tree.
struct FileScope {
  std::uint32_t project = 0;  // 0: the root's project, else 1 + its index in ProjectLayout::folders()
  bool test = false;          // a test, example or benchmark file of its project

  // Whether a bare name used in this file may denote a symbol of a file standing at `other`: one of
  // the same project, and, unless this file is a test, no test.
  bool reaches(const FileScope& other) const { return other.project == project && (test || !other.test); }
};

class ProjectLayout {
 public:
  // The whole tree is one project; paths are taken as given, relative or not.
  ProjectLayout() = default;
  // `root`: the tree's root as the scan lists files below it, without a trailing "/".
  ProjectLayout(std::string root, const std::vector<ProjectManifest>& manifests);

  // Where the file at `path` (below the root, normal form) stands.
  FileScope scope_of(std::string_view path) const;
  // The project of a path below the root, normal form, numbered as FileScope::project.
  std::size_t project_of(std::string_view path) const;

  // The folders that are projects, in path order; the root is not among them.
  const std::vector<std::string>& folders() const { return folders_; }
  const std::string& root() const { return root_; }
  // A short text that differs when the folders that are projects, or the packages, differ.
  std::string digest() const;

  // The npm package of the tree named `name` ("@vue/reactivity", "element-ui"); of several, the
  // first in path order.
  const Package* npm_package(std::string_view name) const;
  // The Go module of the tree whose path is the longest one that `import_path` starts with, and the
  // rest of the import path below it ("middleware" of github.com/go-chi/chi/v5/middleware).
  std::optional<std::pair<const Package*, std::string_view>> go_module(std::string_view import_path) const;
  // The folder of the nearest package of `kind` above the file at `path`.
  std::optional<std::string_view> package_folder_of(std::string_view path, PackageKind kind) const;
  bool has_packages(PackageKind kind) const;

  bool operator==(const ProjectLayout& other) const {
    return root_ == other.root_ && folders_ == other.folders_ && npm_ == other.npm_ && go_ == other.go_;
  }

 private:
  struct Named {
    std::string name;
    Package package;
    bool operator==(const Named&) const = default;
  };

  std::string root_;
  std::vector<std::string> folders_;
  utils::TextMap<std::size_t> numbers_;  // folder to project, looked up by string_view
  std::vector<Named> npm_;  // sorted by name, then folder
  std::vector<Named> go_;   // sorted by module path, then folder
};

}  // namespace larkspindle::processing
