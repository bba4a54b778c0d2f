"""Indexing speed side by side with the tools users compare it with.

Usage: indexing.py BUILD_DIR

For each tree (a copy of /usr/include, and a polyglot tree assembled from the npm packages under
third_party/node_modules) it times, on the same files and the same cores:
  raw parse     bench/raw_parse: list, detect, bare tree-sitter parse (and through the parser front)
  ctags         universal-ctags on the same file list, and `ctags -R` on the whole tree
  scan          a full `larkspindle scan --skip-embeddings` into a fresh database
  incremental   `scan --incremental` with nothing changed, then with one file changed
  search        `larkspindle search NAME` against `rg -n NAME`
and the peak resident memory of each process (wait4 rusage). Rows whose command is not built yet
say so and are skipped. Prints a table; writes bench/results/latest.json. Nothing is asserted.

Environment: BENCH_THREADS (cores and parse threads, default 4), BENCH_REPEAT (runs of each quick
measurement, best kept, default 3), BENCH_TREES (comma-separated, default "usr-include,polyglot").
"""

import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results"
CORPUS = RESULTS / "corpus"
WORK = RESULTS / "work"

THREADS = int(os.environ.get("BENCH_THREADS", "4"))
REPEAT = max(1, int(os.environ.get("BENCH_REPEAT", "3")))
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

# name -> (where it comes from, a name to search for)
TREES = {
    "usr-include": ("/usr/include", "pthread_mutex_lock"),
    "polyglot": ("third_party/node_modules", "ts_parser_new"),
}


def cpu_list():
    return f"0-{THREADS - 1}" if THREADS > 1 else "0"


def run(argv, cwd=None, log=None, pin=True):
    """Runs argv to completion; wall time, CPU time and peak RSS of the process tree's leader."""
    if pin and shutil.which("taskset"):
        argv = ["taskset", "-c", cpu_list()] + list(argv)
    argv = [str(a) for a in argv]
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=out)
        stdout = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if log:
            out.close()
    return {
        "rc": proc.returncode,
        "wall_s": wall,
        "cpu_s": usage.ru_utime + usage.ru_stime,
        "peak_rss_mib": usage.ru_maxrss / 1024,
        "stdout": stdout.decode(errors="replace"),
    }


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


def assemble_polyglot(dest):
    source = (ROOT / "third_party" / "node_modules").resolve()
    for package in sorted(source.iterdir()):
        packages = sorted(package.iterdir()) if package.name.startswith("@") else [package]
        for pkg in packages:
            if not pkg.is_dir():
                continue
            for dirpath, dirnames, filenames in os.walk(pkg):
                dirnames[:] = [d for d in dirnames if d not in SCAN_EXCLUDED_DIRS]
                for name in filenames:
                    src = Path(dirpath) / name
                    if name.startswith(".") or src.is_symlink() or src.stat().st_size > POLYGLOT_MAX_BYTES:
                        continue
                    target = dest / pkg.relative_to(source) / src.relative_to(pkg)
                    target.parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy2(src, target)


ASSEMBLERS = {"usr-include": assemble_usr_include, "polyglot": assemble_polyglot}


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
        search_name = TREES[name][1]
        files = WORK / f"{name}.files"
        rows = {}

        def raw(mode):
            r = best_of([self.raw_parse, "--threads", THREADS, "--mode", mode, "--list-out", files, tree])
            if r["rc"] != 0:
                return {"skipped": f"raw_parse failed ({r['rc']})"}
            report = json.loads(r["stdout"])
            return {"wall_s": r["wall_s"], "parse_s": report["parse_s"], "list_s": report["list_s"],
                    "cpu_s": r["cpu_s"], "peak_rss_mib": r["peak_rss_mib"], "files": report["files"],
                    "bytes": report["bytes"], "failed": report["failed"], "entities": report["entities"],
                    "with_errors": report["with_errors"], "runs": r["runs"], "languages": report["languages"],
                    "slowest": report["slowest"]}

        run([self.raw_parse, "--threads", THREADS, "--list-out", files, tree])  # warms the page cache
        rows["raw parse (tree-sitter)"] = raw("ts")
        rows["raw parse (parser front)"] = raw("front")
        file_count = rows["raw parse (tree-sitter)"].get("files", 0)

        def timed(argv, **kwargs):
            r = best_of(argv, **kwargs)
            if r["rc"] != 0:
                return {"skipped": f"exit status {r['rc']}", "wall_s": r["wall_s"]}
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
            def fresh_scan():
                for suffix in ("", "-wal", "-shm"):
                    Path(f"{db}{suffix}").unlink(missing_ok=True)
                return run(self.lark(db, "scan", "--skip-embeddings", tree), cwd=WORK, log=log("scan-full"))

            runs = [fresh_scan()]
            while len(runs) < REPEAT and runs[0]["rc"] == 0 and runs[0]["wall_s"] < QUICK_S:
                runs.append(fresh_scan())
            full = min(runs, key=lambda r: r["wall_s"])
            rows["scan (full)"] = ({"wall_s": full["wall_s"], "cpu_s": full["cpu_s"], "files": file_count,
                                    "peak_rss_mib": max(r["peak_rss_mib"] for r in runs), "runs": len(runs)}
                                   if full["rc"] == 0 else {"skipped": f"exit status {full['rc']}, see {log('scan-full')}"})
            incremental = self.lark(db, "scan", "--incremental", "--skip-embeddings", tree)
            rows["scan (incremental, unchanged)"] = timed(incremental, cwd=WORK, log=log("scan-unchanged")) | {"files": file_count}
            rows["scan (incremental, one changed)"] = self.one_changed(files, incremental, log("scan-one-changed"))

        if self.search_ok and self.scan_ok:
            rows["search"] = timed(self.lark(db, "search", search_name), cwd=WORK)
        else:
            rows["search"] = {"skipped": "search not available"}
        rows["rg -n"] = timed(["rg", "-n", search_name, tree])
        rows["rg -n"]["name"] = search_name
        return rows

    def one_changed(self, files, incremental, log):
        # A mid-sized source file of the list (largest first), in a language with // comments.
        listed = [f for f in files.read_text().splitlines() if Path(f).suffix.lower() in SLASH_COMMENT_SUFFIXES]
        edited = Path(listed[len(listed) // 2])
        original = edited.read_bytes()
        try:
            results = []
            while len(results) < REPEAT and (not results or results[0]["wall_s"] < QUICK_S):
                edited.write_bytes(original + f"\n// bench edit {time.time_ns()}\n".encode())
                results.append(run(incremental, cwd=WORK, log=log))
        finally:
            edited.write_bytes(original)
        best = min(results, key=lambda r: r["wall_s"])
        if best["rc"] != 0:
            return {"skipped": f"exit status {best['rc']}"}
        return {k: best[k] for k in ("wall_s", "cpu_s", "peak_rss_mib")} | {"runs": len(results),
                                                                          "file": str(edited)}


def ratio(rows, a, b, key_a="wall_s", key_b="wall_s"):
    if key_a in rows.get(a, {}) and key_b in rows.get(b, {}) and "skipped" not in rows[a] | rows[b]:
        return rows[a][key_a] / rows[b][key_b] if rows[b][key_b] > 0 else None
    return None


def summarise(rows):
    per_10k = None
    unchanged = rows.get("scan (incremental, unchanged)", {})
    if "skipped" not in unchanged and unchanged.get("files"):
        per_10k = unchanged["wall_s"] * 10000 / unchanged["files"]
    return {
        "scan / raw parse (target <= 1.5)": ratio(rows, "scan (full)", "raw parse (tree-sitter)"),
        "scan / ctags same files (target <= 1.0)": ratio(rows, "scan (full)", "ctags -L (same files)"),
        "scan / ctags -R": ratio(rows, "scan (full)", "ctags -R (whole tree)"),
        "incremental unchanged, s per 10k files (target < 0.5)": per_10k,
        "scan peak RSS MiB (target < 1024 for usr-include)": rows.get("scan (full)", {}).get("peak_rss_mib"),
        "search / rg": ratio(rows, "search", "rg -n"),
        "front / raw parse": ratio(rows, "raw parse (parser front)", "raw parse (tree-sitter)"),
        "ctags same files / raw parse": ratio(rows, "ctags -L (same files)", "raw parse (tree-sitter)"),
    }


def fmt_num(value, spec):
    return "-" if value is None else format(value, spec)


def print_table(report):
    print(f"\nIndexing benchmark, {report['threads']} cores ({report['host']['cpus']} on the machine), "
          f"best of up to {REPEAT}, load average {report['load_average'][0]:.1f} at the start")
    for name, tree in report["trees"].items():
        print(f"\n{name} ({tree['rows']['raw parse (tree-sitter)'].get('files', '?')} files, "
              f"{tree['rows']['raw parse (tree-sitter)'].get('bytes', 0) / 2**20:.0f} MiB)")
        print(f"  {'measurement':34} {'wall s':>9} {'cpu s':>9} {'peak MiB':>9}")
        for row, r in tree["rows"].items():
            if "skipped" in r:
                print(f"  {row:34} skipped ({r['skipped']})")
            else:
                print(f"  {row:34} {fmt_num(r.get('wall_s'), '9.3f')} {fmt_num(r.get('cpu_s'), '9.2f')} "
                      f"{fmt_num(r.get('peak_rss_mib'), '9.1f')}")
        for label, value in tree["ratios"].items():
            print(f"  {label:58} {fmt_num(value, '.2f')}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = Bench(build)
    names = [n for n in os.environ.get("BENCH_TREES", ",".join(TREES)).split(",") if n]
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
        "trees": {},
    }
    for name in names:
        rows = bench.measure(name)
        report["trees"][name] = {"source": TREES[name][0], "rows": rows, "ratios": summarise(rows)}
    RESULTS.mkdir(parents=True, exist_ok=True)
    (RESULTS / "latest.json").write_text(json.dumps(report, indent=2) + "\n")
    print_table(report)
    print(f"\nwrote {RESULTS / 'latest.json'}")


if __name__ == "__main__":
    main()
