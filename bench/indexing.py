"""Indexing speed side by side with the tools users compare it with.

Usage: indexing.py BUILD_DIR

For each tree (a polyglot tree assembled from the npm packages under third_party/node_modules,
setuptools' Python files, ripgrep's library crates, a monorepo of them, a generated tree whose one
function is called from 20,000 sites, and opt-in a copy of /usr/include) it times, on
the same files and the same cores:
  raw parse     bench/raw_parse: list, detect, bare tree-sitter parse (and through the parser front)
  ctags         universal-ctags on the same file list, and `ctags -R` on the whole tree
  scan          a full `larkspindle scan --skip-embeddings` into a fresh database (and the old
                program's, in turn with it)
  floor         the rows the full scan stored, copied with plain SQL into an empty file with the
                scan's schema and pragmas, then the full-text and index builds a bulk load ends with:
                what SQLite alone needs for exactly these rows
                (under WAL as the scan's connections are, and again with the journal and syncs off)
  incremental   `scan --incremental` with nothing changed, then with one file changed (a body
                edit, and separately a function renamed, and a type renamed), then a function used
                from about 50 files renamed in all of them (its edges checked against a fresh full
                scan of the edited tree), and `watch`'s re-run after the body edit
  search        `search NAME`, `search-function NAME`, `search-class NAME`, `search-pattern NAME`
                and `find-similar NAME` for 100 function names sampled from the index (p50 and
                p95), against `rg -n -i -F NAME` over the same tree, the commands taken in turn for
                each name; and vec0's k-NN alone over 50,000 vectors, to project its share of
                find-similar
  MCP           search_entities, search_functions and fuzzy_search through the SDK client
                (bench/mcp_name_search.mjs, after `make test` installed it) for 30 of the names
and the peak resident memory of each process (wait4 rusage). Once per run, before the trees, the
start-up: `larkspindle --version` and `search` on an empty index beside `sqlite3 :memory: 'select 1'`,
taken in turn. Rows whose command is not built yet say so and are skipped. Prints a table; writes
bench/results/latest.json. No figure is asserted, but a row whose command fails is named at the
end and the run exits with status 1.

Environment: BENCH_THREADS (cores and parse threads, default 4), BENCH_CPUS (the cores, default the
first BENCH_THREADS), BENCH_REPEAT (runs of each quick measurement, best kept, default 3),
BENCH_TREES (comma-separated, default "polyglot,python-mid,ripgrep,monorepo,called-everywhere"; "usr-include" adds the copy
of /usr/include, whose scans take minutes), BENCH_OLD_PROGRAM (another build of the program, the
file itself: its start-up, full scan, search and MCP rows are measured beside this build's, "(old)"
rows, taken in turn with them), BENCH_PARTS (comma-separated, default "startup,incremental,search":
what is measured besides each tree's raw parse, ctags, full scans and storage floors).
"""

import datetime
import json
import math
import os
import platform
import random
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results"
CORPUS = RESULTS / "corpus"
WORK = RESULTS / "work"

THREADS = int(os.environ.get("BENCH_THREADS", "4"))
CPUS = os.environ.get("BENCH_CPUS")
OLD_PROGRAM = os.environ.get("BENCH_OLD_PROGRAM")
REPEAT = max(1, int(os.environ.get("BENCH_REPEAT", "3")))
# What is measured besides each tree's raw parse, ctags and full scans: a long tree's scan rows
# alone are BENCH_PARTS=scan.
PARTS = set(os.environ.get("BENCH_PARTS", "startup,incremental,search").split(","))
# Measurements slower than this run once: the spread of a long run is small next to its length.
QUICK_S = 5.0

# Directory names the scan leaves out by default. The raw parse lists files with the scan's own
# discovery; keeping these out of the assembled tree keeps `ctags -R` on the same ground too.
SCAN_EXCLUDED_DIRS = {
    "node_modules", ".git", "target", "__pycache__", ".venv", "venv", ".env", ".idea", ".vscode",
    "dist", "build", ".pytest_cache", ".mypy_cache", ".tox", "vendor", "third_party",
}
# Generated grammar tables and bundles are left out of the polyglot tree: they are not code anyone
# searches, and a handful of them would dominate the time.
POLYGLOT_MAX_BYTES = 1 << 20

# Languages in which an appended "// ..." line is a comment: the one-file change edits such a file.
SLASH_COMMENT_SUFFIXES = {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx",
                          ".rs", ".go", ".java", ".cs", ".swift", ".kt", ".scala", ".dart"}
HASH_COMMENT_SUFFIXES = {".py"}
# A function definition whose name the rename edit changes: Python's `def`, or a C-like line that
# opens a body with a call-shaped head ("type name(args) {").
DEFINED_FUNCTION = {
    ".py": re.compile(rb"^\s*def ([A-Za-z_]\w*)\(", re.M),
    "c-like": re.compile(rb"^[A-Za-z_][\w \t\*]*?\b([A-Za-z_]\w*)\s*\([^;{}]*\)\s*\{", re.M),
}

# A type definition whose name the type rename changes: a Python class, or a C-like struct or class
# whose body opens on the same line.
DEFINED_TYPE = {
    ".py": re.compile(rb"^class ([A-Z]\w*)\b", re.M),
    "c-like": re.compile(rb"^(?:struct|class) ([A-Z]\w*)\s*\{", re.M),
}

# The secondary indexes a bulk load builds at its end, and the tables a scan fills. The floor copies
# these tables in this order (parents before children, for the foreign keys).
FLOOR_TABLES = ("files", "entities", "relationships", "file_states", "scan_manifest", "metadata")
FLOOR_DEFERRED_INDEXES = ("idx_entities_name", "idx_entities_language", "idx_entities_type", "idx_entities_lang_type",
                          "idx_entities_type_name", "idx_entities_lines", "idx_rel_source", "idx_rel_target",
                          "idx_rel_type", "idx_rel_source_type")
# The pragmas of the scan's connections and of its bulk writer (a 128 MiB page cache).
FLOOR_PRAGMAS = ("PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-131072",
                 "PRAGMA temp_store=FILE", "PRAGMA foreign_keys=ON")
# The same copy with no journal and no syncs: what a file built beside the target, and renamed into
# place only once complete, could be written in.
FLOOR_PRAGMAS_JOURNAL_OFF = ("PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF") + FLOOR_PRAGMAS[2:]

# The search rows: each command over SEARCH_NAMES function names sampled from the index, and vec0's
# k-NN alone.
# The name searches the old program is measured on too.
NAME_SEARCHES = ("search", "search-function", "search-class", "search-pattern")
SEARCH_ROWS = tuple(f"{c} NAME{old}" for c in NAME_SEARCHES for old in ("", " (old)")) + (
    "find-similar NAME", "rg -n -i -F NAME", "vec0 k-NN (50,000 vectors)")
SEARCH_NAMES = int(os.environ.get("BENCH_SEARCH_NAMES", "100"))
MCP_TOOLS = ("search_entities", "search_functions", "fuzzy_search")
MCP_NAMES = int(os.environ.get("BENCH_MCP_NAMES", "30"))
# Rounds of the start-up commands, each round running every one of them once.
STARTUP_ROUNDS = int(os.environ.get("BENCH_STARTUP_ROUNDS", "40"))
# find-similar uses a model already in the cache, else ranks by keywords; it never downloads one
# in the middle of a measurement.
CLOSED_MODEL_SOURCES = {"LARKSPINDLE_HF_BASE_URL": "http://127.0.0.1:9",
                        "LARKSPINDLE_MODEL_MIRROR_URL": "http://127.0.0.1:9"}

RIPGREP_CRATES = tuple(f"librust-{c}-dev" for c in (
    "globset", "grep", "grep-cli", "grep-matcher", "grep-pcre2", "grep-printer", "grep-regex", "grep-searcher",
    "ignore"))

# name -> where it comes from
TREES = {
    "polyglot": "third_party/node_modules",
    # A mid-size single-language tree: setuptools' 179 Python files as Debian ships them.
    "python-mid": "/usr/lib/python3/dist-packages/setuptools",
    # ripgrep's library crates (its workspace but the command itself, 129 files) as Debian ships their
    # source: the packages are downloaded and unpacked, not installed.
    "ripgrep": "Debian's " + ", ".join(RIPGREP_CRATES),
    # Several projects of several languages side by side (assemble_monorepo; about 4,000 files, some
    # hundred that no parser reads, 200,000 cross-file edges): what one edit costs on a tree this size.
    "monorepo": "Debian's Python packages, the npm packages, ripgrep's crates, C++ headers, CMake's documentation",
    # Generated: one function called from 20,000 sites in 200 files, whose rename rewrites an edge per
    # site in one statement (a statement journal far larger than SQLite holds in memory).
    "called-everywhere": "generated: pkg/util.py's helper, called by 100 functions in each of 200 files",
    # Opt-in (BENCH_TREES): its full scans take minutes.
    "usr-include": "/usr/include",
}
DEFAULT_TREES = ("polyglot", "python-mid", "ripgrep", "monorepo", "called-everywhere")
# The tree whose one-file edit the monorepo's is set against (target: within 3x).
SMALL_TREE = "python-mid"
# Files a widely used function is called from, for the rename that edits all of them.
RENAMED_USES = 50
WATCH_DEBOUNCE_MS = 50


def cpu_list():
    if CPUS:
        return CPUS
    return f"0-{THREADS - 1}" if THREADS > 1 else "0"


PEAK_FILE = WORK / "peak-rss"


def run(argv, cwd=None, log=None, pin=True, env=None, peak=True):
    """Runs argv to completion; wall time, CPU time and (with `peak`) peak RSS of the process tree's
    leader. The peak comes from GNU time, which forks the command: a process keeps its maximum RSS
    across exec, so this one's own child would report at least the bench's RSS at the fork."""
    if pin and shutil.which("taskset"):
        argv = ["taskset", "-c", cpu_list()] + list(argv)
    if peak:
        argv = ["/usr/bin/time", "-f", "%M", "-o", PEAK_FILE] + list(argv)
    argv = [str(a) for a in argv]
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=out, env=env)
        stdout = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if log:
            out.close()
    # GNU time puts "Command exited with non-zero status N" before the figure when the command fails.
    peak_kib = int(PEAK_FILE.read_text().split()[-1]) if peak else None
    return {
        "rc": proc.returncode,
        "wall_s": wall,
        "cpu_s": usage.ru_utime + usage.ru_stime,
        "peak_rss_mib": peak_kib / 1024 if peak else None,
        "stdout": stdout.decode(errors="replace"),
    }


def failed(reason, **figures):
    """A row whose command ran and failed: skipped in the table, and the run ends with status 1."""
    return {"skipped": reason, "failed": True, **figures}


def best_of(argv, **kwargs):
    """The fastest of up to REPEAT runs (one when a run is slow); the peak RSS is the largest seen."""
    runs = [run(argv, **kwargs)]
    while len(runs) < REPEAT and runs[0]["rc"] == 0 and runs[0]["wall_s"] < QUICK_S:
        runs.append(run(argv, **kwargs))
    best = min(runs, key=lambda r: r["wall_s"])
    best["peak_rss_mib"] = max(r["peak_rss_mib"] for r in runs)
    best["runs"] = len(runs)
    return best


def assemble_usr_include(dest):
    # A copy, so that the one-file change never touches the system's headers.
    shutil.copytree("/usr/include", dest, symlinks=True)


def copy_tree_files(source, dest, keep=lambda path: True):
    """The regular files under `source` that a scan could list, as they are: none under the folders the
    scan leaves out, no dot-file, link or file above POLYGLOT_MAX_BYTES, only those `keep` admits."""
    for dirpath, dirnames, filenames in os.walk(source):
        dirnames[:] = [d for d in dirnames if d not in SCAN_EXCLUDED_DIRS]
        for name in filenames:
            src = Path(dirpath) / name
            if name.startswith(".") or src.is_symlink() or not keep(src) or src.stat().st_size > POLYGLOT_MAX_BYTES:
                continue
            target = dest / src.relative_to(source)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src, target)


def assemble_polyglot(dest):
    source = (ROOT / "third_party" / "node_modules").resolve()
    for package in sorted(source.iterdir()):
        packages = sorted(package.iterdir()) if package.name.startswith("@") else [package]
        for pkg in packages:
            if pkg.is_dir():
                copy_tree_files(pkg, dest / pkg.relative_to(source))


def assemble_python_mid(dest):
    shutil.copytree(TREES["python-mid"], dest, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))


# Compiled modules and archives, which no one indexes: the monorepo's Python project leaves them out.
COMPILED_SUFFIXES = {".so", ".a", ".pyc", ".o"}
# The C++ libraries whose headers the set-up installs, each a project of the monorepo.
MONOREPO_HEADER_LIBRARIES = ("spdlog", "nlohmann", "yaml-cpp", "toml++")
# Parts of CMake's documentation, reStructuredText that no parser reads.
MONOREPO_CMAKE_HELP = ("command", "manual", "generator")


def assemble_monorepo(dest):
    """Several projects side by side, each with its manifests, documentation, configuration and data
    as installed: Debian's Python packages with their metadata, the npm packages under third_party,
    ripgrep's crates (the ripgrep tree), the headers of a few C++ libraries and part of CMake's
    documentation."""
    copy_tree_files(Path("/usr/lib/python3/dist-packages"), dest / "python",
                    keep=lambda path: path.suffix.lower() not in COMPILED_SUFFIXES)
    assemble_polyglot(dest / "node")
    shutil.copytree(corpus("ripgrep"), dest / "rust", symlinks=True)
    for library in MONOREPO_HEADER_LIBRARIES:
        if Path("/usr/include", library).is_dir():
            copy_tree_files(Path("/usr/include", library), dest / "cpp" / library)
    for help_dir in sorted(Path("/usr/share").glob("cmake-*/Help"))[-1:]:
        for part in MONOREPO_CMAKE_HELP:
            copy_tree_files(help_dir / part, dest / "docs" / "cmake" / part)


def assemble_ripgrep(dest):
    debs = WORK / "ripgrep-debs"
    shutil.rmtree(debs, ignore_errors=True)
    debs.mkdir(parents=True)
    subprocess.run(["apt-get", "download", "-qq", *RIPGREP_CRATES], cwd=debs, check=True)
    unpacked = debs / "unpacked"
    for deb in sorted(debs.glob("*.deb")):
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
    shutil.copytree(unpacked / "usr" / "share" / "cargo" / "registry", dest, symlinks=True)
    shutil.rmtree(debs)


CALLED_EVERYWHERE_FILES = 200
CALLED_EVERYWHERE_CALLERS = 100  # per file


def assemble_called_everywhere(dest):
    (dest / "pkg").mkdir(parents=True)
    (dest / "pkg" / "__init__.py").write_text("")
    (dest / "pkg" / "util.py").write_text("def helper(x):\n    return x + 1\n")
    for m in range(CALLED_EVERYWHERE_FILES):
        callers = "".join(f"def f_{m}_{f}(a):\n    return helper(a)\n\n\n" for f in range(CALLED_EVERYWHERE_CALLERS))
        (dest / "pkg" / f"m{m}.py").write_text(f"from pkg.util import helper\n\n\n{callers}")


ASSEMBLERS = {"usr-include": assemble_usr_include, "polyglot": assemble_polyglot, "python-mid": assemble_python_mid,
              "ripgrep": assemble_ripgrep, "monorepo": assemble_monorepo,
              "called-everywhere": assemble_called_everywhere}


def corpus(name):
    dest = CORPUS / name
    stamp = CORPUS / f"{name}.done"
    if not stamp.exists():
        shutil.rmtree(dest, ignore_errors=True)
        dest.parent.mkdir(parents=True, exist_ok=True)
        ASSEMBLERS[name](dest)
        stamp.touch()
    return dest


def command_works(argv, cwd):
    result = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    return result.returncode == 0 and "not available" not in result.stderr


class Bench:
    def __init__(self, build):
        self.build = Path(build).resolve()
        self.program = self.build / "larkspindle"
        self.raw_parse = self.build / "bench" / "raw_parse"
        WORK.mkdir(parents=True, exist_ok=True)
        probe = WORK / "probe"
        shutil.rmtree(probe, ignore_errors=True)
        probe.mkdir()
        (probe / "tree").mkdir()
        (probe / "tree" / "probe.c").write_text("int probe(void) { return 0; }\n")
        self.scan_ok = command_works(self.lark(probe / "probe.db", "scan", "--skip-embeddings", probe / "tree"), probe)
        self.search_ok = self.scan_ok and command_works(self.lark(probe / "probe.db", "search", "probe"), probe)

    def lark(self, db, *args):
        return [str(self.program), "-d", str(db)] + [str(a) for a in args]

    def measure(self, name):
        tree = corpus(name)
        files = WORK / f"{name}.files"
        rows = {}

        def raw(mode):
            r = best_of([self.raw_parse, "--threads", THREADS, "--mode", mode, "--list-out", files, tree])
            if r["rc"] != 0:
                return failed(f"raw_parse failed ({r['rc']})")
            report = json.loads(r["stdout"])
            return {"wall_s": r["wall_s"], "parse_s": report["parse_s"], "list_s": report["list_s"],
                    "cpu_s": r["cpu_s"], "peak_rss_mib": r["peak_rss_mib"], "files": report["files"],
                    # Not "failed", which marks a row whose command failed (failed() below).
                    "bytes": report["bytes"], "files_failed": report["failed"], "entities": report["entities"],
                    "with_errors": report["with_errors"], "runs": r["runs"], "languages": report["languages"],
                    "slowest": report["slowest"]}

        run([self.raw_parse, "--threads", THREADS, "--list-out", files, tree])  # warms the page cache
        rows["raw parse (tree-sitter)"] = raw("ts")
        rows["raw parse (parser front)"] = raw("front")
        file_count = rows["raw parse (tree-sitter)"].get("files", 0)

        def timed(argv, **kwargs):
            r = best_of(argv, **kwargs)
            if r["rc"] != 0:
                return failed(f"exit status {r['rc']}", wall_s=r["wall_s"])
            return {k: r[k] for k in ("wall_s", "cpu_s", "peak_rss_mib", "runs")}

        tags = WORK / f"{name}.tags"
        ctags = ["ctags", "--options=NONE", "-f", tags]
        rows["ctags -L (same files)"] = timed(ctags + ["-L", files]) | {"files": file_count}
        rows["ctags -R (whole tree)"] = timed(ctags + ["-R", tree])

        db = WORK / f"{name}.db"
        def log(step):  # the standard error of the last run of each step
            return WORK / f"{name}.{step}.log"
        if not self.scan_ok:
            for row in ("scan (full)", "scan (incremental, unchanged)", "scan (incremental, one changed)"):
                rows[row] = {"skipped": "scan not available"}
        else:
            # The old program's full scans alternate with this one's, into a file of its own.
            programs = {"": (self.program, db)} | (
                {" (old)": (Path(OLD_PROGRAM), WORK / f"{name}.old.db")} if OLD_PROGRAM else {})

            def fresh_scan(program, target):
                for suffix in ("", "-wal", "-shm"):
                    Path(f"{target}{suffix}").unlink(missing_ok=True)
                return run([program, "-d", target, "scan", "--skip-embeddings", tree], cwd=WORK, log=log("scan-full"))

            runs = {old: [] for old in programs}
            while True:
                for old, (program, target) in programs.items():
                    runs[old].append(fresh_scan(program, target))
                first = runs[""][0]
                if len(runs[""]) >= REPEAT or first["rc"] != 0 or first["wall_s"] >= QUICK_S:
                    break
            for old, taken in runs.items():
                full = min(taken, key=lambda r: r["wall_s"])
                rows[f"scan (full){old}"] = (
                    {"wall_s": full["wall_s"], "cpu_s": full["cpu_s"], "files": file_count,
                     "peak_rss_mib": max(r["peak_rss_mib"] for r in taken), "runs": len(taken)}
                    if full["rc"] == 0 else failed(f"exit status {full['rc']}, see {log('scan-full')}"))
            if OLD_PROGRAM:
                Path(programs[" (old)"][1]).unlink(missing_ok=True)
            full = min(runs[""], key=lambda r: r["wall_s"])
            for row, pragmas in (("storage floor (plain SQL copy)", FLOOR_PRAGMAS),
                                 ("storage floor (journal off)", FLOOR_PRAGMAS_JOURNAL_OFF)):
                rows[row] = (self.storage_floor(db, WORK / f"{name}.floor", pragmas)
                             if full["rc"] == 0 else {"skipped": "no full scan"})
            if "incremental" in PARTS:
                incremental = self.lark(db, "scan", "--incremental", "--skip-embeddings", tree)
                rows["scan (incremental, unchanged)"] = timed(incremental, cwd=WORK,
                                                              log=log("scan-unchanged")) | {"files": file_count}
                rows["scan (incremental, one changed)"] = self.one_changed(files, incremental,
                                                                           log("scan-one-changed"), body_edit)
                rows["scan (incremental, one renamed)"] = self.one_changed(files, incremental,
                                                                           log("scan-one-renamed"), rename_edit)
                rows["scan (incremental, one type renamed)"] = self.one_changed(files, incremental,
                                                                                log("scan-one-type-renamed"),
                                                                                type_rename_edit)
                rows["scan (incremental, used function renamed)"] = self.used_function_renamed(
                    db, tree, incremental, log("scan-used-renamed"))
                rows["watch (one changed)"] = self.watch_one_changed(files, db, tree, log("watch-one-changed"))

        if "search" not in PARTS:
            return rows
        if self.search_ok and self.scan_ok and db.exists():
            rows.update(self.search_rows(db, tree))
        else:
            rows.update({row: {"skipped": "search not available"} for row in SEARCH_ROWS})
        return rows

    def search_rows(self, db, tree):
        """p50 and p95 over sampled function names of each search command and of rg on the same files,
        the commands (the old program's among them) taken in turn for each name."""
        names, entities = sample_names(db, SEARCH_NAMES)
        programs = {"": self.program} | ({" (old)": Path(OLD_PROGRAM)} if OLD_PROGRAM else {})
        commands = {f"{c} NAME{old}": (lambda name, c=c, p=p: [p, "-d", db, c, name])
                    for c in NAME_SEARCHES for old, p in programs.items()}
        commands |= {
            "find-similar NAME": lambda name: self.lark(db, "find-similar", name),
            "rg -n -i -F NAME": lambda name: ["rg", "-n", "-i", "-F", name, tree],
        }
        env = os.environ | CLOSED_MODEL_SOURCES
        times = {row: [] for row in commands}
        cpu = {row: [] for row in commands}
        for name in names:
            for row, argv in commands.items():
                r = run(argv(name), cwd=WORK, env=env, peak=False)
                if r["rc"] not in (0, 1):  # rg answers 1 when nothing matches
                    return {row: failed(f"exit status {r['rc']} for {name!r}") for row in SEARCH_ROWS}
                times[row].append(r["wall_s"])
                cpu[row].append(r["cpu_s"])
        rows = {row: percentiles(t) | {"cpu_s": statistics.median(cpu[row]), "names": len(names), "entities": entities}
                for row, t in times.items()}
        rows |= self.mcp_rows(db, names[:MCP_NAMES], programs, entities)
        rows["vec0 k-NN (50,000 vectors)"] = vec0_knn(self.build / "vec0.so", 50_000)
        return rows

    def mcp_rows(self, db, names, programs, entities):
        """The MCP name searches through the SDK client, one server per program, calls taken in turn."""
        modules = ROOT / "third_party" / "test" / "node_modules"
        labels = [f"MCP {tool}{old}" for tool in MCP_TOOLS for old in programs]
        if not (modules / "@modelcontextprotocol" / "sdk").is_dir():
            return {label: {"skipped": "no MCP SDK client (make test installs it)"} for label in labels}
        names_file = WORK / "mcp-names.txt"
        names_file.write_text("".join(f"{n}\n" for n in names))
        argv = ["node", ROOT / "bench" / "mcp_name_search.mjs", modules, db, names_file] + list(programs.values())
        r = run(argv, cwd=WORK, peak=False)
        if r["rc"] != 0:
            return {label: failed(f"mcp_name_search.mjs: exit status {r['rc']}") for label in labels}
        report = json.loads(r["stdout"])
        rows = {}
        for tool in MCP_TOOLS:
            for i, old in enumerate(programs):
                rows[f"MCP {tool}{old}"] = percentiles([t / 1000 for t in report[tool][i]]) | {
                    "names": len(names), "entities": entities}
        return rows

    def one_changed(self, files, incremental, log, edit):
        # A mid-sized source file of the list (largest first) that the edit applies to.
        listed = [Path(f) for f in files.read_text().splitlines()
                  if Path(f).suffix.lower() in SLASH_COMMENT_SUFFIXES | HASH_COMMENT_SUFFIXES]
        listed = [f for f in listed if edit(f, f.read_bytes(), 0) is not None]
        if not listed:
            return {"skipped": "no file the edit applies to"}
        edited = listed[len(listed) // 2]
        original = edited.read_bytes()
        try:
            results = []
            while len(results) < REPEAT and (not results or results[0]["wall_s"] < QUICK_S):
                edited.write_bytes(edit(edited, original, time.time_ns()))
                results.append(run(incremental, cwd=WORK, log=log))
        finally:
            edited.write_bytes(original)
        best = min(results, key=lambda r: r["wall_s"])
        if best["rc"] != 0:
            return failed(f"exit status {best['rc']}")
        return {k: best[k] for k in ("wall_s", "cpu_s", "peak_rss_mib")} | {"runs": len(results),
                                                                          "file": str(edited)}

    def used_function_renamed(self, db, tree, incremental, log):
        """A function called from about RENAMED_USES files, defined once, renamed in its definition and
        every file that names it; the edges the incremental run leaves must be a fresh full scan's."""
        con = sqlite3.connect(db)
        # Per function, the files whose cross-file calls reach it; the one closest to RENAMED_USES files.
        found = con.execute(
            "SELECT t.name, count(DISTINCT s.file_path) AS n, count(*) FROM relationships r"
            " JOIN entities s ON s.id = r.source_id JOIN entities t ON t.id = r.target_id"
            " WHERE r.relationship_type = 'calls' AND json_extract(r.metadata, '$.cross_file') AND t.type = 'function'"
            " AND t.name GLOB '[A-Za-z_]*' AND t.name NOT GLOB '*[^A-Za-z0-9_]*' AND length(t.name) > 3"
            " AND (SELECT count(*) FROM entities e WHERE e.name = t.name) = 1"
            " GROUP BY t.id ORDER BY abs(n - ?), t.name LIMIT 1", (RENAMED_USES,)).fetchone()
        con.close()
        if found is None:
            return {"skipped": "no function called from other files"}
        name, uses, calls = found
        word = re.compile(rb"\b" + re.escape(name.encode()) + rb"\b")
        sources = [p for p in Path(tree).rglob("*") if p.is_file() and not p.is_symlink()]
        originals = {}
        for path in sources:
            try:
                text = path.read_bytes()
            except OSError:
                continue
            if word.search(text):
                originals[path] = text
        renamed = f"{name}_bench_renamed".encode()
        fresh = WORK / "renamed-fresh.db"
        # Best of up to REPEAT renames, each undone by the run after it, as the full scan is a best
        # of REPEAT; the index after the first is held against a fresh full scan's.
        results = []
        same = True
        try:
            while len(results) < REPEAT and (not results or results[0]["wall_s"] < QUICK_S):
                for path, text in originals.items():
                    path.write_bytes(word.sub(renamed, text))
                r = run(incremental, cwd=WORK, log=log)
                if r["rc"] != 0:
                    return failed(f"exit status {r['rc']}")
                if not results:
                    for suffix in ("", "-wal", "-shm"):
                        Path(f"{fresh}{suffix}").unlink(missing_ok=True)
                    full = run(self.lark(fresh, "scan", "--skip-embeddings", tree), cwd=WORK, pin=False, peak=False)
                    same = full["rc"] == 0 and graph_dump(db) == graph_dump(fresh)
                results.append(r)
                for path, text in originals.items():
                    path.write_bytes(text)
                run(incremental, cwd=WORK, peak=False)
        finally:
            for path, text in originals.items():
                path.write_bytes(text)
            run(incremental, cwd=WORK, peak=False)
            for suffix in ("", "-wal", "-shm"):
                Path(f"{fresh}{suffix}").unlink(missing_ok=True)
        r = min(results, key=lambda x: x["wall_s"])
        row = {k: r[k] for k in ("wall_s", "cpu_s", "peak_rss_mib")} | {
            "runs": len(results), "function": name, "called_from_files": uses, "calls": calls,
            "files_edited": len(originals),
            "same_as_full_scan": same}
        return row if same else failed("the edges differ from a fresh full scan's", **row)

    def watch_one_changed(self, files, db, tree, log):
        """`watch` on the scanned tree: from the write of a body edit to its "Updated" line, less the
        debounce; the watcher's first re-run reads the database, so the best of REPEAT later ones."""
        listed = [Path(f) for f in files.read_text().splitlines()
                  if Path(f).suffix.lower() in SLASH_COMMENT_SUFFIXES | HASH_COMMENT_SUFFIXES]
        if not listed:
            return {"skipped": "no file the edit applies to"}
        edited = listed[len(listed) // 2]
        original = edited.read_bytes()
        argv = self.lark(db, "watch", "--debounce-ms", WATCH_DEBOUNCE_MS, tree)
        if shutil.which("taskset"):
            argv = ["taskset", "-c", cpu_list()] + argv
        err = open(log, "wb")
        watch = subprocess.Popen(argv, cwd=WORK, stdout=subprocess.PIPE, stderr=err, text=True, bufsize=1)
        reruns = []
        try:
            if read_until(watch, "Watching for changes", 600) is None:
                return failed("watch did not start")
            time.sleep(2)  # the watches are put on every folder after the prompt
            for i in range(REPEAT + 1):
                edited.write_bytes(body_edit(edited, original, time.time_ns()))
                written = time.perf_counter()
                if read_until(watch, "Updated:", 600) is None:
                    return failed("no re-run line")
                reruns.append(time.perf_counter() - written - WATCH_DEBOUNCE_MS / 1000)
                time.sleep(0.3)
        finally:
            watch.terminate()
            watch.wait()
            err.close()
            edited.write_bytes(original)
            run(self.lark(db, "scan", "--incremental", "--skip-embeddings", tree), cwd=WORK, peak=False)
        return {"wall_s": min(reruns[1:]), "first_s": reruns[0], "runs": len(reruns) - 1, "file": str(edited)}

    def storage_floor(self, scanned, floor, pragmas):
        """Times SQLite alone on the rows of `scanned`: copied into an empty file of the same schema."""
        for suffix in ("", "-wal", "-shm"):
            Path(f"{floor}{suffix}").unlink(missing_ok=True)
        empty_tree = WORK / "floor-empty-tree"
        shutil.rmtree(empty_tree, ignore_errors=True)
        empty_tree.mkdir()
        # The program itself lays out the schema (vector table included), so the copy meets no other form.
        made = run(self.lark(floor, "scan", "--skip-embeddings", empty_tree), cwd=WORK, pin=False)
        if made["rc"] != 0:
            return failed(f"empty database: exit status {made['rc']}")
        conn = sqlite3.connect(floor, isolation_level=None)
        try:
            for pragma in pragmas:
                conn.execute(pragma)
            # What a bulk load drops at its start, kept to be built again at its end.
            triggers = conn.execute("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'entities'").fetchall()
            indexes = [conn.execute("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", (n,)).fetchone()[0]
                       for n in FLOOR_DEFERRED_INDEXES]
            for name, _ in triggers:
                conn.execute(f"DROP TRIGGER {name}")
            for name in FLOOR_DEFERRED_INDEXES:
                conn.execute(f"DROP INDEX {name}")
            conn.execute("DELETE FROM metadata")
            conn.execute("ATTACH DATABASE ? AS scanned", (str(scanned),))
            start = time.perf_counter()
            conn.execute("BEGIN IMMEDIATE")
            for table in FLOOR_TABLES:
                conn.execute(f"INSERT INTO main.{table} SELECT * FROM scanned.{table}")
            conn.execute("COMMIT")
            rows_s = time.perf_counter() - start
            counts = {t: conn.execute(f"SELECT COUNT(*) FROM main.{t}").fetchone()[0] for t in ("entities", "relationships")}
            conn.execute("DETACH DATABASE scanned")
            # The full-text builds first, as the bulk load's end has them: with the name index in place,
            # the names index would read the names through it, out of rowid order.
            start = time.perf_counter()
            conn.execute("BEGIN IMMEDIATE")
            conn.execute("INSERT INTO entities_fts(entities_fts) VALUES('rebuild')")
            for (table,) in conn.execute("SELECT name FROM sqlite_master WHERE name = 'entity_names_fts'").fetchall():
                conn.execute(f"INSERT INTO {table}({table}) VALUES('rebuild')")
            for _, sql in triggers:
                conn.execute(sql)
            conn.execute("COMMIT")
            fts_s = time.perf_counter() - start
            start = time.perf_counter()
            conn.execute("BEGIN IMMEDIATE")
            for sql in indexes:
                conn.execute(sql)
            conn.execute("COMMIT")
            indexes_s = time.perf_counter() - start
        finally:
            conn.close()
        for suffix in ("", "-wal", "-shm"):
            Path(f"{floor}{suffix}").unlink(missing_ok=True)
        return {"wall_s": rows_s + indexes_s + fts_s, "rows_s": rows_s, "indexes_s": indexes_s, "fts_s": fts_s} | counts


def read_until(proc, needle, timeout):
    """Reads the process's lines until one holds `needle`; None when it ends or the time runs out first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            return None
        if needle in line:
            return line
    return None


def graph_dump(db):
    """The entities and edges of an index, without what depends on when or in which order they were written.
    A prose section's id is drawn afresh at every parse: a section stands for its file, name and lines."""
    con = sqlite3.connect(db)
    try:
        key = {}
        entities = []
        for id_, type_, name, path, start, end in con.execute(
                "SELECT id, type, name, file_path, start_line, end_line FROM entities"):
            key[id_] = f"section {path}:{name}:{start}-{end}" if type_ == "section" else id_
            entities.append((key[id_], type_, name, path, start, end))
        edges = sorted((key.get(source, source), key.get(target, target), kind, metadata or "")
                       for source, target, kind, metadata
                       in con.execute("SELECT source_id, target_id, relationship_type,"
                                      " json_remove(metadata, '$.created_at') FROM relationships"))
    finally:
        con.close()
    return sorted(entities), edges


def percentiles(times):
    ordered = sorted(times)
    return {"wall_s": statistics.median(ordered), "p95_s": ordered[math.ceil(0.95 * len(ordered)) - 1]}


def startup_rows(bench):
    """Process start: the program's --version and a search on an empty index beside sqlite3's
    smallest query, every command once per round (the old program's too), p50 and p95 of the rounds."""
    folder = WORK / "startup"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "tree").mkdir(parents=True)
    db = folder / "empty.db"
    made = run(bench.lark(db, "scan", "--skip-embeddings", folder / "tree"), cwd=folder)
    if made["rc"] != 0:
        return {"larkspindle --version": failed(f"empty index: exit status {made['rc']}")}
    programs = {"": bench.program} | ({" (old)": Path(OLD_PROGRAM)} if OLD_PROGRAM else {})
    commands = {"sqlite3 :memory: 'select 1'": ["sqlite3", ":memory:", "select 1"]}
    for old, program in programs.items():
        commands[f"larkspindle --version{old}"] = [program, "--version"]
        commands[f"search on an empty index{old}"] = [program, "-d", db, "search", "name"]
    times = {row: [] for row in commands}
    cpu = {row: [] for row in commands}
    for _ in range(STARTUP_ROUNDS):
        for row, argv in commands.items():
            r = run(argv, cwd=folder, peak=False)
            if r["rc"] != 0:
                return {row: failed(f"exit status {r['rc']}")}
            times[row].append(r["wall_s"])
            cpu[row].append(r["cpu_s"])
    # CPU time too: on a busy machine the wall time of a few milliseconds is mostly the run queue.
    rows = {row: percentiles(t) | {"cpu_s": statistics.median(cpu[row]), "rounds": STARTUP_ROUNDS}
            for row, t in times.items()}
    sqlite = rows["sqlite3 :memory: 'select 1'"]
    ratios = {}
    for row, r in rows.items():
        if row.startswith(("larkspindle", "search")):
            ratios[f"{row} / sqlite3, wall (target <= 1.5)"] = r["wall_s"] / sqlite["wall_s"]
            ratios[f"{row} / sqlite3, cpu"] = r["cpu_s"] / sqlite["cpu_s"] if sqlite["cpu_s"] > 0 else None
    return {"rows": rows, "ratios": ratios}


def body_edit(path, text, stamp):
    """A change that defines no new name: a comment line appended."""
    marker = b"#" if path.suffix.lower() in HASH_COMMENT_SUFFIXES else b"//"
    return text + b"\n" + marker + f" bench edit {stamp}\n".encode()


def rename_edit(path, text, stamp):
    """The first function the file defines, renamed (its own definition only: callers keep the old name)."""
    found = DEFINED_FUNCTION.get(path.suffix.lower(), DEFINED_FUNCTION["c-like"]).search(text)
    if found is None:
        return None
    start, end = found.span(1)
    return text[:start] + text[start:end] + f"_bench{stamp}".encode() + text[end:]


def type_rename_edit(path, text, stamp):
    """The first capitalised type the file defines, renamed: every file's text is searched for a name
    the type search can take, where a lower-case function name reaches only aliasing imports."""
    found = DEFINED_TYPE.get(path.suffix.lower(), DEFINED_TYPE["c-like"]).search(text)
    if found is None:
        return None
    start, end = found.span(1)
    return text[:start] + text[start:end] + f"Bench{stamp}".encode() + text[end:]


def sample_names(db, count):
    """`count` distinct function names of the index that are plain identifiers (a fixed seed), and its
    entity count. C++ operators and templated names hold blanks and line feeds no one types as a name."""
    con = sqlite3.connect(db)
    entities = con.execute("SELECT count(*) FROM entities").fetchone()[0]
    names = [n for (n,) in con.execute("SELECT DISTINCT name FROM entities WHERE type = 'function' AND"
                                       " name GLOB '[A-Za-z_]*' AND name NOT GLOB '*[^A-Za-z0-9_]*' ORDER BY name")]
    con.close()
    return random.Random(26).sample(names, min(count, len(names))), entities


def vec0_knn(extension, count):
    """Seconds of one k-NN query (k = 60, the candidates of a search of 20) over `count` stored vectors of
    the model's 768 dimensions: vec0 reads every vector, so this grows with the vector table."""
    folder = WORK / "vec0"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    vector = "[" + ",".join(f"{(i % 7) / 7:.3f}" for i in range(768)) + "]"
    script = (f".load {extension}\n"
              "CREATE VIRTUAL TABLE v USING vec0(entity_id TEXT PRIMARY KEY,"
              " embedding FLOAT[768] distance_metric=cosine);\n"
              f"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {count})"
              f" INSERT INTO v SELECT 'e' || i, '{vector}' FROM n;\n"
              ".timer on\n" +
              f"SELECT count(*) FROM (SELECT entity_id FROM v WHERE embedding MATCH '{vector}' AND k = 60);\n" * REPEAT)
    r = subprocess.run(["sqlite3", folder / "knn.db"], input=script, capture_output=True, text=True)
    shutil.rmtree(folder, ignore_errors=True)
    times = [float(t) for t in re.findall(r"Run Time: real ([0-9.]+)", r.stdout)]
    if r.returncode != 0 or not times:
        return failed(f"sqlite3 with vec0 failed: {r.stderr.strip()[:200]}")
    return {"wall_s": min(times), "vectors": count}


def ratio(rows, a, b, key_a="wall_s", key_b="wall_s"):
    if key_a in rows.get(a, {}) and key_b in rows.get(b, {}) and "skipped" not in rows[a] | rows[b]:
        return rows[a][key_a] / rows[b][key_b] if rows[b][key_b] > 0 else None
    return None


def vec0_share(rows):
    """The k-NN's part of find-similar's p50 were every entity of the index a stored vector (the k-NN time
    grows linearly with the vectors; the index of the run holds none, the scan skips embeddings)."""
    knn, similar = rows.get("vec0 k-NN (50,000 vectors)", {}), rows.get("find-similar NAME", {})
    if "skipped" in knn | similar or "wall_s" not in knn or "wall_s" not in similar:
        return None
    projected = knn["wall_s"] * similar["entities"] / knn["vectors"]
    return projected / (projected + similar["wall_s"])


def summarise(rows):
    per_10k = None
    unchanged = rows.get("scan (incremental, unchanged)", {})
    if "skipped" not in unchanged and unchanged.get("files"):
        per_10k = unchanged["wall_s"] * 10000 / unchanged["files"]
    return {
        "scan / raw parse": ratio(rows, "scan (full)", "raw parse (tree-sitter)"),
        "scan / ctags same files": ratio(rows, "scan (full)", "ctags -L (same files)"),
        "scan / ctags -R": ratio(rows, "scan (full)", "ctags -R (whole tree)"),
        "scan / storage floor (target <= 1.25 for usr-include)": ratio(rows, "scan (full)", "storage floor (plain SQL copy)"),
        "scan / storage floor, journal off (target <= 1.5, <= 1.1 usr-include)": ratio(rows, "scan (full)",
                                                                                       "storage floor (journal off)"),
        "scan (old) / storage floor, journal off": ratio(rows, "scan (full) (old)", "storage floor (journal off)"),
        "scan / scan (old)": ratio(rows, "scan (full)", "scan (full) (old)"),
        "scan peak RSS MiB (old)": rows.get("scan (full) (old)", {}).get("peak_rss_mib"),
        "one changed / ctags -R (target <= 1.5)": ratio(rows, "scan (incremental, one changed)", "ctags -R (whole tree)"),
        "one renamed / ctags -R (target <= 1.5)": ratio(rows, "scan (incremental, one renamed)", "ctags -R (whole tree)"),
        "one type renamed / ctags -R": ratio(rows, "scan (incremental, one type renamed)", "ctags -R (whole tree)"),
        "incremental unchanged, s per 10k files (target < 0.1)": per_10k,
        "one changed / scan (target <= 0.1 monorepo)": ratio(rows, "scan (incremental, one changed)", "scan (full)"),
        "used function renamed / scan (target <= 0.2)": ratio(rows, "scan (incremental, used function renamed)",
                                                              "scan (full)"),
        "watch one changed / scan (target <= 0.1 monorepo)": ratio(rows, "watch (one changed)", "scan (full)"),
        "scan peak RSS MiB (target < 1024 for usr-include)": rows.get("scan (full)", {}).get("peak_rss_mib"),
        "search p50 / rg p50 (target <= 0.5 usr-include, <= 1 python-mid)": ratio(rows, "search NAME",
                                                                                   "rg -n -i -F NAME"),
        "search p50 (old) / rg p50": ratio(rows, "search NAME (old)", "rg -n -i -F NAME"),
        **{f"{c} p50 / old": ratio(rows, f"{c} NAME", f"{c} NAME (old)") for c in NAME_SEARCHES},
        "search-function p50 / rg p50 (target <= 1)": ratio(rows, "search-function NAME", "rg -n -i -F NAME"),
        **{f"MCP {tool} p50 ms (target < 5 python-mid, < 50 usr-include)":
           rows[f"MCP {tool}"]["wall_s"] * 1000 if "wall_s" in rows.get(f"MCP {tool}", {}) else None
           for tool in MCP_TOOLS},
        **{f"MCP {tool} p50 / old": ratio(rows, f"MCP {tool}", f"MCP {tool} (old)") for tool in MCP_TOOLS},
        "find-similar p50 / rg p50": ratio(rows, "find-similar NAME", "rg -n -i -F NAME"),
        "find-similar p95 / rg p95": ratio(rows, "find-similar NAME", "rg -n -i -F NAME", "p95_s", "p95_s"),
        "vec0 share of find-similar with every entity embedded": vec0_share(rows),
        "front / raw parse": ratio(rows, "raw parse (parser front)", "raw parse (tree-sitter)"),
        "ctags same files / raw parse": ratio(rows, "ctags -L (same files)", "raw parse (tree-sitter)"),
    }


def across_trees(trees):
    """The monorepo's one-file edit beside the same edit on the small tree, measured in the same run."""
    big, small = trees.get("monorepo", {}).get("rows", {}), trees.get(SMALL_TREE, {}).get("rows", {})
    out = {}
    for row in ("scan (incremental, one changed)", "watch (one changed)"):
        a, b = big.get(row, {}), small.get(row, {})
        value = a["wall_s"] / b["wall_s"] if "wall_s" in a and "wall_s" in b and b["wall_s"] > 0 else None
        out[f"monorepo / {SMALL_TREE}, {row} (target <= 3)"] = value
    return out


def fmt_num(value, spec):
    # A missing figure keeps its column: "-" padded to the width of the format given.
    width = "".join(c for c in spec.split(".")[0] if c.isdigit())
    return format("-", f">{width}") if value is None else format(value, spec)


def print_table(report):
    print(f"\nIndexing benchmark, {report['threads']} cores ({report['host']['cpus']} on the machine), "
          f"best of up to {REPEAT}, load average {report['load_average'][0]:.1f} at the start")
    startup = report["startup"]
    print(f"\nstart-up ({STARTUP_ROUNDS} rounds, the commands in turn)")
    for row, r in startup.get("rows", {}).items():
        if "skipped" in r:
            print(f"  {row:36} skipped ({r['skipped']})")
        else:
            print(f"  {row:36} p50 {r['wall_s'] * 1000:7.2f} ms, p95 {r['p95_s'] * 1000:7.2f} ms, "
                  f"cpu p50 {r['cpu_s'] * 1000:7.2f} ms")
    for label, value in startup.get("ratios", {}).items():
        print(f"  {label:58} {fmt_num(value, '.2f')}")
    for name, tree in report["trees"].items():
        print(f"\n{name} ({tree['rows']['raw parse (tree-sitter)'].get('files', '?')} files, "
              f"{tree['rows']['raw parse (tree-sitter)'].get('bytes', 0) / 2**20:.0f} MiB)")
        print(f"  {'measurement':36} {'wall s':>9} {'cpu s':>9} {'peak MiB':>9}")
        for row, r in tree["rows"].items():
            if "skipped" in r:
                print(f"  {row:36} skipped ({r['skipped']})")
            else:
                print(f"  {row:36} {fmt_num(r.get('wall_s'), '9.3f')} {fmt_num(r.get('cpu_s'), '9.2f')} "
                      f"{fmt_num(r.get('peak_rss_mib'), '9.1f')}")
                if "p95_s" in r:
                    print(f"    p50 {r['wall_s']:.4f} s, p95 {r['p95_s']:.4f} s over {r['names']} names "
                          f"({r['entities']} entities)")
                if "rows_s" in r:
                    print(f"    rows {r['rows_s']:.3f} s, full-text {r['fts_s']:.3f} s, indexes {r['indexes_s']:.3f} s "
                          f"({r['entities']} entities, {r['relationships']} relationships)")
        for label, value in tree["ratios"].items():
            print(f"  {label:58} {fmt_num(value, '.2f')}")
    if report.get("across_trees"):
        print("\nacross trees")
        for label, value in report["across_trees"].items():
            print(f"  {label:72} {fmt_num(value, '.2f')}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = Bench(build)
    names = [n for n in os.environ.get("BENCH_TREES", ",".join(DEFAULT_TREES)).split(",") if n]
    git = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    report = {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "commit": git.stdout.strip(),
        "threads": THREADS,
        "repeat": REPEAT,
        # The machine may be shared: a high load average explains a slow run.
        "load_average": os.getloadavg(),
        "host": {"cpus": os.cpu_count(), "machine": platform.machine(),
                 "ctags": subprocess.run(["ctags", "--version"], capture_output=True, text=True).stdout.split("\n")[0],
                 "rg": subprocess.run(["rg", "--version"], capture_output=True, text=True).stdout.split("\n")[0]},
        "scan_available": bench.scan_ok,
        "search_available": bench.search_ok,
        "old_program": OLD_PROGRAM,
        "trees": {},
    }
    startup = (startup_rows(bench) if "startup" in PARTS else {"rows": {}}) if bench.search_ok else {"rows": {"larkspindle --version": {"skipped": "search not available"}}}
    report["startup"] = startup if "rows" in startup else {"rows": startup}
    for name in names:
        rows = bench.measure(name)
        report["trees"][name] = {"source": TREES[name], "rows": rows, "ratios": summarise(rows)}
    report["across_trees"] = across_trees(report["trees"])
    RESULTS.mkdir(parents=True, exist_ok=True)
    (RESULTS / "latest.json").write_text(json.dumps(report, indent=2) + "\n")
    print_table(report)
    print(f"\nwrote {RESULTS / 'latest.json'}")
    failures = [f"{name}: {row} ({r['skipped']})" for name, tree in report["trees"].items()
                for row, r in tree["rows"].items() if r.get("failed")]
    failures += [f"start-up: {row} ({r['skipped']})" for row, r in report["startup"]["rows"].items() if r.get("failed")]
    if failures:
        print("indexing benchmark: failed rows:\n  " + "\n  ".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
