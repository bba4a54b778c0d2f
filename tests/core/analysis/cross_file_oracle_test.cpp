// The cross-file analyzer against outside tools on real trees: madge's module graph and cycles
// for a JavaScript package, networkx for the cycle edges, Python's ast for the imports of
// standard-library packages, and `file -b` for the languages of the scripts in /usr/bin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/analysis/cross_file.hpp"
#include "support/test_support.hpp"

namespace larkspindle::analysis {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::run_process;
using larkspindle::testing::TempDir;
using Edge = std::pair<std::string, std::string>;

// Keys are the full paths as the iterator builds them from the root, so callers pass the same
// canonical root here and to the analyzer. The extension includes its dot.
FileContents read_tree(const fs::path& root, std::string_view extension) {
  FileContents contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) {
      contents.emplace(entry.path().string(), larkspindle::testing::read_file(entry.path()));
    }
  }
  return contents;
}

// Works on the path text alone, without touching the disk. Both paths have to share the canonical
// root, or the result would climb out through "..".
std::string below(const fs::path& root, const std::string& path) {
  return fs::path(path).lexically_relative(root).generic_string();
}

// Reduces the report to distinct file pairs relative to the root, the form the outside tools are
// compared in. Several imports of one file from another collapse into one edge.
std::set<Edge> import_edges(const CrossFileReport& report, const fs::path& root, bool relative_only) {
  std::set<Edge> out;
  for (const auto& d : report.dependencies) {
    if (d.dependency_type == "entity_reference") continue;
    // The first imported item is tested as the written module name, so "./b" and "../b" stay and a
    // bare package name is dropped.
    if (relative_only && !d.imported_items.at(0).starts_with('.')) continue;
    out.emplace(below(root, d.source_file), below(root, d.target_file));
  }
  return out;
}

std::string describe(const std::set<Edge>& edges) {
  std::string out;
  for (const auto& [from, to] : edges) out += "  " + from + " -> " + to + "\n";
  return out;
}

// Precision is the share of our edges the oracle confirms, recall the share of its edges we found:
// 9 in both and 1 only ours is a precision of 0.9. An empty denominator yields 1.0, which avoids
// dividing by zero.
struct Agreement {
  std::size_t both = 0, only_ours = 0, only_theirs = 0;
  double precision() const { return both + only_ours ? static_cast<double>(both) / (both + only_ours) : 1.0; }
  double recall() const { return both + only_theirs ? static_cast<double>(both) / (both + only_theirs) : 1.0; }
};

// Besides the counts it can fill two listings for failure messages: missed holds the edges only
// the oracle has, extra those only we have. Either pointer may be null.
Agreement compare(const std::set<Edge>& ours, const std::set<Edge>& theirs, std::string* missed, std::string* extra) {
  Agreement a;
  std::set<Edge> only_ours, only_theirs;
  for (const auto& e : ours) {
    if (theirs.contains(e)) {
      ++a.both;
    } else {
      only_ours.insert(e);
    }
  }
  for (const auto& e : theirs) {
    if (!ours.contains(e)) only_theirs.insert(e);
  }
  a.only_ours = only_ours.size();
  a.only_theirs = only_theirs.size();
  if (missed) *missed = describe(only_theirs);
  if (extra) *extra = describe(only_ours);
  return a;
}

// semver with a planted three-file cycle: the relative requires agree with madge's graph, madge's
// cycles are found, and every reported cycle edge lies on a cycle of the dependency graph.
TEST(CrossFileOracle, ScriptPackageAgreesWithMadgeAndNetworkx) {
  const fs::path madge = larkspindle::testing::source_dir() / "third_party/test/node_modules/.bin/madge";
  ASSERT_TRUE(fs::exists(madge)) << "run `make test`, which installs the test-only npm packages";
  const TempDir dir;
  const fs::path root = dir.path() / "semver";
  // The package is copied so that the planted files never reach the source tree.
  fs::copy(larkspindle::testing::source_dir() / "third_party/node_modules/semver", root, fs::copy_options::recursive);
  dir.write("semver/planted/a.js", "const b = require('./b');\n");
  dir.write("semver/planted/b.js", "const c = require('./c');\n");
  dir.write("semver/planted/c.js", "const a = require('./a');\n");
  // Symbolic links in the temporary path are resolved once, and this form is used for the
  // analyzer, the file keys and the relative names, so that they all share one prefix.
  const fs::path canonical = fs::canonical(root);
  const auto report = CrossFileAnalyzer(std::make_shared<const AnalysisTarget>(canonical.string()))
                          .analyze({}, {}, {}, read_tree(canonical, ".js"));

  // madge names files relative to the folder it runs in, and exits with 1 when it finds cycles.
  const auto madge_json = [&](const char* option) {
    // The shell receives the folder as $0, the program as $1 and the option as $2. $2 is left
    // unquoted on purpose: an empty option then disappears instead of reaching madge as an empty
    // argument.
    const auto out = run_process(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" $2 --json .", canonical.string(), madge.string(), option});
    EXPECT_TRUE(out.status == 0 || out.status == 1) << out.err;
    return nlohmann::json::parse(out.out);
  };
  const auto modules = madge_json("");
  const auto cycles = madge_json("--circular");
  std::set<Edge> theirs;
  for (const auto& [from, targets] : modules.items()) {
    for (const auto& to : targets) {
      // Only .js files were read for the analyzer, so edges to other kinds of file are left out of
      // the comparison.
      if (to.get<std::string>().ends_with(".js")) theirs.emplace(from, to.get<std::string>());
    }
  }
  std::string missed, extra;
  const auto agreement = compare(import_edges(report, canonical, true), theirs, &missed, &extra);
  std::cout << "madge agreement: " << agreement.both << " edges in both, " << agreement.only_ours << " only ours, "
            << agreement.only_theirs << " only madge's\n";
  // Both differences must be empty, which makes the two edge sets identical; the listings name the
  // offending edges.
  EXPECT_EQ(agreement.only_theirs, 0U) << missed;
  EXPECT_EQ(agreement.only_ours, 0U) << extra;

  // Each madge cycle, as consecutive edges, is among ours.
  std::set<Edge> circular;
  for (const auto& [from, to] : report.circular_dependencies)
    circular.emplace(below(canonical, from), below(canonical, to));
  EXPECT_TRUE(circular.contains({"planted/a.js", "planted/b.js"}) &&
              circular.contains({"planted/b.js", "planted/c.js"}) &&
              circular.contains({"planted/c.js", "planted/a.js"}))
      << describe(circular);
  // A cycle is a list of files whose last entry leads back to the first. The modulo supplies that
  // closing edge: for three files the pairs are 0-1, 1-2 and 2-0.
  for (const auto& cycle : cycles) {
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      const Edge edge{cycle[i].get<std::string>(), cycle[(i + 1) % cycle.size()].get<std::string>()};
      EXPECT_TRUE(circular.contains(edge)) << edge.first << " -> " << edge.second;
    }
  }

  nlohmann::json input = {{"edges", nlohmann::json::array()}, {"circular", nlohmann::json::array()}};
  // The graph gets every dependency, not only the relative requires compared above, because a
  // reported cycle may run through any of them.
  for (const auto& d : report.dependencies) input["edges"].push_back({d.source_file, d.target_file});
  for (const auto& [from, to] : report.circular_dependencies) input["circular"].push_back({from, to});
  // An edge lies on a cycle exactly when it is in the graph and a path leads from its target back
  // to its source. The script prints how many edges it was given and how many fail that test.
  const auto checked =
      run_process({"/usr/bin/python3", "-c",
                   "import json, sys, networkx as nx\n"
                   "data = json.load(sys.stdin)\n"
                   "g = nx.DiGraph()\n"
                   "g.add_edges_from(map(tuple, data['edges']))\n"
                   "bad = [e for e in data['circular'] if not g.has_edge(*e) or not nx.has_path(g, e[1], e[0])]\n"
                   "print(len(data['circular']), len(bad))\n"},
                  input.dump());
  ASSERT_EQ(checked.status, 0) << checked.err;
  std::cout << "networkx: circular edges, of them not on a cycle: " << checked.out;
  EXPECT_EQ(checked.out, std::to_string(report.circular_dependencies.size()) + " 0\n");
}

// The imports inside each package that Python's own parser finds, module names resolved the way
// the interpreter does from the folder above the package.
constexpr std::string_view kAstImports = R"(
import ast, json, os, sys
root = sys.argv[1]
edges = []
for folder, _, names in os.walk(root):
    for name in names:
        if not name.endswith('.py'):
            continue
        path = os.path.join(folder, name)
        try:
            tree = ast.parse(open(path, encoding='utf-8').read())
        except (SyntaxError, UnicodeDecodeError):
            continue
        modules = []
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                modules += [alias.name for alias in node.names]
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                modules.append(node.module)
        for module in modules:
            base = os.path.join(root, *module.split('.'))
            for target in (base + '.py', os.path.join(base, '__init__.py')):
                if os.path.isfile(target):
                    if target != path:
                        edges.append([os.path.relpath(path, root), os.path.relpath(target, root)])
                    break
print(json.dumps(edges))
)";

TEST(CrossFileOracle, StandardLibraryImportsAgreeWithPythonsAst) {
  const fs::path library = "/usr/lib/python3.11";
  if (!fs::is_directory(library)) GTEST_SKIP() << "no " << library;
  // Edge counts are summed over the packages before the ratios are taken, so a package with few
  // imports cannot swing the result as it would in an average of ratios.
  Agreement total;
  for (const char* package : {"json", "email", "http", "xml", "importlib", "concurrent", "logging", "urllib", "sqlite3",
                              "unittest", "asyncio", "multiprocessing"}) {
    const TempDir dir;
    // The package keeps its own folder below the root, so an absolute import such as json.decoder
    // resolves to json/decoder.py on both sides.
    fs::copy(library / package, dir.path() / package, fs::copy_options::recursive);
    const fs::path root = fs::canonical(dir.path());
    const auto report = CrossFileAnalyzer(std::make_shared<const AnalysisTarget>(root.string()))
                            .analyze({}, {}, {}, read_tree(root, ".py"));
    // The script finds its root in argv[1]. It collects absolute imports at any indentation, skips
    // files it cannot parse or decode, and leaves out modules that resolve to the importing file
    // or to nothing inside the copy.
    const auto oracle = run_process({"/usr/bin/python3", "-c", std::string(kAstImports), root.string()});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::set<Edge> theirs;
    for (const auto& edge : nlohmann::json::parse(oracle.out)) theirs.emplace(edge[0], edge[1]);
    std::string missed, extra;
    const auto a = compare(import_edges(report, root, false), theirs, &missed, &extra);
    std::cout << package << ": " << a.both << " both, " << a.only_ours << " only ours, " << a.only_theirs
              << " only ast's\n";
    // The listings appear as soon as the variable exists, whatever its value; they are the way to
    // see which edges lie behind a drop in either ratio.
    if (std::getenv("CROSS_FILE_ORACLE_VERBOSE")) std::cout << "missed:\n" << missed << "extra:\n" << extra;
    total.both += a.both;
    total.only_ours += a.only_ours;
    total.only_theirs += a.only_theirs;
  }
  std::cout << "Python ast agreement: precision " << total.precision() << ", recall " << total.recall() << " ("
            << total.both << " edges in both, " << total.only_ours << " only ours, " << total.only_theirs
            << " only ast's)\n";
  // Below 1: a bare module name also resolves beside the importing file, as a script's own folder
  // would, where a package's absolute import means the library's module (asyncio's "import
  // subprocess"). Recall: imports indented inside functions or try blocks, and the second name of
  // "import a, b", are not import statements at a line start.
  EXPECT_GE(total.precision(), 0.9);
  EXPECT_GE(total.recall(), 0.8);
}

// Maps the wording of file's description to our language names by the first phrase it contains. A
// script of some other kind gives no value, which the caller compares like any other answer.
std::optional<std::string> language_of_file_text(std::string_view description) {
  const std::vector<std::pair<std::string_view, std::string>> kinds = {
      {"Python script", "python"}, {"POSIX shell script", "bash"}, {"Bourne-Again shell script", "bash"},
      {"Perl script", "perl"},     {"Ruby script", "ruby"},        {"Node.js script", "javascript"}};
  for (const auto& [text, language] : kinds) {
    if (description.find(text) != std::string_view::npos) return language;
  }
  return std::nullopt;
}

TEST(CrossFileOracle, ShebangScriptsAgreeWithFile) {
  std::vector<fs::path> scripts;
  for (const auto& entry : fs::directory_iterator("/usr/bin")) {
    // This check follows symbolic links, so a link to a script is examined too, in line with the
    // -L passed to file below.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    char head[2] = {};
    // A file that cannot be opened or holds fewer than two bytes fails the read and is passed
    // over.
    if (in.read(head, 2) && head[0] == '#' && head[1] == '!') scripts.push_back(entry.path());
  }
  // Keeps the agreement ratio at the end from resting on a handful of scripts.
  ASSERT_GT(scripts.size(), 20U);
  // -b leaves out the file names, -L describes the target of a link, and -- ends the options. One
  // process handles all the scripts and prints one line per argument in order, which lets the loop
  // below pair lines with scripts by position.
  std::vector<std::string> argv = {"file", "-b", "-L", "--"};
  for (const auto& s : scripts) argv.push_back(s.string());
  const auto described = run_process(argv);
  ASSERT_EQ(described.status, 0) << described.err;
  std::istringstream lines(described.out);
  const CrossFileAnalyzer analyzer;
  std::size_t agree = 0;
  std::string mismatches, unexplained;
  for (const auto& script : scripts) {
    std::string description;
    std::getline(lines, description);
    const std::string text = larkspindle::testing::read_file(script);
    const auto ours = analyzer.detect_file_language(script.string(), text);
    const auto theirs = language_of_file_text(description);
    // Two empty answers are equal as well, so a script for which neither side names a language
    // counts as agreement.
    if (ours == theirs) {
      ++agree;
      continue;
    }
    const std::string line = script.string() + ": ours " + ours.value_or("none") + ", file: " + description + " (" +
                             text.substr(0, text.find('\n')) + ")\n";
    // Every disagreement is printed, but only the unexplained ones fail the test. The one
    // tolerated case is a script we give no language whose first line has a blank after "#!";
    // naming a different language is never excused.
    mismatches += line;
    // The shebang rules name their interpreters right after "#!"; a blank between is not among them.
    if (ours || !text.starts_with("#! ")) unexplained += line;
  }
  std::cout << "file -b agreement: " << agree << " of " << scripts.size() << " scripts\n" << mismatches;
  EXPECT_EQ(unexplained, "");
  // Limits how many tolerated disagreements may pile up: of 40 scripts, at least 30 have to agree.
  EXPECT_GE(static_cast<double>(agree), 0.75 * static_cast<double>(scripts.size()));
}

}  // namespace
}  // namespace larkspindle::analysis
