"""The dead-code findings judged from outside.

Usage:
  dead_code_oracle.py judge PROGRAM DB TREE [--path FOLDER]... [--sample N] [--seed S] [--json]
  dead_code_oracle.py strict PROGRAM DB TREE [--sample N] [--seed S] [--json] [--list]
  dead_code_oracle.py trees PROGRAM [--json]

judge: runs `analyze -k dead-code` of PROGRAM on the index DB of TREE, then asks jedi (Debian's
python3-jedi) for the references of a seeded sample of the Python functions it reports outside
tests. A reported function is right when jedi finds no reference to it on any line outside its
own (an import of it counts: deleting the function would break that line; another declaration of
it, an overload stub or a stub file's, does not), wrong when it finds one, and left out when jedi
cannot read it. Prints precision (right / judged), and over every
finding the dunder methods (`__x__`) and the test functions (a `test*` function of a test file, a
pytest fixture) reported, which the language and the test runner call.

strict: the findings of every language judged by the names the tree writes: a finding is right
when no file of the index writes its name outside comments and strings (as the language's Pygments
lexer reads them) on a line other than its own, a definition of the same name aside (the line an
entity of the name starts its declaration on, or a `def`, `class`, `func`, `fn`, `function`, ...
right before the name). Stricter than jedi: any method of the name counts. Prints precision over a
seeded sample of the findings outside tests and over all of them, and with --list each sampled
finding with where its name is written, for reading by hand (names in templates and strings, which
this mode does not see, among them).

trees: indexes with PROGRAM (`scan --skip-embeddings`) Debian's flask, werkzeug, requests, jinja2
and click, each alone, and the dead-code fixture under tests/fixtures/analysis/dead_code_shapes,
then judges each. Trees are copied under /tmp/dead-code-oracle-PID and removed afterwards.

Nothing is asserted; the figures are for reading beside the analysis.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import call_oracle  # noqa: E402  (the index reader, jedi's set-up, the trees and the test table)

ROOT = call_oracle.ROOT
SHAPES = ROOT / "tests" / "fixtures" / "analysis" / "dead_code_shapes"
DUNDER = re.compile(r"^__\w+__$")


def findings(program, db, tree):
    """The dead-code findings of the index, as `analyze -o json` gives them."""
    run = subprocess.run([program, "-d", str(db), "analyze", "-k", "dead-code", "-o", "json", "-p", str(tree)],
                         check=True, capture_output=True, text=True)
    return json.loads(run.stdout)["findings"]


class References(call_oracle.Resolver):
    """jedi's references over the files of the index, one parsed script per file."""

    def references(self, path, line, column):
        script = self.scripts.get(path)
        if script is None:
            script = self.jedi.Script(code="\n".join(self.source_lines(path)), path=path, project=self.project)
            self.scripts[path] = script
        return script.get_references(line, column, scope="project")


def definition_column(lines, line, name):
    """The column of `name` in the `def` at or just below `line` (decorators may come first)."""
    pattern = re.compile(r"\b(?:async\s+)?def\s+(" + re.escape(name) + r")\b")
    for number in range(line, min(line + 8, len(lines)) + 1):
        match = pattern.search(lines[number - 1])
        if match:
            return number, match.start(1)
    return None


def is_test_function(finding, lines):
    """A test the runner collects, or a pytest fixture, as its own source says."""
    name = finding["metadata"]["entity_name"]
    line = finding["line_number"]
    if call_oracle.is_test_path(finding["file_path"]) and name.startswith("test"):
        return True
    above = lines[max(0, line - 4):line]
    return any(re.match(r"\s*@(pytest\.)?fixture\b", text) for text in above)


def judge(program, db, tree, paths, sample, seed):
    resolver = References(paths)
    try:
        return judge_with(resolver, program, db, tree, sample, seed)
    finally:
        shutil.rmtree(resolver.jedi.settings.cache_directory, ignore_errors=True)


def judge_with(resolver, program, db, tree, sample, seed):
    con = call_oracle.connect(db)
    index = call_oracle.Index(con)
    reported = [f for f in findings(program, db, tree) if f["metadata"]["language"] == "python"]
    functions = [f for f in reported if f["metadata"]["entity_type"] == "function"]
    dunders = [f for f in functions if DUNDER.match(f["metadata"]["entity_name"])]
    tests = [f for f in functions if is_test_function(f, resolver.source_lines(f["file_path"]))]
    outside_tests = sorted((f for f in functions if not call_oracle.is_test_path(f["file_path"])),
                           key=lambda f: (f["file_path"], f["line_number"], f["metadata"]["entity_name"]))
    random.Random(seed).shuffle(outside_tests)
    right = wrong = unjudged = 0
    wrong_examples = []
    for finding in outside_tests[:sample]:
        path, name = finding["file_path"], finding["metadata"]["entity_name"]
        lines = resolver.source_lines(path)
        entity = index.innermost(path, finding["line_number"], {"function"}, name)
        at = definition_column(lines, finding["line_number"], name)
        if entity is None or at is None:
            unjudged += 1
            continue
        try:
            found = resolver.references(path, *at)
        except Exception:  # jedi gives up on some code; a function it cannot read is left out
            unjudged += 1
            continue
        own = os.path.realpath(path)

        def is_use(ref):
            if ref.module_path is None or ref.line is None:
                return False
            where = str(ref.module_path)
            if os.path.realpath(where) == own and entity["start_line"] <= ref.line <= entity["end_line"]:
                return False  # the function's own lines
            text = resolver.source_lines(where)[ref.line - 1] if ref.line <= len(resolver.source_lines(where)) else ""
            # Another declaration of the same function (an overload stub, a stub file's) is no use.
            return not call_oracle.DEFINITION_BEFORE.search(text[:ref.column])

        uses = [r for r in found if is_use(r)]
        if uses:
            wrong += 1
            use = uses[0]
            wrong_examples.append(f"{path}:{finding['line_number']} {name} used at {use.module_path}:{use.line}")
        else:
            right += 1
    judged = right + wrong
    return {
        "findings": len(reported), "functions": len(functions), "outside_tests": len(outside_tests),
        "sampled": min(sample, len(outside_tests)), "right": right, "wrong": wrong, "unjudged": unjudged,
        "precision": right / judged if judged else None, "dunders": len(dunders), "tests": len(tests),
        "dunder_examples": [f"{f['file_path']}:{f['line_number']} {f['metadata']['entity_name']}" for f in dunders[:5]],
        "test_examples": [f"{f['file_path']}:{f['line_number']} {f['metadata']['entity_name']}" for f in tests[:5]],
        "wrong_examples": wrong_examples[:15],
    }


# Words that begin a definition of the name after them.
DEFINING_WORD = re.compile(r"(\b(def|class|func|fn|function|fun|interface|struct|enum|trait|module|type|object|"
                           r"record|protocol)\s+(self\.)?|\bfunc\s*\([^)]*\)\s*)$")


def identifier_pattern(language):
    # A Ruby method's name may end in ? or !, which are part of it.
    return re.compile(r"(?<![\w$])[A-Za-z_$][\w$]*" + (r"[?!]?" if language == "ruby" else ""))


def last_name(name):
    return re.split(r"::|\.|#", name)[-1]


class Mentions:
    """Where the names of `wanted` are written in the code of the index's files: outside comments
    and strings, definitions of the name aside. By name, the (real path, line) of each."""

    def __init__(self, con, wanted):
        self.at = defaultdict(list)
        starts = defaultdict(lambda: defaultdict(list))  # real path -> name -> [start, end] of entities
        for row in con.execute("SELECT name, file_path, start_line, end_line FROM entities"):
            name = last_name(row["name"])
            if name in wanted:
                starts[os.path.realpath(row["file_path"])][name].append([row["start_line"], row["end_line"]])
        for row in con.execute("SELECT path, language FROM files"):
            path = os.path.realpath(row["path"])
            try:
                text = Path(path).read_text(errors="replace")
            except OSError:
                continue
            code = call_oracle.code_only(text, row["language"]) if row["language"] in call_oracle.LEXERS else None
            if code is None:
                continue
            pattern = identifier_pattern(row["language"])
            defined = starts.get(path, {})
            for number, line in enumerate(code.split("\n"), start=1):
                for match in pattern.finditer(line):
                    name = match.group(0)
                    if name not in wanted or DEFINING_WORD.search(line[:match.start()]):
                        continue
                    # The first mention of an entity's name in its first lines is its declaration.
                    declaration = next((span for span in defined.get(name, ())
                                        if span[0] <= number <= min(span[0] + 10, span[1])), None)
                    if declaration is not None:
                        defined[name].remove(declaration)
                        continue
                    self.at[name].append((path, number))


def finding_span(con, finding):
    """The first and last line of the entity a finding names."""
    name = finding["metadata"]["entity_name"]
    row = con.execute("SELECT start_line, end_line FROM entities WHERE file_path = ? AND name = ? AND start_line = ? "
                      "ORDER BY end_line DESC", (finding["file_path"], name, finding["line_number"])).fetchone()
    return (row["start_line"], row["end_line"]) if row else (finding["line_number"], finding["line_number"])


def judge_strict(program, db, tree, sample, seed):
    con = call_oracle.connect(db)
    reported = findings(program, db, tree)
    wanted = {last_name(f["metadata"]["entity_name"]) for f in reported}
    mentions = Mentions(con, wanted)

    def mentioned(finding):
        own = os.path.realpath(finding["file_path"])
        first, last = finding_span(con, finding)
        return [(path, line) for path, line in mentions.at.get(last_name(finding["metadata"]["entity_name"]), ())
                if not (path == own and first <= line <= last)]

    outside_tests = sorted((f for f in reported if not call_oracle.is_test_path(f["file_path"])),
                           key=lambda f: (f["file_path"], f["line_number"], f["metadata"]["entity_name"]))
    unused_overall = sum(1 for f in outside_tests if not mentioned(f))
    random.Random(seed).shuffle(outside_tests)
    sampled = []
    for finding in outside_tests[:sample]:
        where = mentioned(finding)
        sampled.append({"finding": f"{finding['file_path']}:{finding['line_number']} {finding['title']}",
                        "language": finding["metadata"]["language"], "unused": not where,
                        "written_at": [f"{path}:{line}" for path, line in where[:3]], "times_written": len(where)})
    right = sum(1 for s in sampled if s["unused"])
    by_language = Counter(f["metadata"]["language"] for f in reported)
    return {"findings": len(reported), "by_language": dict(by_language), "outside_tests": len(outside_tests),
            "sampled": len(sampled), "right": right, "precision": right / len(sampled) if sampled else None,
            "precision_overall": unused_overall / len(outside_tests) if outside_tests else None, "sample": sampled}


def print_strict(label, result, listing):
    print(f"{label}: {result['findings']} findings {result['by_language']}; outside tests {result['outside_tests']}; "
          f"strict precision {call_oracle.fmt(result['precision'])} over {result['sampled']} sampled, "
          f"{call_oracle.fmt(result['precision_overall'])} over all")
    if listing:
        for s in result["sample"]:
            verdict = "unused" if s["unused"] else f"written {s['times_written']}x: " + ", ".join(s["written_at"])
            print(f"  {s['finding']}  [{verdict}]")


def trees(work):
    """(label, tree folder, jedi's search folders) for each tree judged."""
    out = []
    for name in call_oracle.PYTHON_TREES:
        if (call_oracle.DIST_PACKAGES / name).is_dir():
            call_oracle.copy_package(name, work / name)
            out.append((name, work / name, [work / name]))
    if SHAPES.is_dir():
        shapes = work / "dead-code-shapes"
        shutil.copytree(SHAPES, shapes)
        out.append(("dead_code_shapes", shapes, [shapes]))
    return out


def print_result(label, result):
    print(f"{label:<18} {call_oracle.fmt(result['precision']):>9} {result['right'] + result['wrong']:>7} "
          f"{result['findings']:>9} {result['functions']:>10} {result['dunders']:>8} {result['tests']:>6}")


HEADER = f"{'tree':<18} {'precision':>9} {'judged':>7} {'findings':>9} {'functions':>10} {'dunders':>8} {'tests':>6}"


def print_examples(label, result):
    for title, key in (("used, yet reported", "wrong_examples"), ("dunders", "dunder_examples"),
                       ("test functions", "test_examples")):
        if result[key]:
            print(f"{label}, {title}:")
            for line in result[key]:
                print(f"  {line}")


def report_trees(program, as_json):
    work = Path(tempfile.mkdtemp(prefix=f"dead-code-oracle-{os.getpid()}-"))
    results = {}
    try:
        for label, tree, paths in trees(work):
            db = work / f"{tree.name}.db"
            call_oracle.scan(program, tree, db)
            results[label] = judge(program, db, tree, paths, 40, 100)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if as_json:
        print(json.dumps(results, indent=2))
        return
    print(HEADER)
    for label, result in results.items():
        print_result(label, result)
    for label, result in results.items():
        print_examples(label, result)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    modes = parser.add_subparsers(dest="mode", required=True)
    judge_mode = modes.add_parser("judge")
    judge_mode.add_argument("program")
    judge_mode.add_argument("db")
    judge_mode.add_argument("tree")
    judge_mode.add_argument("--path", action="append", default=[])
    judge_mode.add_argument("--sample", type=int, default=40)
    judge_mode.add_argument("--seed", type=int, default=100)
    judge_mode.add_argument("--json", action="store_true")
    strict_mode = modes.add_parser("strict")
    strict_mode.add_argument("program")
    strict_mode.add_argument("db")
    strict_mode.add_argument("tree")
    strict_mode.add_argument("--sample", type=int, default=40)
    strict_mode.add_argument("--seed", type=int, default=100)
    strict_mode.add_argument("--json", action="store_true")
    strict_mode.add_argument("--list", action="store_true")
    trees_mode = modes.add_parser("trees")
    trees_mode.add_argument("program")
    trees_mode.add_argument("--json", action="store_true")
    args = parser.parse_args()

    if args.mode == "judge":
        paths = [Path(p) for p in args.path] or [Path(args.tree)]
        result = judge(args.program, args.db, args.tree, paths, args.sample, args.seed)
        if args.json:
            print(json.dumps(result, indent=2))
        else:
            print(HEADER)
            print_result(Path(args.tree).name, result)
            print_examples(Path(args.tree).name, result)
    elif args.mode == "strict":
        result = judge_strict(args.program, args.db, args.tree, args.sample, args.seed)
        if args.json:
            print(json.dumps(result, indent=2))
        else:
            print_strict(Path(args.tree).name, result, args.list)
    else:
        report_trees(args.program, args.json)


if __name__ == "__main__":
    main()
