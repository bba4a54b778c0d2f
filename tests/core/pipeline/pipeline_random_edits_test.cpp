// Random edit sequences over a small tree of three languages and its project manifests: after
// every step an incremental run, one-off or a watcher's, ends with the tables a fresh full run
// gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/pipeline/known_index.hpp"
#include "core/pipeline/pipeline_run_fixtures.hpp"

namespace larkspindle::pipeline {
namespace {

using namespace run_testing;

namespace random_edits {

// A generated tree: files of three languages defining functions and types from one small pool of
// names, so that names are defined twice, in two languages, and move between files.
struct Definition {
  std::string name;
  bool is_type = false;
  std::vector<std::string> calls;  // functions only
  std::string parameter_type;      // functions only; empty for none
  bool windows_copy = false;       // C functions only: a copy for Windows ahead of it, which the build leaves out
};

struct SourceFile {
  std::string language;  // "python", "javascript", "c" or "header"
  std::vector<Definition> definitions;
  std::vector<std::pair<std::string, std::string>> imports;  // (name, alias): python and javascript
  bool objc = false;                                         // a header that declares in Objective-C
};

const std::vector<std::string> kFunctions = {"alpha", "beta", "gamma", "delta", "run"};
const std::vector<std::string> kTypes = {"Shape", "Point", "Store"};
const std::vector<std::string> kLanguages = {"python", "javascript", "c"};
// Where project manifests come and go, and their names: listed by the scan or not (go.mod).
const std::vector<std::string> kManifestFolders = {"", "a/", "b/", "c/"};
const std::vector<std::string> kManifestNames = {"pyproject.toml", "package.json", "go.mod"};

std::string extension(const std::string& language) {
  return language == "python" ? ".py" : language == "javascript" ? ".js" : language == "header" ? ".h" : ".c";
}

// A header declares its functions and types in C, or as Objective-C interfaces; its own text makes
// it the one language or the other.
std::string render_header(const SourceFile& file) {
  std::string out, methods;
  for (const Definition& d : file.definitions) {
    if (d.is_type)
      out += file.objc ? fmt::format("@interface {} : NSObject\n@end\n", d.name)
                       : fmt::format("struct {} {{\n  int size;\n}};\n", d.name);
    else if (file.objc)
      methods += fmt::format("- (int){}:(int)x;\n", d.name);
    else
      out += fmt::format("int {}(int x);\n", d.name);
  }
  if (file.objc) out += "@interface Api : NSObject\n" + methods + "@end\n";
  return out;
}

// `imported`: for a Python file, each name it uses and another file defines, with that file's
// module, so that its bare names reach there as Python's do, through an import.
std::string render(const SourceFile& file, const std::vector<std::pair<std::string, std::string>>& imported = {}) {
  if (file.language == "header") return render_header(file);
  std::string out;
  for (const auto& [name, alias] : file.imports)
    out += file.language == "python" ? fmt::format("from lib import {} as {}\n", name, alias)
                                     : fmt::format("import {{ {} as {} }} from './lib'\n", name, alias);
  for (const auto& [name, module] : imported) out += fmt::format("from {} import {}\n", module, name);
  for (const Definition& d : file.definitions) {
    // Types have a method calling another through self; a function given a type calls its method.
    if (d.is_type) {
      out +=
          file.language == "python" ? fmt::format(
                                          "\nclass {}:\n    def area(self):\n        return self.scale()\n\n"
                                          "    def scale(self):\n        return 1\n",
                                          d.name)
          : file.language == "javascript"
              ? fmt::format("\nclass {} {{\n  size() {{ return this.scale() }}\n  scale() {{ return 1 }}\n}}\n", d.name)
              : fmt::format("\nstruct {} {{\n  int size;\n}};\n", d.name);
      continue;
    }
    std::string body;
    for (const std::string& call : d.calls)
      body += file.language == "python" ? fmt::format("    {}()\n", call) : fmt::format("  {}();\n", call);
    const std::string& type = d.parameter_type;
    if (file.language == "python" && !type.empty()) body += "    x.area()\n";
    if (file.language == "python")
      out += fmt::format("\ndef {}(x{}):\n{}    return 0\n", d.name, type.empty() ? "" : ": " + type, body);
    else if (file.language == "javascript")
      out += fmt::format("\nfunction {}(x) {{\n{}  return 0\n}}\n", d.name, body);
    else
      for (const bool copy : {true, false})
        if (!copy || d.windows_copy)
          out += fmt::format("{}\nint {}({}) {{\n{}  return 0;\n}}\n{}", copy ? "\n#ifdef _WIN32" : "", d.name,
                             type.empty() ? "int x" : fmt::format("struct {} *x", type), body, copy ? "#endif\n" : "");
  }
  return out;
}

class Tree {
 public:
  Tree(fs::path root, std::uint32_t seed) : root_(std::move(root)), random_(seed) {}

  // A few files, with a function in two languages and one that will move, and calls between two
  // folders of one language; beside them, files no step touches, whose calls keep a cross-file
  // calls edge stored whatever the steps do.
  void start() {
    fs::create_directories(root_);
    std::ofstream(root_ / "anchor.py") << "def anchor(x):\n    return 0\n";
    fs::last_write_time(root_ / "anchor.py", start_time_);
    for (int i = 0; i < 6; ++i) {
      const fs::path filler = root_ / fmt::format("filler{}.py", i);
      std::ofstream(filler) << fmt::format("from anchor import anchor\n\n\ndef filler{}(x):\n    return anchor(x)\n",
                                           i);
      fs::last_write_time(filler, start_time_);
    }
    files_["a/one.py"] = {"python", {{"alpha", false, {"beta"}, "Shape"}, {"Shape", true, {}, ""}}, {}};
    files_["a/two.py"] = {"python", {{"beta", false, {"alpha", "gamma", "dd"}, ""}}, {{"delta", "dd"}}};
    files_["b/three.js"] = {"javascript", {{"gamma", false, {"alpha"}, ""}, {"Point", true, {}, ""}}, {}};
    files_["c/four.c"] = {"c", {{"delta", false, {"gamma"}, "Point"}, {"Point", true, {}, ""}}, {}};
    files_["c/shape.h"] = {"header", {{"delta", false, {}, ""}, {"Store", true, {}, ""}}, {}};
    // Python in two folders calling each other: a manifest between them cuts the calls.
    files_["b/five.py"] = {"python", {{"gamma", false, {"alpha"}, ""}}, {}};
    for (const auto& [path, file] : files_) write(path);
  }

  // The scripted steps first (a name moves between files, a name appears in a second language, a
  // name an alias stands for gets a definition ahead of its only one, a header turns Objective-C, a
  // folder becomes a project, then the root a workspace, a C function gets a Windows copy that
  // another C file's caller, edited alone, must pass over), then random ones; a few of those change
  // many files at once, as a checkout does.
  std::string step(int number) {
    if (number == 0) return move_definition("a/one.py", "alpha", "a/two.py");
    if (number == 1) return add_definition("b/three.js", {"beta", false, {"gamma"}, ""});
    if (number == 2) return add_definition("a/one.py", {"delta", false, {}, ""});
    if (number == 3) return toggle_import("c/shape.h");
    if (number == 4) return add_manifest("a/pyproject.toml");
    if (number == 5) return add_manifest("package.json", true);
    if (number == 6) return add_windows_copy("c/four.c", "delta");
    if (number == 7) return add_file("c/six.c", {"c", {{"run", false, {"delta"}, ""}}, {}});
    if (number == 8) return edit_calls("c/six.c", "run", "gamma");
    const int changes = pick(8) == 0 ? 4 : 1;
    std::string what;
    for (int i = 0; i < changes; ++i) what += (i ? "; " : "") + random_change();
    return what;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  template <typename T>
  const T& any(const std::vector<T>& from) {
    return from[pick(from.size())];
  }
  std::string any_path() {
    auto it = files_.begin();
    std::advance(it, pick(files_.size()));
    return it->first;
  }

  Definition random_definition(const std::string& language) {
    if (pick(4) == 0) return {any(kTypes), true, {}, ""};
    Definition d{any(kFunctions), false, {}, ""};
    for (std::size_t i = pick(3); i > 0; --i) d.calls.push_back(pick(5) == 0 ? std::string("dd") : any(kFunctions));
    if (language != "javascript" && pick(2) == 0) d.parameter_type = any(kTypes);
    return d;
  }

  std::string random_change() {
    if (files_.empty()) return add_file();
    switch (pick(11)) {
      case 0:
        return add_file();
      case 1:
        return files_.size() > 2 ? remove_file() : add_file();
      case 2:
        return rename_file();
      case 3: {
        const std::string path = any_path();
        return add_definition(path, random_definition(files_[path].language));
      }
      case 4:
        return remove_definition();
      case 5: {
        const std::string from = any_path(), to = any_path();
        if (files_[from].definitions.empty()) return add_file();
        return move_definition(from, any(files_[from].definitions).name, to);
      }
      case 6:
        return toggle_import(any_path());
      case 7:
        return change_manifest();
      case 8:
        return edit_keeping_size_and_time();
      default:
        return edit_body();
    }
  }

  std::string add_file() {
    const std::string& language = any(kLanguages);
    const std::string path =
        fmt::format("{}/new{}{}", std::string(1, "abc"[pick(3)]), next_file_++, extension(language));
    SourceFile& file = files_[path];
    file.language = language;
    for (std::size_t i = pick(3) + 1; i > 0; --i) file.definitions.push_back(random_definition(language));
    write(path);
    return "add " + path;
  }
  std::string remove_file() {
    const std::string path = any_path();
    fs::remove(root_ / path);
    files_.erase(path);
    return "remove " + path;
  }
  std::string rename_file() {
    const std::string from = any_path();
    const std::string to =
        fmt::format("{}/moved{}{}", std::string(1, "abc"[pick(3)]), next_file_++, extension(files_[from].language));
    files_[to] = files_[from];
    files_.erase(from);
    fs::remove(root_ / from);
    write(to);
    return "rename " + from + " to " + to;
  }
  std::string add_definition(const std::string& path, Definition d) {
    const std::string what = fmt::format("define {} in {}", d.name, path);
    std::vector<Definition>& defs = files_[path].definitions;
    defs.insert(defs.begin() + static_cast<std::ptrdiff_t>(pick(defs.size() + 1)), std::move(d));
    write(path);
    return what;
  }
  std::string add_file(const std::string& path, SourceFile file) {
    files_[path] = std::move(file);
    write(path);
    return "add " + path;
  }
  std::string edit_calls(const std::string& path, const std::string& name, const std::string& call) {
    for (Definition& d : files_[path].definitions)
      if (d.name == name) d.calls.push_back(call);
    write(path);
    return fmt::format("{} calls {} in {}", name, call, path);
  }
  std::string add_windows_copy(const std::string& path, const std::string& name) {
    for (Definition& d : files_[path].definitions)
      if (d.name == name) d.windows_copy = true;
    write(path);
    return fmt::format("a Windows copy of {} in {}", name, path);
  }
  std::string remove_definition() {
    const std::string path = any_path();
    std::vector<Definition>& defs = files_[path].definitions;
    if (defs.empty()) return add_definition(path, random_definition(files_[path].language));
    const std::size_t at = pick(defs.size());
    const std::string what = fmt::format("drop {} from {}", defs[at].name, path);
    defs.erase(defs.begin() + static_cast<std::ptrdiff_t>(at));
    write(path);
    return what;
  }
  std::string move_definition(const std::string& from, const std::string& name, const std::string& to) {
    std::vector<Definition>& defs = files_[from].definitions;
    const auto found = std::find_if(defs.begin(), defs.end(), [&](const Definition& d) { return d.name == name; });
    Definition d = *found;
    defs.erase(found);
    write(from);
    if (files_[to].language == "javascript") d.parameter_type.clear();
    add_definition(to, std::move(d));
    return fmt::format("move {} from {} to {}", name, from, to);
  }
  // The imports of a Python or JavaScript file; the language of a header.
  std::string toggle_import(const std::string& path) {
    SourceFile& file = files_[path];
    if (file.language == "header") {
      file.objc = !file.objc;
      write(path);
      return fmt::format("{} in {}", file.objc ? "Objective-C" : "C", path);
    }
    if (file.language == "c") return edit_body();
    if (!file.imports.empty())
      file.imports.clear();
    else
      file.imports.push_back({any(kFunctions), "dd"});
    write(path);
    return "imports of " + path;
  }
  // An edit as `touch -r`, `cp -p` or `tar x` leave it: the content changed, its size and
  // modification time as they were.
  std::string edit_keeping_size_and_time() {
    const std::string path = any_path();
    for (Definition& d : files_[path].definitions)
      for (std::string& call : d.calls)
        if (call.size() == 5) {  // alpha, gamma and delta: one for another keeps the size
          call = call == "alpha" ? "gamma" : call == "gamma" ? "delta" : "alpha";
          const auto time = fs::last_write_time(root_ / path);
          write(path);
          fs::last_write_time(root_ / path, time);
          return "same size and time in " + path;
        }
    return edit_body();
  }
  std::string edit_body() {
    const std::string path = any_path();
    for (Definition& d : files_[path].definitions)
      if (!d.is_type) {
        if (!d.calls.empty() && pick(2) == 0)
          d.calls.pop_back();
        else
          d.calls.push_back(any(kFunctions));
        write(path);
        return "body in " + path;
      }
    return add_definition(path, random_definition(files_[path].language));
  }

  // A manifest added, removed or moved, or edited (a package.json made a workspace's or not, any
  // other given a line more): files move between projects with no edit of their own.
  std::string change_manifest() {
    if (manifests_.empty() || pick(3) == 0) return add_manifest(any(kManifestFolders) + any(kManifestNames));
    auto it = manifests_.begin();
    std::advance(it, pick(manifests_.size()));
    const std::string path = it->first;
    switch (pick(3)) {
      case 0:
        fs::remove(root_ / path);
        manifests_.erase(path);
        return "remove manifest " + path;
      case 1: {
        const std::string to = any(kManifestFolders) + fs::path(path).filename().string();
        if (manifests_.contains(to)) return add_manifest(any(kManifestFolders) + any(kManifestNames));
        manifests_[to] = manifests_[path];
        manifests_.erase(path);
        fs::remove(root_ / path);
        write_text(to, manifests_[to]);
        return "move manifest " + path + " to " + to;
      }
      default:
        if (path.ends_with("package.json"))
          manifests_[path] = manifests_[path].find("workspaces") == std::string::npos ? workspace_json() : "{}\n";
        else
          manifests_[path] += "\n";
        write_text(path, manifests_[path]);
        return "edit manifest " + path;
    }
  }
  std::string add_manifest(const std::string& path, bool workspace = false) {
    if (manifests_.contains(path)) return edit_body();
    manifests_[path] = path.ends_with("package.json") ? (workspace ? workspace_json() : "{}\n")
                       : path.ends_with("go.mod")     ? "module p\n"
                                                      : "[project]\nname = \"p\"\n";
    write_text(path, manifests_[path]);
    return "add manifest " + path;
  }
  static std::string workspace_json() { return "{\"workspaces\": [\"*\"]}\n"; }

  void write(const std::string& path) { write_text(path, render(files_[path], python_imports(path))); }

  // What a Python file imports: each name it calls or types with that another Python file defines
  // now, from the first such file. The import stays as written when the name moves later.
  std::vector<std::pair<std::string, std::string>> python_imports(const std::string& path) const {
    const SourceFile& file = files_.at(path);
    if (file.language != "python") return {};
    std::set<std::string> used, own;
    for (const Definition& d : file.definitions) {
      own.insert(d.name);
      used.insert(d.calls.begin(), d.calls.end());
      if (!d.parameter_type.empty()) used.insert(d.parameter_type);
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& name : used) {
      if (own.contains(name)) continue;
      for (const auto& [other, defined] : files_) {
        if (other == path || defined.language != "python" ||
            std::ranges::none_of(defined.definitions, [&](const Definition& d) { return d.name == name; }))
          continue;
        std::string module = other.substr(0, other.size() - 3);
        std::ranges::replace(module, '/', '.');
        out.emplace_back(name, module);
        break;
      }
    }
    return out;
  }
  // Each write gets a time of its own, an hour back, so unchanged files take the size-and-time
  // shortcut and a changed one never shares its old time.
  void write_text(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::trunc) << text;
    fs::last_write_time(root_ / path, start_time_ + std::chrono::seconds(++writes_));
  }

  fs::path root_;
  std::mt19937 random_;
  std::map<std::string, SourceFile> files_;
  std::map<std::string, std::string> manifests_;  // path to text
  int next_file_ = 0;
  int writes_ = 0;
  const fs::file_time_type start_time_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

}  // namespace random_edits

// Random edits, additions, deletions, renames and moves of names over a small tree of three
// languages, and project manifests added, removed, moved and edited: after every step the
// incremental run, one-off or a watcher's, leaves exactly the tables a fresh full run leaves, and
// the cheap roads of the cross-file phase were taken.
TEST(PipelineRandomEdits, RandomEditSequencesEndAsAFullRunEachStep) {
  constexpr int kSteps = 24;
  for (const std::uint32_t seed : {7u, 1234u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    random_edits::Tree tree(root, seed);
    tree.start();
    const fs::path db = dir.path() / "inc.db";
    const fs::path watched = dir.path() / "watched.db";
    KnownIndex known;
    const auto pipeline = watching(watched, root, known);
    ASSERT_TRUE(index(db, root, false));
    int scoped = 0;
    for (int step = 0; step < kSteps; ++step) {
      const std::string what = tree.step(step);
      SCOPED_TRACE(fmt::format("step {}: {}", step, what));
      LogCapture log;
      auto run = index(db, root, true);
      ASSERT_TRUE(run) << run.error().message();
      auto rerun = pipeline->analyze_directory(root, known);
      ASSERT_TRUE(rerun) << rerun.error().message();
      if (log.contains("re-resolving")) ++scoped;
      const fs::path fresh = dir.path() / fmt::format("full{}.db", step);
      ASSERT_TRUE(index(fresh, root, false));
      const std::string expected = table_dump(fresh);
      ASSERT_EQ(first_difference(table_dump(db), expected), "");
      ASSERT_EQ(first_difference(table_dump(watched), expected), "");
    }
    EXPECT_GT(scoped, kSteps / 2);
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
