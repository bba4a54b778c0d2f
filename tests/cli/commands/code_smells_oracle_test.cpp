// The code-smell run against Python's own parser: on part of the standard library, the functions
// that `ast` gives more than 50 lines carry long_method at their start line, and those with more
// than 7 parameters carry long_parameter_list (only parameter lists the textual count can read:
// no brackets, quotes, defaults holding calls, bare "*" or "/"). Also a JavaScript tree: every
// finding text is whole UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "cli/cli_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAstScript = R"(import ast, json, os, sys
data, root = json.load(open(sys.argv[1])), sys.argv[2]
ours = {'long_method': set(), 'long_parameter_list': set()}
for f in data['findings']:
    kind = f['title'].split(':')[0]
    if kind in ours:
        ours[kind].add((os.path.relpath(f['file_path'], root), f['line_number']))
theirs = {'long_method': set(), 'long_parameter_list': set()}
unreadable = set()
for dirpath, _, files in os.walk(root):
    for name in sorted(files):
        if not name.endswith('.py'):
            continue
        path = os.path.join(dirpath, name)
        src = open(path, encoding='utf-8').read()
        lines = src.splitlines()
        for node in ast.walk(ast.parse(src)):
            if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                continue
            key = (os.path.relpath(path, root), node.lineno)
            if node.end_lineno - node.lineno + 1 > 50:
                theirs['long_method'].add(key)
            head = '\n'.join(lines[node.lineno - 1:node.body[0].lineno])
            params = head[head.index('(', head.index(node.name)) + 1:].split(')')[0]
            if any(c in params for c in '[{("\'/') or '*,' in params.replace(' ', ''):
                unreadable.add(key)
                continue
            a = node.args
            n = len(a.posonlyargs) + len(a.args) + len(a.kwonlyargs) + (a.vararg is not None) + (a.kwarg is not None)
            if n > 7:
                theirs['long_parameter_list'].add(key)
ours['long_parameter_list'] -= unreadable
for kind in ours:
    print(kind, len(ours[kind] & theirs[kind]), 'agree,', len(ours[kind] - theirs[kind]), 'only ours,',
          len(theirs[kind] - ours[kind]), 'only ast;', sorted(ours[kind] ^ theirs[kind]))
)";

// Scans `project` inside `dir` and writes the JSON of its code-smell run (low and above) to a file.
fs::path smells_json(const TempDir& dir, const std::string& project) {
  const auto scan = run_cli(dir.path(), {"scan", project});
  EXPECT_EQ(scan.status, 0) << scan.err;
  const auto r =
      run_cli(dir.path(), {"analyze", "-p", project, "-k", "code-smells", "--severity", "low", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard output is the JSON alone.
  return dir.write(project + ".json", r.out);
}

TEST(CodeSmellsOracleTest, LengthsAndParameterCountsAgreeWithPythonsAst) {
  const TempDir dir;
  fs::create_directories(dir.path() / "stdlib");
  for (const auto* module : {"argparse.py", "textwrap.py", "shlex.py", "difflib.py", "tarfile.py", "inspect.py"}) {
    fs::copy(fs::path("/usr/lib/python3.11") / module, dir.path() / "stdlib" / module);
  }
  const auto json = smells_json(dir, "stdlib");
  const auto script = dir.write("check.py", kAstScript);
  const auto r = run_process({"/usr/bin/python3", script.string(), json.string(), (dir.path() / "stdlib").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::cout << r.out;
  EXPECT_THAT(r.out, ::testing::ContainsRegex("long_method [1-9][0-9]* agree, 0 only ours, 0 only ast"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("long_parameter_list [1-9][0-9]* agree, 0 only ours, 0 only ast"));
}

TEST(CodeSmellsOracleTest, EveryFindingTextOfAJavaScriptTreeIsWholeUtf8) {
  const TempDir dir;
  fs::create_directories(dir.path() / "js");
  for (const auto* package : {"semver", "adm-zip"}) {
    fs::copy(larkspindle::testing::source_dir() / "third_party/node_modules" / package, dir.path() / "js" / package,
             fs::copy_options::recursive);
  }
  const auto json = smells_json(dir, "js");
  const auto texts = run_process({"jq", "-r", ".findings[] | .title, .description", json.string()});
  ASSERT_EQ(texts.status, 0) << texts.err;
  EXPECT_THAT(texts.out, ::testing::HasSubstr("callback_hell: "));
  // The JSON writer would turn a cut character into U+FFFD; iconv rejects anything else.
  EXPECT_EQ(texts.out.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(run_process({"iconv", "-f", "UTF-8", "-t", "UTF-8"}, texts.out).status, 0);
}

}  // namespace
}  // namespace larkspindle::testing
