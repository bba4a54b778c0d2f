"""The stored `calls` edges judged from outside.

Usage:
  call_oracle.py jedi DB [--path FOLDER]... [--sample N] [--seed S] [--json]
  call_oracle.py clangd DB --compile-commands FOLDER [--sample N] [--seed S] [--json]
  call_oracle.py typescript DB [--root FOLDER] [--settle SECONDS] [--sample N] [--seed S] [--json]
  call_oracle.py gopls DB --gopath FOLDER [--root FOLDER] [--settle SECONDS] [--sample N] [--seed S] [--json]
  call_oracle.py counts DB... [--json]
  call_oracle.py trees PROGRAM [--json] [--only LABEL]...

jedi: the calls edges from Python functions of the index DB against jedi, a Python name resolver
(Debian's python3-jedi). For a seeded sample of edges, every place the caller writes the called
name before "(" is resolved with jedi's goto, imports followed; an edge is right when one of its
call sites resolves into its target, wrong when its sites resolve elsewhere, and left out when jedi
resolves none. For a seeded sample of Python functions, every call site whose innermost enclosing
function is the sampled one and which jedi resolves to a function or class of the index counts for
recall, found when the index holds a calls edge from that function to it. jedi searches the
folders given with --path first; by default the folders holding the tree's top-level packages
(`src/` of a src layout), then the folder the index's files share, so that a copy of an installed
package answers for itself. Prints precision (right / judged) and recall (found / sites), the
recall split by what the call is made on.

clangd, typescript, gopls: the same judgement of the C and C++ (clangd), TypeScript and JavaScript
(typescript-language-server), or Go (Debian's gopls) callers of the index, each call site asked with
textDocument/definition at the called name: an edge is right when a site's answer lies in its
target, a site counts for recall when its answer lies in a function or class of the index named
as called. clangd reads the compile database of --compile-commands and builds its background index
before the first question; typescript-language-server is given --settle seconds (default 5) to
load the project after the first file opens; gopls reads the module in GOPATH mode, from --gopath
(the folder whose src/ holds the tree under its module path) and Debian's /usr/share/gocode, which
the golang-*-dev packages fill, so that no module is fetched. A site whose answer is the site itself
(a definition, not a call) is no site.

counts: per language, what no call graph should hold, counted with SQL and the index's own bodies:
edges ending at something that cannot be called, edges whose caller never writes the name called
(the target's, or the one an import binds to it) right before "(" (type arguments between
allowed; "!(" for a macro), edges whose caller writes it so only in strings or comments (the body read by the language's Pygments lexer), Go
builtins resolved into another folder, edges from library code into tests, examples or
benchmarks, edges into test functions (`@Test`, `test_*` of a test file, Go's `func TestX`), and
edges of a bare call of one of the caller's own parameters.

trees: indexes with PROGRAM (`scan --skip-embeddings`) the trees the machine has and prints the
reports of each: jedi on Debian's flask, werkzeug, requests, jinja2 and click, each alone and all
together, and on the Python call fixtures; clangd on this project's sources (configured with
CMake's compile database export, not built), on tree-sitter's C runtime and on the C call
fixtures; typescript-language-server on the TypeScript sources of npm packages under third_party
(rxjs, zod, ajv) and on the script call fixtures; gopls on the Go modules Debian's golang-*-dev
packages ship with their tests (chi, cobra, echo, validator, nats.go) and on the Go call fixtures; the counts of every tree and fixture. --only
keeps the trees whose label starts with one of the texts. Trees are copied under
/tmp/call-oracle-PID and removed afterwards.

Nothing is asserted; the figures are for reading beside the code that makes the edges.
"""

import argparse
import json
import os
import random
import re
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
from collections import Counter, defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHAPES = ROOT / "tests" / "fixtures" / "relations" / "call_shapes"
DIST_PACKAGES = Path("/usr/lib/python3/dist-packages")
PYTHON_TREES = ("flask", "werkzeug", "requests", "jinja2", "click")
MODULES = ROOT / "third_party" / "test" / "node_modules"
TS_SERVER = MODULES / ".bin" / "typescript-language-server"
TREE_SITTER_RUNTIME = ROOT / "third_party" / "node_modules" / "tree-sitter" / "vendor" / "tree-sitter" / "lib"
# npm packages of third_party/test shipping TypeScript sources: (label, folder below MODULES).
TS_TREES = (("rxjs", "rxjs/src"), ("zod", "zod/src"), ("ajv", "ajv/lib"))
GOCODE = Path("/usr/share/gocode")
# Go modules of Debian's golang-*-dev packages, which ship their tests: (label, folder below GOCODE/src).
GO_TREES = (("chi", "github.com/go-chi/chi"), ("cobra", "github.com/spf13/cobra"), ("echo", "github.com/labstack/echo"),
            ("validator", "github.com/go-playground/validator/v10"), ("nats.go", "github.com/nats-io/nats.go"))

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
        self.files = {os.path.realpath(row[0]) for row in con.execute("SELECT path FROM files")}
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

    def place(self, entity_id):
        e = self.by_id[entity_id]
        return e["file_path"], e["start_line"], e["name"], e["type"]

    def sample(self, languages, size, seed):
        """How many calls edges of named calls have a function of `languages` as caller, a seeded
        sample of `size` of them and one of those functions. Sorted before the shuffle, as rows are
        stored in whatever order the parses finished; the functions are drawn apart, so that they are
        the same whatever edges the index holds."""
        def function(entity_id):
            e = self.by_id.get(entity_id)
            return e is not None and e["language"] in languages and e["type"] == "function"

        edges = sorted((edge for edge in self.edges if function(edge[0]) and edge[2]),
                       key=lambda edge: (self.place(edge[0]), self.place(edge[1]), edge[2], edge[3]))
        random.Random(seed).shuffle(edges)
        functions = sorted((e for e in self.by_id.values() if function(e["id"])), key=lambda e: self.place(e["id"]))
        random.Random(seed).shuffle(functions)
        return len(edges), edges[:size], functions[:size]


class Resolver:
    """jedi's goto over the files of the index, one parsed script per file."""

    def __init__(self, paths):
        import jedi
        self.jedi = jedi
        # A cache of its own: runs side by side must not read each other's half-written entries.
        jedi.settings.cache_directory = tempfile.mkdtemp(prefix="call-oracle-jedi-")
        sys_path = [str(p) for p in paths] + [p for p in sys.path if p]
        # The project is the folder the search folders share: a src layout's tests/ lie in it too.
        root = os.path.commonpath([str(p) for p in paths])
        self.project = jedi.Project(root, sys_path=sys_path, added_sys_path=(), smart_sys_path=False)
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


class Tally:
    """The verdicts of one judgement: of sampled edges (right, wrong, unjudged), and of sampled
    functions' call sites (found or missed, by what the call is made on)."""

    def __init__(self, index):
        self.index = index
        self.right = self.wrong = self.unjudged = 0
        self.by_origin = defaultdict(Counter)
        self.wrong_examples = []
        self.by_kind = Counter()
        self.found_by_kind = Counter()
        self.missed_examples = []

    def edge(self, source, target_id, right, answered, origin=None):
        """An edge is right when a site of it reached its target, wrong when its sites reached
        elsewhere, unjudged when none was answered."""
        if right:
            self.right += 1
            if origin is not None:
                self.by_origin[origin]["right"] += 1
        elif answered:
            self.wrong += 1
            if origin is not None:
                self.by_origin[origin]["wrong"] += 1
            target = self.index.by_id.get(target_id, {})
            self.wrong_examples.append(f"{source['file_path']}:{source['start_line']} {source['name']} -> "
                                       f"{target.get('type')} {target.get('name')} ({target.get('file_path')}:"
                                       f"{target.get('start_line')})")
        else:
            self.unjudged += 1

    def site(self, function, line, name, entities, kind):
        """A call site of `function` the oracle resolved to `entities`: found when an edge of the
        function reaches one of them."""
        self.by_kind[kind] += 1
        if any((function["id"], e["id"]) in self.index.calls for e in entities):
            self.found_by_kind[kind] += 1
        else:
            self.missed_examples.append(f"{function['file_path']}:{line} {function['name']} -> {name} "
                                        f"({entities[0]['file_path']}:{entities[0]['start_line']})")

    def report(self, edges, sampled):
        judged = self.right + self.wrong
        sites = sum(self.by_kind.values())
        found = sum(self.found_by_kind.values())
        return {
            "edges": edges, "sampled": sampled, "right": self.right, "wrong": self.wrong,
            "unjudged": self.unjudged, "precision": self.right / judged if judged else None,
            "precision_by_origin": {k: dict(v) for k, v in sorted(self.by_origin.items())},
            "sites": sites, "found": found, "recall": found / sites if sites else None,
            "recall_by_receiver": {k: {"sites": self.by_kind[k], "found": self.found_by_kind[k]}
                                   for k in sorted(self.by_kind)},
            "wrong_examples": self.wrong_examples[:15], "missed_examples": self.missed_examples[:40],
        }


def judge_jedi(db, paths, sample, seed):
    con = connect(db)
    index = Index(con)
    resolver = Resolver(paths)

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

    edge_count, edges, functions = index.sample({"python"}, sample, seed)
    tally = Tally(index)
    for source_id, target_id, name, origin in edges:
        source = index.by_id[source_id]
        reached_any = False
        right_here = False
        for line, column, _ in resolver.sites(source, name):
            reached, entities = resolved_entities(source["file_path"], line, column)
            reached_any |= reached
            if any(e["id"] == target_id for e in entities):
                right_here = True
                break
        tally.edge(source, target_id, right_here, reached_any, origin)

    for function in functions:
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
            tally.site(function, line, name, entities, kind)
    return tally.report(edge_count, len(edges))


def source_roots(files):
    """Where a tree's Python imports start: the folders holding its top-level packages (a folder
    with an __init__.py whose parent has none: `src/` of a src layout), shallowest first, then the
    folder its files share. Searched before the installed packages, `import flask` in a clone's
    tests/ reaches the clone's src/flask, not Debian's copy."""
    shared = Path(os.path.commonpath(files)) if len(files) > 1 else Path(files[0]).parent
    packages = {Path(f).parent for f in files if Path(f).name == "__init__.py"}
    roots = sorted({p.parent for p in packages if p.parent not in packages},
                   key=lambda p: (len(p.parts), str(p)))
    return roots + [shared] if shared not in roots else roots


def jedi_paths(db):
    return source_roots([r[0] for r in connect(db).execute("SELECT path FROM files")])


def module_receiver(resolver, path, text, line, column):
    """Whether the receiver of the call at (line, column) is a module, as jedi reads it."""
    head = re.search(r"([A-Za-z_]\w*)\s*\.\s*$", text[:column])
    if not head:
        return False
    return any(d.type == "module" for d in resolver.goto(path, line, head.start(1)))


# ---- language servers ------------------------------------------------------------------------

class LanguageServer:
    """A language server over its standard streams (JSON-RPC, Content-Length framed). Requests
    may be sent many at once and their answers read as they come; the server's own requests are
    answered emptily, and the work-done progress it reports is followed."""

    def __init__(self, command, root, options=None, env=None):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, cwd=root, env=env)
        self.buffer = b""
        self.last_id = 0
        self.answers = {}
        self.progress = set()
        capabilities = {"window": {"workDoneProgress": True},
                        "textDocument": {"definition": {"linkSupport": True}}}
        self.request("initialize", {"processId": os.getpid(), "rootUri": Path(root).resolve().as_uri(),
                                    "capabilities": capabilities, "initializationOptions": options or {},
                                    "workspaceFolders": [{"uri": Path(root).resolve().as_uri(),
                                                          "name": Path(root).name}]})
        self.notify("initialized", {})

    def send(self, message):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        self.process.stdin.flush()

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def receive(self, timeout=None):
        """One message, or None when none came within `timeout` seconds."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            header_end = self.buffer.find(b"\r\n\r\n")
            if header_end >= 0:
                headers = dict(line.split(b":", 1) for line in self.buffer[:header_end].split(b"\r\n") if b":" in line)
                length = int(headers.get(b"Content-Length", b"0").strip())
                if len(self.buffer) >= header_end + 4 + length:
                    body = self.buffer[header_end + 4:header_end + 4 + length]
                    self.buffer = self.buffer[header_end + 4 + length:]
                    return self.handle(json.loads(body))
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            if not chunk:
                raise RuntimeError("the language server closed its output")
            self.buffer += chunk

    def handle(self, message):
        if "id" in message and "method" in message:
            items = (message.get("params") or {}).get("items")
            wanted = message["method"] == "workspace/configuration" and items
            self.send({"id": message["id"], "result": [None] * len(items) if wanted else None})
        elif message.get("method") == "$/progress":
            token, kind = message["params"]["token"], message["params"]["value"].get("kind")
            if kind == "begin":
                self.progress.add(str(token))
            elif kind == "end":
                self.progress.discard(str(token))
        elif "id" in message:
            self.answers[message["id"]] = message
        return message

    def requests(self, calls):
        """The results of (method, params) calls sent together, in order; an error answer gives None."""
        ids = []
        for method, params in calls:
            self.last_id += 1
            ids.append(self.last_id)
            self.send({"id": self.last_id, "method": method, "params": params})
        while any(i not in self.answers for i in ids):
            self.receive()
        return [self.answers.pop(i).get("result") for i in ids]

    def request(self, method, params):
        return self.requests([(method, params)])[0]

    def wait_for_progress(self, seconds, quiet=10):
        """Reads messages until the server has reported no progress under way for `quiet` seconds
        (clangd's background index ends one stretch of work and may begin another), or `seconds`
        pass."""
        deadline = time.monotonic() + seconds
        idle_since = time.monotonic()
        while time.monotonic() < deadline:
            if self.progress:
                idle_since = time.monotonic()
            elif time.monotonic() - idle_since >= quiet:
                return True
            self.receive(timeout=1)
        return False

    def open(self, path, language_id):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": Path(path).resolve().as_uri(), "languageId": language_id, "version": 1,
            "text": Path(path).read_text(errors="replace")}})

    def close(self, path):
        self.notify("textDocument/didClose", {"textDocument": {"uri": Path(path).resolve().as_uri()}})

    def definitions(self, path, positions):
        """Per (line, column) of `path` (1-based line, 0-based column), the (file, line) places the
        server's definition answer gives, files real paths, lines 1-based."""
        uri = Path(path).resolve().as_uri()
        answers = self.requests([("textDocument/definition",
                                  {"textDocument": {"uri": uri}, "position": {"line": line - 1, "character": column}})
                                 for line, column in positions])
        out = []
        for answer in answers:
            items = answer if isinstance(answer, list) else [answer] if answer else []
            places = []
            for item in items:
                target = item.get("targetUri", item.get("uri", ""))
                where = item.get("targetSelectionRange", item.get("range"))
                if target.startswith("file://") and where:
                    places.append((os.path.realpath(urllib.parse.unquote(target[len("file://"):])),
                                   where["start"]["line"] + 1, where["start"]["character"]))
            out.append(places)
        return out

    def shutdown(self):
        try:
            self.request("shutdown", None)
            self.notify("exit", None)
            self.process.wait(timeout=20)
        except (OSError, RuntimeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


# Names written before "(" that are the language's own words, never a call of code.
CALL_KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "catch", "function",
                 "typeof", "await", "yield", "defined", "static_assert", "_Static_assert", "__attribute__",
                 "noexcept", "alignas", "throw", "delete", "void", "super", "import", "require"}
LSP_LANGUAGE_IDS = {".c": "c", ".h": "c", ".cc": "cpp", ".cpp": "cpp", ".cxx": "cpp", ".hpp": "cpp", ".hh": "cpp",
                    ".ts": "typescript", ".mts": "typescript", ".cts": "typescript", ".tsx": "typescriptreact",
                    ".js": "javascript", ".mjs": "javascript", ".cjs": "javascript", ".jsx": "javascriptreact",
                    ".go": "go"}
DEFINITION_WORD_BEFORE = re.compile(r"\b(function|class|def|fun|func|interface|struct|enum)\s*\*?\s*$")


def code_sites(lines, entity, name=None):
    """(line, column, name) of every identifier written before "(" in the entity's lines, but the
    language's keywords and the names a function or class statement defines there."""
    for number in range(entity["start_line"], min(entity["end_line"], len(lines)) + 1):
        for match in IDENTIFIER_BEFORE_PAREN.finditer(lines[number - 1]):
            called = match.group(1)
            if called in CALL_KEYWORDS or (name is not None and called != name):
                continue
            before = lines[number - 1][:match.start(1)]
            if DEFINITION_WORD_BEFORE.search(before) or (number == entity["start_line"] and called == entity["name"]):
                continue
            # The macro a C definition is made by declares it (TEST_F(Suite, Name) {): no call it makes.
            if number == entity["start_line"] and called.isupper() and \
                    entity["name"].rsplit(".", 1)[-1] in lines[number - 1][match.end(1):]:
                continue
            yield number, match.start(1), called


def lsp_receiver_kind(line, column):
    """What a call is made on: nothing, this or self, or another object or scope."""
    before = line[:column].rstrip()
    if not before.endswith((".", "->", "::", "?.")):
        return "bare"
    head = re.search(r"([A-Za-z_$][\w$]*)\s*(\.|->|::|\?\.)$", before)
    if head and head.group(1) in ("this", "self", "Self"):
        return "this or self"
    return "object or scope"


def judge_lsp(db, server, languages, sample, seed, settle=0.0, overloads=False):
    """Precision and recall of the calls edges of callers in `languages` by the definition answers
    of `server` (a started LanguageServer), in the figures judge_jedi gives. `overloads`: an answer
    that is a signature no entity holds stands for the entity of its name right after it
    (TypeScript's overloads, a C++ declaration); not for Go, where it is an interface's method."""
    con = connect(db)
    index = Index(con)
    lines_of = {}

    def lines(path):
        if path not in lines_of:
            lines_of[path] = Path(path).read_text(errors="replace").splitlines()
        return lines_of[path]

    edge_count, edges, functions = index.sample(languages, sample, seed)

    # Every site asked, by file, each once.
    wanted = defaultdict(set)
    edge_sites = []
    for source_id, _, name, _ in edges:
        source = index.by_id[source_id]
        sites = [(line, column) for line, column, _ in code_sites(lines(source["file_path"]), source, name)]
        edge_sites.append(sites)
        wanted[source["file_path"]].update(sites)
    function_sites = []
    for function in functions:
        sites = []
        for line, column, name in code_sites(lines(function["file_path"]), function):
            innermost = index.innermost(function["file_path"], line, {"function"})
            if innermost is not None and innermost["id"] == function["id"]:
                sites.append((line, column, name))
        function_sites.append(sites)
        wanted[function["file_path"]].update((line, column) for line, column, _ in sites)

    answers = {}
    settled = False
    for path in sorted(wanted):
        positions = sorted(wanted[path])
        server.open(path, LSP_LANGUAGE_IDS.get(Path(path).suffix, "plaintext"))
        if not settled:
            time.sleep(settle)
            settled = True
        for (line, column), places in zip(positions, server.definitions(path, positions)):
            answers[(path, line, column)] = places
        server.close(path)

    def reached(path, line, column, name):
        """Whether the server answered, and the callable entities of the index named `name` whose
        lines hold a place it answered (a class's with its constructors, an overload's with the
        signatures and implementation beside it); None when the answer is the site itself. A place
        of the tree that holds no such entity (a prototype in a header, a using-declaration, an
        import) is no answer: the server did not say which definition it stands for."""
        places = answers.get((path, line, column), [])
        real = os.path.realpath(path)
        if any(p == real and l == line and c == column for p, l, c in places):
            return None
        entities = []
        answered = False
        for p, l, _ in places:
            holding = [e for e in index.by_file.get(p, ())
                       if e["name"] == name and e["type"] in CALLABLE_TYPES and e["start_line"] <= l <= e["end_line"]]
            found = []
            for e in holding or (overloads_after(p, l, name) if overloads else []):
                found += overload_run(e) + constructors(e)
            answered |= bool(found) or p not in index.files
            entities += found
        return answered, entities

    def constructors(entity):
        """The functions of a class's lines named as the class: a call naming the class constructs it."""
        if entity["type"] == "function":
            return []
        return [e for e in index.by_file.get(os.path.realpath(entity["file_path"]), ())
                if e["type"] == "function" and e["name"] == entity["name"] and
                entity["start_line"] <= e["start_line"] <= entity["end_line"]]

    levels = {}

    def level_of(path):
        """Per entity id of the file, the entities held by the same one (the smallest whose lines
        hold its own), in order of their start."""
        if path not in levels:
            entities = index.by_file.get(path, ())

            def holder(e):
                around = [o for o in entities if o is not e and o["start_line"] <= e["start_line"] and
                          e["end_line"] <= o["end_line"] and (o["start_line"], o["end_line"]) !=
                          (e["start_line"], e["end_line"])]
                return min(around, key=lambda o: o["end_line"] - o["start_line"])["id"] if around else None

            by_holder = defaultdict(list)
            for e in sorted(entities, key=lambda e: e["start_line"]):
                by_holder[holder(e)].append(e)
            levels[path] = {e["id"]: level for level in by_holder.values() for e in level}
        return levels[path]

    def overload_run(entity):
        """The entity with the signatures and the implementation of its name declared right next to
        it: TypeScript answers a call with an overload's signature, the index's edge may end at the
        implementation, and both are the one function."""
        level = level_of(os.path.realpath(entity["file_path"]))[entity["id"]]
        at = next(i for i, e in enumerate(level) if e["id"] == entity["id"])
        first, last = at, at
        while first > 0 and level[first - 1]["name"] == entity["name"]:
            first -= 1
        while last + 1 < len(level) and level[last + 1]["name"] == entity["name"]:
            last += 1
        return [e for e in level[first:last + 1] if e["type"] in CALLABLE_TYPES]

    def overloads_after(path, line, name):
        """A function's signature that is no entity (TypeScript's first overload of a function):
        the entity of the name that starts right after it."""
        after = sorted((e for e in index.by_file.get(path, ()) if e["start_line"] > line),
                       key=lambda e: e["start_line"])
        if after and after[0]["name"] == name and after[0]["type"] in CALLABLE_TYPES and \
                name in lines(path)[line - 1]:
            return [after[0]]
        return []

    tally = Tally(index)
    for (source_id, target_id, name, _), sites in zip(edges, edge_sites):
        source = index.by_id[source_id]
        verdicts = [reached(source["file_path"], line, column, name) for line, column in sites]
        verdicts = [v for v in verdicts if v is not None]
        tally.edge(source, target_id, any(any(e["id"] == target_id for e in entities) for _, entities in verdicts),
                   any(answered for answered, _ in verdicts))

    for function, sites in zip(functions, function_sites):
        text = lines(function["file_path"])
        for line, column, name in sites:
            verdict = reached(function["file_path"], line, column, name)
            if verdict is None:
                continue
            entities = [e for e in verdict[1] if e["id"] != function["id"]]
            if not entities:
                continue
            tally.site(function, line, name, entities, lsp_receiver_kind(text[line - 1], column))
    return tally.report(edge_count, len(edges))


def clangd(compile_commands):
    """clangd over a compile database, its background index built before the first question."""
    # clangd 16 where installed: clang 14 cannot read libstdc++ 12's C++23 headers.
    program = next((p for p in ("/usr/bin/clangd-16", "/usr/bin/clangd") if os.path.exists(p)), "clangd")
    command = [program, f"--compile-commands-dir={compile_commands}", "--background-index",
               "--log=error", f"-j={max(1, (os.cpu_count() or 2) // 3)}"]
    server = LanguageServer(command, compile_commands)
    # Until its background index is whole, clangd answers a call of another file's function with
    # the declaration it sees; a file opened makes sure it has read the database.
    first = json.loads((Path(compile_commands) / "compile_commands.json").read_text())[0]["file"]
    server.open(first, LSP_LANGUAGE_IDS.get(Path(first).suffix, "c"))
    server.wait_for_progress(1800, quiet=20)
    server.close(first)
    return server


def judge_clangd(db, compile_commands, sample, seed):
    server = clangd(compile_commands)
    try:
        return judge_lsp(db, server, {"c", "cpp", "cuda", "objc"}, sample, seed, overloads=True)
    finally:
        server.shutdown()


def judge_typescript(db, root, sample, seed, settle):
    server = LanguageServer([str(TS_SERVER), "--stdio"], root)
    try:
        return judge_lsp(db, server, {"typescript", "tsx", "javascript"}, sample, seed, settle, overloads=True)
    finally:
        server.shutdown()


def judge_gopls(db, root, gopath, sample, seed, settle):
    """gopls in GOPATH mode over `gopath` (and Debian's Go sources), its build cache a folder of its own."""
    cache = tempfile.mkdtemp(prefix="call-oracle-gocache-")
    env = dict(os.environ, GO111MODULE="off", GOPATH=f"{gopath}:{GOCODE}", GOFLAGS="", GOPROXY="off",
               GOCACHE=cache)
    server = LanguageServer(["gopls"], root, env=env)
    try:
        return judge_lsp(db, server, {"go"}, sample, seed, settle)
    finally:
        server.shutdown()
        shutil.rmtree(cache, ignore_errors=True)


# ---- counts ----------------------------------------------------------------------------------

def is_test_path(path):
    parts = Path(path).parts
    folders = parts[:-1]
    return any(p.lower() in TEST_FOLDERS or p.endswith((".Tests", ".UnitTests")) or
               (i > 0 and folders[i - 1] == "src" and p.endswith("Test")) for i, p in enumerate(folders)) or \
        bool(TEST_FILE.search(parts[-1]))


# Pygments' lexer of each language the index names, for a body's code without its strings and
# comments; a component's script is read as JavaScript.
LEXERS = {"python": "python", "javascript": "javascript", "typescript": "typescript", "tsx": "typescript",
          "vue": "javascript", "svelte": "javascript", "java": "java", "kotlin": "kotlin", "scala": "scala",
          "c": "c", "cpp": "cpp", "cuda": "cuda", "objc": "objective-c", "c_sharp": "csharp", "go": "go",
          "rust": "rust", "ruby": "ruby", "php": "php", "swift": "swift", "dart": "dart", "bash": "bash",
          "solidity": "solidity", "fsharp": "fsharp", "vb_net": "vbnet"}
_lexers = {}


def code_only(body, language):
    """The body with every string and comment token blanked (line feeds kept), as the language's
    Pygments lexer reads it; None where Pygments has no lexer for it. The code inside an f-string's
    or a template literal's braces is code."""
    if language not in _lexers:
        import pygments.lexers
        import pygments.util
        try:
            options = {"startinline": True} if language == "php" else {}
            _lexers[language] = pygments.lexers.get_lexer_by_name(LEXERS[language], stripnl=False,
                                                                   ensurenl=False, **options)
        except (KeyError, pygments.util.ClassNotFound):
            _lexers[language] = None
    lexer = _lexers[language]
    if lexer is None:
        return None
    import pygments.token as tokens
    out = []
    for kind, text in lexer.get_tokens(body):
        # Pygments reads C's preprocessor lines as comments; a macro's text is code.
        if (kind in tokens.Comment and kind not in tokens.Comment.Preproc) or \
                (kind in tokens.String and kind not in tokens.String.Interpol):
            out.append(re.sub(r"[^\n]", " ", text))
        else:
            out.append(text)
    return "".join(out)


# Languages whose parameters are written type first ("int count"), where the name is the last word.
TYPE_FIRST = {"c", "cpp", "cuda", "objc", "java", "c_sharp", "dart"}
PARAMETER_WORDS = {"val", "var", "mut", "ref", "out", "in", "const", "readonly", "public", "private", "protected",
                   "vararg", "inout", "final", "override", "noinline", "crossinline", "let", "struct", "unsigned",
                   "signed", "volatile", "register", "this", "scoped", "required", "covariant"}


def split_top_level(text, separator=","):
    pieces, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>" and depth > 0:
            depth -= 1
        elif ch == separator and depth == 0:
            pieces.append(text[start:i])
            start = i + 1
    pieces.append(text[start:])
    return pieces


def parameter_list(body, name, stored):
    """The text inside a function's parentheses: as stored, else read from its head."""
    text = stored
    if not text:
        at = body.find(name)
        open_at = body.find("(", at + len(name) if at >= 0 else 0)
        if open_at < 0:
            return ""
        depth = 0
        for i in range(open_at, len(body)):
            depth += body[i] == "("
            depth -= body[i] == ")"
            if depth == 0:
                text = body[open_at:i + 1]
                break
        else:
            return ""
    text = text.strip()
    return text[1:-1] if text.startswith("(") and text.endswith(")") else text


def parameter_names(parameters, language):
    """The names a parameter list binds: the last word of each parameter where types come first,
    else the first (modifiers, "*", "&", "..." and "$" skipped; each name of a destructuring)."""
    names = set()
    for piece in split_top_level(parameters):
        piece = re.split(r"(?<![=!<>])=(?![=>])", piece, maxsplit=1)[0].strip()
        if not piece:
            continue
        if piece[0] in "{[":
            names.update(w for w in re.findall(r"[A-Za-z_$][\w$]*(?!\s*:)", piece) if w not in PARAMETER_WORDS)
            continue
        if language in TYPE_FIRST:
            pointer = re.search(r"\(\s*[*&^]+\s*([A-Za-z_]\w*)\s*\)", piece)
            words = [pointer.group(1)] if pointer else re.findall(r"[A-Za-z_]\w*", re.sub(r"\[[^\]]*\]", "", piece))
            if words:
                names.add(words[-1])
            continue
        # What follows ":" is the type (params?: string | Options): it binds no name.
        head = re.split(r"\??:", piece.lstrip("*&.$"), maxsplit=1)[0]
        words = [w for w in re.findall(r"[A-Za-z_$][\w$]*", head) if w not in PARAMETER_WORDS]
        if words:
            names.add(words[0].lstrip("$"))
    return names


TEST_ANNOTATION = re.compile(r"@(?:[\w.]*\.)?(?:Test|ParameterizedTest|RepeatedTest|TestFactory|TestTemplate)\b")
GO_TEST_NAME = re.compile(r"^(Test|Benchmark|Fuzz)([A-Z0-9_]|$)")


def is_test_function(name, language, path, head):
    """A function a test runner calls: one annotated @Test (JUnit, kotlin.test), a test_* of a
    Python test file, a TestX of a Go test file."""
    if TEST_ANNOTATION.search(head[:max(0, head.find(name))] if name in head else head):
        return True
    if language == "python":
        return name.startswith("test_") and is_test_path(path)
    if language == "go":
        return bool(GO_TEST_NAME.match(name)) and path.endswith("_test.go")
    return False


def count_language_faults(db):
    """Per caller language: calls edges, and those of each kind of fault."""
    con = connect(db)
    rows = con.execute(
        "SELECT s.id AS source_id, s.name AS source_name, s.type AS source_type, s.language, s.body, "
        "json_extract(s.data, '$.parameters') AS parameters, s.file_path AS source_file, "
        "t.type AS target_type, t.name AS target_name, t.language AS target_language, "
        "t.file_path AS target_file, substr(t.body, 1, 400) AS target_head, r.metadata "
        "FROM relationships r JOIN entities s ON s.id = r.source_id JOIN entities t ON t.id = r.target_id "
        "WHERE r.relationship_type = 'calls'")
    counts = defaultdict(Counter)
    written = {}
    code_of = {}
    parameters_of = {}
    for row in rows:
        c = counts[row["language"]]
        c["edges"] += 1
        if row["target_type"] not in CALLABLE_TYPES:
            c["not callable"] += 1
        # The name the caller writes: the target's, or the one an import or re-export binds to it
        # (export { _trim as trim }).
        name = called_name(row["metadata"]) or row["target_name"]
        key = (name, row["target_type"] == "macro")
        if key not in written:
            # Type arguments may stand between a name and its "(": f<T>(x), f::<T>(x).
            written[key] = re.compile(r"(?<![\w$])" + re.escape(name) + r"\s*(?:::\s*)?(?:<[^;{}()]*>\s*)?" +
                                      (r"!?\s*\(" if key[1] else r"\("))
        if row["source_id"] not in code_of:
            code_of[row["source_id"]] = code_only(row["body"], row["language"]) \
                if row["language"] in LEXERS else None
        code = code_of[row["source_id"]]
        if not written[key].search(row["body"]):
            c["name never written before ("] += 1
        elif code is not None and not written[key].search(code):
            c["only in strings or comments"] += 1
        if row["language"] == "go" and called_name(row["metadata"]) in GO_BUILTINS and \
                Path(row["source_file"]).parent != Path(row["target_file"]).parent:
            c["Go builtin into another folder"] += 1
        if not is_test_path(row["source_file"]) and is_test_path(row["target_file"]):
            c["library into tests"] += 1
        if row["target_type"] == "function" and is_test_function(row["target_name"], row["target_language"],
                                                                 row["target_file"], row["target_head"] or ""):
            c["into test functions"] += 1
        if row["source_id"] not in parameters_of:
            # A module's top level, the caller of the calls outside functions, has no parameters.
            parameters_of[row["source_id"]] = parameter_names(
                parameter_list(row["body"], row["source_name"], row["parameters"]), row["language"]) \
                if row["source_type"] in ("function", "method") else set()
        if name in parameters_of[row["source_id"]] and \
                re.search(r"(?<![\w$.>:])" + re.escape(name) + r"\s*\(", code if code is not None else row["body"]):
            c["bare call of a parameter"] += 1
    return {language: dict(c) for language, c in sorted(counts.items())}


# ---- trees -----------------------------------------------------------------------------------

def scan(program, tree, db):
    for suffix in ("", "-wal", "-shm"):
        Path(f"{db}{suffix}").unlink(missing_ok=True)
    subprocess.run([program, "-d", db, "scan", "--skip-embeddings", tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def copy_package(name, dest):
    shutil.copytree(DIST_PACKAGES / name, dest / name, ignore=shutil.ignore_patterns("__pycache__"))


def write_compile_commands(into, commands):
    into.mkdir(parents=True, exist_ok=True)
    (into / "compile_commands.json").write_text(json.dumps(commands, indent=1))


def own_sources(build):
    """A copy of this project's sources and their compile database: CMake configured (not built)
    with its export, under BUILD, where clangd's index of them stays from one run to the next (a
    copy, so that an edit during the run changes neither the index nor the answers). clangd 16
    names C++23 c++2b."""
    configured = build / "call-oracle-cmake"
    cache = configured / "CMakeCache.txt"
    if cache.exists() and f"CMAKE_HOME_DIRECTORY:INTERNAL={ROOT}\n" not in cache.read_text(errors="replace"):
        shutil.rmtree(configured)  # configured from another clone
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(configured), "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                    "-DLARKSPINDLE_BUILD_TESTS=OFF", "-DLARKSPINDLE_BUILD_BENCH=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    database = build / "call-oracle-clangd"
    sources = database / "src"
    shutil.rmtree(sources, ignore_errors=True)
    shutil.copytree(ROOT / "src", sources)
    commands = []
    for command in json.loads((configured / "compile_commands.json").read_text()):
        if command["file"].startswith(str(ROOT / "src") + "/"):
            for key in ("file", "command"):
                command[key] = command[key].replace(str(ROOT / "src"), str(sources))
            command["command"] = command["command"].replace("-std=c++23", "-std=c++2b")
            commands.append(command)
    write_compile_commands(database, commands)
    return sources, database


def tree_sitter_runtime(work):
    """tree-sitter's C runtime, each source its own translation unit, with the flags its Node
    package builds it with (binding.gyp); lib.c, which includes them all, left out."""
    tree = work / "tree-sitter"
    shutil.copytree(TREE_SITTER_RUNTIME / "src", tree / "src")
    shutil.copytree(TREE_SITTER_RUNTIME / "include", tree / "include")
    write_compile_commands(tree, [
        {"directory": str(tree), "file": str(path),
         "arguments": ["cc", "-std=c11", "-D_POSIX_C_SOURCE=200112L", "-D_DEFAULT_SOURCE", "-Iinclude", "-Isrc", "-c",
                       str(path)]}
        for path in sorted((tree / "src").glob("*.c")) if path.name != "lib.c"])
    return tree, tree


def c_shapes(work):
    tree = work / "shapes-c"
    shutil.copytree(SHAPES / "c", tree)
    commands = []
    for path in sorted(tree.rglob("*")):
        if path.suffix in (".c", ".cc", ".cpp"):
            compiler = ["cc", "-std=c11"] if path.suffix == ".c" else ["c++", "-std=c++17"]
            commands.append({"directory": str(tree), "file": str(path),
                             "arguments": compiler + ["-Iinclude", "-c", str(path)]})
    write_compile_commands(tree, commands)
    return tree, tree


TSCONFIG = {"compilerOptions": {"allowJs": True, "target": "es2022", "module": "esnext", "moduleResolution": "node",
                                "noEmit": True, "skipLibCheck": True, "lib": ["es2022", "dom"]}}


def script_tree(source, tree):
    """A copy of a TypeScript or JavaScript tree, given a tsconfig.json holding all of it where
    it has none, so that the server loads every file as one project."""
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("node_modules"))
    if not (tree / "tsconfig.json").exists():
        (tree / "tsconfig.json").write_text(json.dumps(TSCONFIG))
    return tree, tree


def go_module_path(tree):
    """The module path go.mod gives, else None."""
    mod = Path(tree) / "go.mod"
    if mod.exists():
        for line in mod.read_text(errors="replace").splitlines():
            if line.startswith("module "):
                return line.split()[1].strip('"')
    return None


def go_tree(source, work):
    """A copy of a Go module under gopath/src/MODULE-PATH, as GOPATH mode reads it (a /vN path
    being a folder), its symbolic links followed, and a link there to each module it holds below
    (a fixture's), so that their imports reach the copy; gives the tree and the GOPATH folder."""
    gopath = work / "gopath"
    tree = gopath / "src" / (go_module_path(source) or Path(source).name)
    shutil.copytree(source, tree, symlinks=False)
    for mod in sorted(tree.rglob("go.mod")):
        inner = go_module_path(mod.parent)
        if mod.parent != tree and inner and not (gopath / "src" / inner).exists():
            (gopath / "src" / inner).parent.mkdir(parents=True, exist_ok=True)
            (gopath / "src" / inner).symlink_to(mod.parent)
    return tree, gopath


def copied(source, tree):
    shutil.copytree(source, tree)
    return tree, None


def python_package(name):
    def prepare(work):
        copy_package(name, work / name)
        return work / name, [work / name]
    return prepare


def python_together(work):
    for name in PYTHON_TREES:
        if (DIST_PACKAGES / name).is_dir():
            copy_package(name, work / "together")
    return work / "together", [work / "together"]


def trees_to_report(program):
    """(label, oracle, preparation) of every tree: the preparation, given the work folder, gives
    the tree and what its oracle reads (jedi's search folders, None for those source_roots finds;
    the compile database's folder; the TypeScript project's root); the oracle is None where only
    the counts are read."""
    trees = [(name, "jedi", python_package(name)) for name in PYTHON_TREES if (DIST_PACKAGES / name).is_dir()]
    trees.append(("all five together", "jedi", python_together))
    trees.append(("call_shapes/python", "jedi", lambda work: copied(SHAPES / "python", work / "shapes-python")))
    trees.append(("larkspindle src (C++)", "clangd", lambda work: own_sources(Path(program).resolve().parent)))
    if TREE_SITTER_RUNTIME.is_dir():
        trees.append(("tree-sitter runtime (C)", "clangd", tree_sitter_runtime))
    trees.append(("call_shapes/c", "clangd", c_shapes))
    for label, folder in GO_TREES:
        if (GOCODE / "src" / folder).is_dir():
            trees.append((label, "gopls", lambda work, folder=folder: go_tree(GOCODE / "src" / folder, work)))
    for label, folder in TS_TREES:
        if (MODULES / folder).is_dir():
            trees.append((label, "typescript",
                          lambda work, folder=folder, label=label: script_tree(MODULES / folder, work / label)))
    for language in sorted(p.name for p in SHAPES.iterdir() if p.is_dir()) if SHAPES.is_dir() else ():
        if language in ("python", "c"):
            continue
        script = language in ("js", "ts")
        if language == "go":
            trees.append(("call_shapes/go", "gopls", lambda work: go_tree(SHAPES / "go", work)))
            continue
        trees.append((f"call_shapes/{language}", "typescript" if script else None,
                      lambda work, language=language, script=script:
                      (script_tree if script else copied)(SHAPES / language, work / f"shapes-{language}")))
    return trees


def report_trees(program, as_json, only):
    work = Path(tempfile.mkdtemp(prefix=f"call-oracle-{os.getpid()}-"))
    results = {}
    try:
        for label, oracle, prepare in trees_to_report(program):
            if only and not any(label.startswith(text) for text in only):
                continue
            tree, reads = prepare(work)
            db = work / f"{len(results)}.db"
            scan(program, tree, db)
            result = {"counts": count_language_faults(db)}
            if oracle == "jedi":
                result[oracle] = judge_jedi(db, reads or jedi_paths(db), 400, 89)
            elif oracle == "clangd":
                result[oracle] = judge_clangd(db, reads, 400, 89)
            elif oracle == "typescript":
                result[oracle] = judge_typescript(db, reads, 400, 89, 5.0)
            elif oracle == "gopls":
                result[oracle] = judge_gopls(db, tree, reads, 1000, 89, 10.0)
            results[label] = result
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if as_json:
        print(json.dumps(results, indent=2))
        return
    print(f"{'tree':<26} {'oracle':<11} {'precision':>9} {'judged':>7} {'recall':>7} {'sites':>6}")
    for label, result in results.items():
        for oracle in ("jedi", "clangd", "typescript", "gopls"):
            if oracle in result:
                j = result[oracle]
                print(f"{label:<26} {oracle:<11} {fmt(j['precision']):>9} {j['right'] + j['wrong']:>7} "
                      f"{fmt(j['recall']):>7} {j['sites']:>6}")
    print()
    print_counts({label: r["counts"] for label, r in results.items()})


# ---- printing --------------------------------------------------------------------------------

def fmt(value):
    return "-" if value is None else f"{value:.3f}"


FAULTS = ("not callable", "name never written before (", "only in strings or comments",
          "Go builtin into another folder", "library into tests", "into test functions", "bare call of a parameter")


def print_counts(by_tree):
    print(f"{'tree':<26} {'language':<12} {'edges':>7} " + " ".join(f"{f[:14]:>14}" for f in FAULTS))
    for label, languages in by_tree.items():
        for language, c in languages.items():
            print(f"{label:<26} {language:<12} {c.get('edges', 0):>7} " +
                  " ".join(f"{c.get(f, 0):>14}" for f in FAULTS))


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
    for name in ("clangd", "typescript", "gopls"):
        lsp_mode = modes.add_parser(name)
        lsp_mode.add_argument("db")
        lsp_mode.add_argument("--sample", type=int, default=400)
        lsp_mode.add_argument("--seed", type=int, default=89)
        lsp_mode.add_argument("--json", action="store_true")
        if name == "clangd":
            lsp_mode.add_argument("--compile-commands", required=True)
        else:
            lsp_mode.add_argument("--root")
            lsp_mode.add_argument("--settle", type=float, default=5.0 if name == "typescript" else 10.0)
        if name == "gopls":
            lsp_mode.add_argument("--gopath", required=True)
    counts_mode = modes.add_parser("counts")
    counts_mode.add_argument("db", nargs="+")
    counts_mode.add_argument("--json", action="store_true")
    trees_mode = modes.add_parser("trees")
    trees_mode.add_argument("program")
    trees_mode.add_argument("--json", action="store_true")
    trees_mode.add_argument("--only", action="append", default=[])
    args = parser.parse_args()

    if args.mode == "jedi":
        paths = [Path(p) for p in args.path] or jedi_paths(args.db)
        result = judge_jedi(args.db, paths, args.sample, args.seed)
        print(json.dumps(result, indent=2) if args.json else "", end="" if not args.json else "\n")
        if not args.json:
            print_jedi(result)
    elif args.mode in ("clangd", "typescript", "gopls"):
        if args.mode == "clangd":
            result = judge_clangd(args.db, Path(args.compile_commands).resolve(), args.sample, args.seed)
        else:
            root = args.root or os.path.commonpath([r[0] for r in connect(args.db).execute("SELECT path FROM files")])
            if args.mode == "gopls":
                result = judge_gopls(args.db, root, Path(args.gopath).resolve(), args.sample, args.seed, args.settle)
            else:
                result = judge_typescript(args.db, root, args.sample, args.seed, args.settle)
        if args.json:
            print(json.dumps(result, indent=2))
        else:
            print_jedi(result)
    elif args.mode == "counts":
        by_db = {db: count_language_faults(db) for db in args.db}
        if args.json:
            print(json.dumps(by_db, indent=2))
        else:
            print_counts(by_db)
    else:
        report_trees(args.program, args.json, args.only)


if __name__ == "__main__":
    main()
