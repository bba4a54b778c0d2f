"""How long `watch` takes to re-index a one-file edit, next to `scan --incremental` on the same edit.

Usage: watch_rerun.py PROGRAM TREE DATABASE [EDITS]

DATABASE must already hold a scan of TREE. The script appends a comment line to one file of the
tree (a body edit: no name defined or removed), then
  scan      runs `scan --incremental --skip-embeddings` and times it;
  watch     with `watch` running on the same tree and database, times from the file's write to the
            watcher's "Updated" line, minus the debounce.
Each is done EDITS times (default 5), the watcher's first, on the cores of BENCH_THREADS (default 3).
The watcher's first re-run reads the database; the later ones start from what it kept. Every edit
is undone at the end. Prints one line per measurement and the medians; nothing is asserted.
"""

import functools
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

print = functools.partial(print, flush=True)
THREADS = int(os.environ.get("BENCH_THREADS", "3"))
DEBOUNCE_MS = 400


def pinned(argv):
    if shutil.which("taskset"):
        return ["taskset", "-c", f"0-{THREADS - 1}" if THREADS > 1 else "0"] + argv
    return argv


def pick_file(tree):
    """A C header well inside the tree, the same every run."""
    headers = sorted(p for p in Path(tree).rglob("*.h") if p.is_file() and not p.is_symlink())
    return headers[len(headers) // 3]


def edit(path, original, stamp):
    path.write_bytes(original + f"\n// bench edit {stamp}\n".encode())


def wait_for_line(proc, needle, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"watch ended before printing {needle!r}")
        if needle in line:
            return time.perf_counter(), line.strip()
    raise RuntimeError(f"no {needle!r} within {timeout} s")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    program, tree, database = sys.argv[1], Path(sys.argv[2]).resolve(), sys.argv[3]
    edits = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    target = pick_file(tree)
    original = target.read_bytes()
    print(f"edited file: {target}")
    watch = subprocess.Popen(pinned([program, "-d", database, "watch", "--debounce-ms", str(DEBOUNCE_MS), str(tree)]),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    scans, reruns = [], []
    try:
        wait_for_line(watch, "Watching for changes", 600)
        time.sleep(3)  # the prompt comes before the watches are in place on every folder
        for i in range(edits):
            edit(target, original, f"watch {i}")
            written = time.perf_counter()
            done, line = wait_for_line(watch, "Updated:", 600)
            reruns.append(done - written - DEBOUNCE_MS / 1000)
            print(f"watch re-run {i + 1}: {reruns[-1]:.3f} s after the debounce ({line})")
            time.sleep(0.5)
        watch.terminate()
        watch.wait()
        for i in range(edits):
            edit(target, original, f"scan {i}")
            start = time.perf_counter()
            subprocess.run(pinned([program, "-d", database, "scan", "--incremental", "--skip-embeddings", str(tree)]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            scans.append(time.perf_counter() - start)
            print(f"scan --incremental {i + 1}: {scans[-1]:.3f} s")
    finally:
        watch.terminate()
        watch.wait()
        target.write_bytes(original)
        subprocess.run([program, "-d", database, "scan", "--incremental", "--skip-embeddings", str(tree)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"median: watch {statistics.median(reruns):.3f} s after the debounce (later re-runs "
          f"{statistics.median(reruns[1:]) if len(reruns) > 1 else float('nan'):.3f} s), "
          f"scan --incremental {statistics.median(scans):.3f} s")


if __name__ == "__main__":
    main()
