// The projects of a scanned tree, and which of its files are tests.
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace larkspindle::processing {

// Whether a file of this name, in any folder, makes that folder a project.
bool is_project_manifest(std::string_view file_name);

// Whether a manifest needs its text read to tell whether it is a workspace manifest.
bool manifest_may_be_workspace(std::string_view file_name);

// Whether the manifest `file_name` whose content is `text` joins the projects below its folder into
// one; text that does not parse joins nothing.
bool is_workspace_manifest(std::string_view file_name, std::string_view text);

// Whether the file at `relative` (its path below its project's folder, "/"-separated) is a test,
// example or benchmark file.
bool is_test_path(std::string_view relative);

// A manifest the scan met: its folder (root-joined, as the scan lists files) and its kind.
struct ProjectManifest {
  std::string folder;
  bool workspace = false;

  bool operator==(const ProjectManifest&) const = default;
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
  // A short text that differs when the folders that are projects differ.
  std::string digest() const;

  bool operator==(const ProjectLayout& other) const { return root_ == other.root_ && folders_ == other.folders_; }

 private:
  // Looks folders up by string_view without building a string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::string root_;
  std::vector<std::string> folders_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> numbers_;  // folder to project
};

}  // namespace larkspindle::processing
