"""The stored `calls` edges judged from outside.

Usage:
  call_oracle.py jedi DB [--path FOLDER]... [--sample N] [--seed S] [--json]
  call_oracle.py counts DB... [--json]
  call_oracle.py trees PROGRAM [--json]

jedi: the calls edges from Python functions of the index DB against jedi, a Python name resolver
(Debian's python3-jedi). For a seeded sample of edges, every place the caller writes the called
name before "(" is resolved with jedi's goto, imports followed; an edge is right when one of its
call sites resolves into its target, wrong when its sites resolve elsewhere, and left out when jedi
resolves none. For a seeded sample of Python functions, every call site whose innermost enclosing
function is the sampled one and which jedi resolves to a function or class of the index counts for
recall, found when the index holds a calls edge from that function to it. jedi searches the
folders given with --path first (default: the folder the index's files share), so a copy of an
installed package answers for itself. Prints precision (right / judged) and recall (found / sites),
the recall split by what the call is made on.

counts: per language, what no call graph should hold, counted with SQL and the index's own bodies:
edges ending at something that cannot be called, edges whose caller never writes the target's
name right before "(" (type arguments between allowed; "!(" for a macro), Go builtins resolved
into another folder, and edges from library code into tests, examples or benchmarks.

trees: indexes with PROGRAM (`scan --skip-embeddings`) the Python trees the machine has (Debian's
flask, werkzeug, requests, jinja2 and click, each alone and all together, and the call fixtures
under tests/fixtures/relations/call_shapes), then prints both reports for each. Trees are copied
under /tmp/call-oracle-PID and removed afterwards.

Nothing is asserted; the figures are for reading beside the code that makes the edges.
"""

import argparse
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHAPES = ROOT / "tests" / "fixtures" / "relations" / "call_shapes"
DIST_PACKAGES = Path("/usr/lib/python3/dist-packages")
PYTHON_TREES = ("flask", "werkzeug", "requests", "jinja2", "click")

# What a call can reach: code that runs, and the types whose names construct them.
CALLABLE_TYPES = {"function", "method", "macro", "class", "struct", "enum", "record", "union", "contract", "actor"}
# Go's predeclared functions: a call of one never means a project function.
GO_BUILTINS = {"append", "cap", "clear", "close", "complex", "copy", "delete", "imag", "len", "make", "max", "min",
               "new", "panic", "print", "println", "real", "recover"}
# Folders and file names of tests, examples and benchmarks, written down here apart from the
# program's own table so that this count does not take the program's word for it.
TEST_FOLDERS = {"test", "tests", "testing", "__tests__", "spec", "testdata", "fixtures", "examples", "example",
                "benches", "benchmarks"}
TEST_FILE = re.compile(r"(^test_.*\.(py|c)$|_test\.(go|py|rb|dart|cc|cpp|c)$|_unittest\.cc$|_tests\.c$|"
                       r"\.(test|spec)\.[cm]?[jt]sx?$|_spec\.rb$|Tests?\.(java|kt|cs|swift)$)")

IDENTIFIER_BEFORE_PAREN = re.compile(r"(?<![\w$])([A-Za-z_]\w*)\s*\(")
DEFINITION_BEFORE = re.compile(r"\b(def|class)\s+$")


def connect(db):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    con.row_factory = sqlite3.Row
    return con


def called_name(metadata):
    meta = json.loads(metadata or "{}")
    return meta.get("call_target") or meta.get("called_name")


# ---- jedi ------------------------------------------------------------------------------------

class Index:
    """The entities of an index by file, to place a definition jedi found."""

    def __init__(self, con):
        self.by_id = {}
        self.by_file = defaultdict(list)
        for row in con.execute("SELECT id, type, name, file_path, start_line, end_line, language FROM entities"):
            entity = dict(row)
            self.by_id[entity["id"]] = entity
            self.by_file[os.path.realpath(entity["file_path"])].append(entity)
        self.calls = set()
        self.edges = []
        for row in con.execute("SELECT source_id, target_id, metadata FROM relationships "
                               "WHERE relationship_type = 'calls'"):
            self.calls.add((row["source_id"], row["target_id"]))
            meta = json.loads(row["metadata"] or "{}")
            self.edges.append((row["source_id"], row["target_id"], called_name(row["metadata"]),
                               "cross-file phase" if meta.get("cross_file") else "in-file"))

    def innermost(self, path, line, types=None, name=None):
        """The entity of `path` with the smallest span holding `line`, of `types` and named `name`."""
        best = None
        for e in self.by_file.get(os.path.realpath(path), ()):
            if not e["start_line"] <= line <= e["end_line"]:
                continue
            if types and e["type"] not in types or name and e["name"] != name:
                continue
            if best is None or e["end_line"] - e["start_line"] < best["end_line"] - best["start_line"]:
                best = e
        return best


class Resolver:
    """jedi's goto over the files of the index, one parsed script per file."""

    def __init__(self, paths):
        import jedi
        self.jedi = jedi
        # A cache of its own: runs side by side must not read each other's half-written entries.
        jedi.settings.cache_directory = tempfile.mkdtemp(prefix="call-oracle-jedi-")
        sys_path = [str(p) for p in paths] + [p for p in sys.path if p]
        self.project = jedi.Project(str(paths[0]), sys_path=sys_path, added_sys_path=(), smart_sys_path=False)
        self.scripts = {}
        self.lines = {}

    def source_lines(self, path):
        if path not in self.lines:
            self.lines[path] = Path(path).read_text(errors="replace").splitlines()
        return self.lines[path]

    def goto(self, path, line, column):
        script = self.scripts.get(path)
        if script is None:
            script = self.jedi.Script(code="\n".join(self.source_lines(path)), path=path, project=self.project)
            self.scripts[path] = script
        try:
            found = script.goto(line, column, follow_imports=True)
            # jedi's goto prefers the stubs it bundles for some packages (jinja2's among them);
            # the code a stub stands for is what the call reaches.
            return [source for d in found
                    for source in (d.goto(follow_imports=True, prefer_stubs=False) or [d]
                                   if str(d.module_path or "").endswith(".pyi") else [d])]
        except Exception:  # jedi gives up on some code; a site it cannot read resolves nothing
            return []

    def sites(self, entity, name=None):
        """(line, column, name) of every identifier written before "(" in the entity's lines, but
        the names a def or class statement defines there."""
        lines = self.source_lines(entity["file_path"])
        for number in range(entity["start_line"], min(entity["end_line"], len(lines)) + 1):
            for match in IDENTIFIER_BEFORE_PAREN.finditer(lines[number - 1]):
                if DEFINITION_BEFORE.search(lines[number - 1][:match.start(1)]):
                    continue
                if name is None or match.group(1) == name:
                    yield number, match.start(1), match.group(1)


def receiver_kind(line, column):
    """What a call is made on: nothing, self or cls, or another object (an imported module is told
    apart by jedi's answer for the receiver)."""
    before = line[:column].rstrip()
    if not before.endswith("."):
        return "bare"
    head = re.search(r"([A-Za-z_]\w*)\s*\.$", before)
    if head and head.group(1) in ("self", "cls"):
        return "self or cls"
    return "object"


def judge_jedi(db, paths, sample, seed):
    con = connect(db)
    index = Index(con)
    resolver = Resolver(paths)

    def python_function(entity_id):
        e = index.by_id.get(entity_id)
        return e is not None and e["language"] == "python" and e["type"] == "function"

    def resolved_entities(path, line, column):
        """The index's function or class entities jedi reaches from a site, and whether it reached
        anything at all."""
        found = resolver.goto(path, line, column)
        entities = []
        for definition in found:
            if definition.module_path is None or definition.line is None:
                continue
            e = index.innermost(str(definition.module_path), definition.line, CALLABLE_TYPES, definition.name)
            if e is not None:
                entities.append(e)
        return bool(found), entities

    def place(entity_id):
        e = index.by_id[entity_id]
        return e["file_path"], e["start_line"], e["name"], e["type"]

    # Sorted before the seeded shuffle: rows are stored in whatever order the parses finished.
    edges = sorted((edge for edge in index.edges if python_function(edge[0]) and edge[2]),
                   key=lambda edge: (place(edge[0]), place(edge[1]), edge[2], edge[3]))
    random.Random(seed).shuffle(edges)
    right = wrong = unjudged = 0
    by_origin = defaultdict(Counter)
    wrong_examples = []
    for source_id, target_id, name, origin in edges[:sample]:
        source = index.by_id[source_id]
        reached_any = False
        right_here = False
        for line, column, _ in resolver.sites(source, name):
            reached, entities = resolved_entities(source["file_path"], line, column)
            reached_any |= reached
            if any(e["id"] == target_id for e in entities):
                right_here = True
                break
        if right_here:
            right += 1
            by_origin[origin]["right"] += 1
        elif reached_any:
            wrong += 1
            by_origin[origin]["wrong"] += 1
            target = index.by_id.get(target_id, {})
            wrong_examples.append(f"{source['file_path']}:{source['start_line']} {source['name']} -> "
                                  f"{target.get('type')} {target.get('name')} ({target.get('file_path')}:"
                                  f"{target.get('start_line')})")
        else:
            unjudged += 1

    functions = sorted((e for e in index.by_id.values() if e["language"] == "python" and e["type"] == "function"),
                       key=lambda e: place(e["id"]))
    random.Random(seed).shuffle(functions)  # the same sample whatever edges the index holds
    by_kind = Counter()
    found_by_kind = Counter()
    missed_examples = []
    for function in functions[:sample]:
        lines = resolver.source_lines(function["file_path"])
        for line, column, name in resolver.sites(function):
            caller = index.innermost(function["file_path"], line, {"function"})
            if caller is None or caller["id"] != function["id"]:
                continue  # a nested function's own call
            _, entities = resolved_entities(function["file_path"], line, column)
            entities = [e for e in entities if e["id"] != function["id"]]
            if not entities:
                continue
            kind = receiver_kind(lines[line - 1], column)
            if kind == "object" and module_receiver(resolver, function["file_path"], lines[line - 1], line, column):
                kind = "imported module"
            by_kind[kind] += 1
            if any((function["id"], e["id"]) in index.calls for e in entities):
                found_by_kind[kind] += 1
            else:
                missed_examples.append(f"{function['file_path']}:{line} {function['name']} -> {name} "
                                       f"({entities[0]['file_path']}:{entities[0]['start_line']})")
    judged = right + wrong
    sites = sum(by_kind.values())
    return {
        "edges": len(edges), "sampled": min(sample, len(edges)), "right": right, "wrong": wrong,
        "unjudged": unjudged, "precision": right / judged if judged else None,
        "precision_by_origin": {k: dict(v) for k, v in sorted(by_origin.items())},
        "sites": sites, "found": sum(found_by_kind.values()),
        "recall": sum(found_by_kind.values()) / sites if sites else None,
        "recall_by_receiver": {k: {"sites": by_kind[k], "found": found_by_kind[k]} for k in sorted(by_kind)},
        "wrong_examples": wrong_examples[:15], "missed_examples": missed_examples[:40],
    }


def module_receiver(resolver, path, text, line, column):
    """Whether the receiver of the call at (line, column) is a module, as jedi reads it."""
    head = re.search(r"([A-Za-z_]\w*)\s*\.\s*$", text[:column])
    if not head:
        return False
    return any(d.type == "module" for d in resolver.goto(path, line, head.start(1)))


# ---- counts ----------------------------------------------------------------------------------

def is_test_path(path):
    parts = Path(path).parts
    folders = parts[:-1]
    return any(p.lower() in TEST_FOLDERS or p.endswith((".Tests", ".UnitTests")) or
               (i > 0 and folders[i - 1] == "src" and p.endswith("Test")) for i, p in enumerate(folders)) or \
        bool(TEST_FILE.search(parts[-1]))


def count_language_faults(db):
    """Per caller language: calls edges, and those of each kind of fault."""
    con = connect(db)
    rows = con.execute(
        "SELECT s.language, s.body, s.file_path AS source_file, t.type AS target_type, t.name AS target_name, "
        "t.file_path AS target_file, r.metadata FROM relationships r "
        "JOIN entities s ON s.id = r.source_id JOIN entities t ON t.id = r.target_id "
        "WHERE r.relationship_type = 'calls'")
    counts = defaultdict(Counter)
    written = {}
    for row in rows:
        c = counts[row["language"]]
        c["edges"] += 1
        if row["target_type"] not in CALLABLE_TYPES:
            c["not callable"] += 1
        name = row["target_name"]
        key = (name, row["target_type"] == "macro")
        if key not in written:
            # Type arguments may stand between a name and its "(": f<T>(x), f::<T>(x).
            written[key] = re.compile(r"(?<![\w$])" + re.escape(name) + r"\s*(?:::\s*)?(?:<[^;{}()]*>\s*)?" +
                                      (r"!?\s*\(" if key[1] else r"\("))
        if not written[key].search(row["body"]):
            c["name never written before ("] += 1
        if row["language"] == "go" and called_name(row["metadata"]) in GO_BUILTINS and \
                Path(row["source_file"]).parent != Path(row["target_file"]).parent:
            c["Go builtin into another folder"] += 1
        if not is_test_path(row["source_file"]) and is_test_path(row["target_file"]):
            c["library into tests"] += 1
    return {language: dict(c) for language, c in sorted(counts.items())}


# ---- trees -----------------------------------------------------------------------------------

def scan(program, tree, db):
    for suffix in ("", "-wal", "-shm"):
        Path(f"{db}{suffix}").unlink(missing_ok=True)
    subprocess.run([program, "-d", db, "scan", "--skip-embeddings", tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def copy_package(name, dest):
    shutil.copytree(DIST_PACKAGES / name, dest / name, ignore=shutil.ignore_patterns("__pycache__"))


def python_trees(work):
    """(label, tree folder, jedi's search folders) for each Python tree."""
    trees = []
    for name in PYTHON_TREES:
        if (DIST_PACKAGES / name).is_dir():
            copy_package(name, work / name)
            trees.append((name, work / name, [work / name]))
    together = work / "together"
    for name in PYTHON_TREES:
        if (DIST_PACKAGES / name).is_dir():
            copy_package(name, together)
    trees.append(("all five together", together, [together]))
    python_shapes = SHAPES / "python"
    if python_shapes.is_dir():
        shapes = work / "shapes-python"
        shutil.copytree(python_shapes, shapes)
        trees.append(("call_shapes/python", shapes, [shapes / "src", shapes]))
    return trees


def report_trees(program, as_json):
    work = Path(tempfile.mkdtemp(prefix=f"call-oracle-{os.getpid()}-"))
    results = {}
    try:
        for label, tree, paths in python_trees(work):
            db = work / f"{tree.name}.db"
            scan(program, tree, db)
            results[label] = {"jedi": judge_jedi(db, paths, 400, 89), "counts": count_language_faults(db)}
        for language in sorted(p.name for p in SHAPES.iterdir() if p.is_dir() and p.name != "python") \
                if SHAPES.is_dir() else ():
            tree = work / f"shapes-{language}"
            shutil.copytree(SHAPES / language, tree)
            db = work / f"shapes-{language}.db"
            scan(program, tree, db)
            results[f"call_shapes/{language}"] = {"counts": count_language_faults(db)}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if as_json:
        print(json.dumps(results, indent=2))
        return
    print(f"{'tree':<22} {'precision':>9} {'judged':>7} {'recall':>7} {'sites':>6}")
    for label, result in results.items():
        if "jedi" in result:
            j = result["jedi"]
            print(f"{label:<22} {fmt(j['precision']):>9} {j['right'] + j['wrong']:>7} {fmt(j['recall']):>7} "
                  f"{j['sites']:>6}")
    print()
    print_counts({label: r["counts"] for label, r in results.items()})


# ---- printing --------------------------------------------------------------------------------

def fmt(value):
    return "-" if value is None else f"{value:.3f}"


FAULTS = ("not callable", "name never written before (", "Go builtin into another folder", "library into tests")


def print_counts(by_tree):
    print(f"{'tree':<22} {'language':<12} {'edges':>7} " + " ".join(f"{f[:24]:>24}" for f in FAULTS))
    for label, languages in by_tree.items():
        for language, c in languages.items():
            print(f"{label:<22} {language:<12} {c.get('edges', 0):>7} " +
                  " ".join(f"{c.get(f, 0):>24}" for f in FAULTS))


def print_jedi(result):
    print(f"precision {fmt(result['precision'])} ({result['right']} right, {result['wrong']} wrong, "
          f"{result['unjudged']} unjudged of {result['sampled']} sampled from {result['edges']} edges)")
    for origin, figures in result["precision_by_origin"].items():
        print(f"  {origin}: {figures.get('right', 0)} right, {figures.get('wrong', 0)} wrong")
    print(f"recall {fmt(result['recall'])} ({result['found']} of {result['sites']} resolved call sites)")
    for kind, figures in result["recall_by_receiver"].items():
        print(f"  {kind}: {figures['found']} of {figures['sites']}")
    for title, key in (("wrong edges", "wrong_examples"), ("missed sites", "missed_examples")):
        if result[key]:
            print(f"{title}:")
            for line in result[key]:
                print(f"  {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    modes = parser.add_subparsers(dest="mode", required=True)
    jedi_mode = modes.add_parser("jedi")
    jedi_mode.add_argument("db")
    jedi_mode.add_argument("--path", action="append", default=[])
    jedi_mode.add_argument("--sample", type=int, default=400)
    jedi_mode.add_argument("--seed", type=int, default=89)
    jedi_mode.add_argument("--json", action="store_true")
    counts_mode = modes.add_parser("counts")
    counts_mode.add_argument("db", nargs="+")
    counts_mode.add_argument("--json", action="store_true")
    trees_mode = modes.add_parser("trees")
    trees_mode.add_argument("program")
    trees_mode.add_argument("--json", action="store_true")
    args = parser.parse_args()

    if args.mode == "jedi":
        paths = [Path(p) for p in args.path]
        if not paths:
            files = [r[0] for r in connect(args.db).execute("SELECT path FROM files")]
            paths = [Path(os.path.commonpath(files)) if len(files) > 1 else Path(files[0]).parent]
        result = judge_jedi(args.db, paths, args.sample, args.seed)
        print(json.dumps(result, indent=2) if args.json else "", end="" if not args.json else "\n")
        if not args.json:
            print_jedi(result)
    elif args.mode == "counts":
        by_db = {db: count_language_faults(db) for db in args.db}
        if args.json:
            print(json.dumps(by_db, indent=2))
        else:
            print_counts(by_db)
    else:
        report_trees(args.program, args.json)


if __name__ == "__main__":
    main()
