"""Latency of get_definition through the MCP SDK client beside the same textDocument/definition
sent straight to clangd by the independent client tests/lsp/lsp_oracle.py.

Usage: definition_latency.py BUILD_DIR

Works on a temporary copy of the tree-sitter runtime's C sources with a compile_commands.json
written here and a larkspindle-lsp.toml serving C with clangd. The positions are the names of
static functions on their definition lines, five a file. File by file, both clients ask each
position once untimed (clangd parses a file on first use), then BENCH_ROUNDS times over (default
5); the MCP side also asks by name. Prints p50 and p95 of each and the difference of the p50s.
Then, on PY_FILES small Python files served by pyright (which reports no progress), the first
by-name call on each file, the first the server hears of it, after one untimed call has started
the server. Last, the first by-name call in a folder of two Python files with no project marker,
where pyright (found on PATH, with the catalogue's markers) starts on demand. Nothing is asserted.
Needs the test npm packages for the SDK client (`make bench` installs them).
"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RUNTIME = ROOT / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib"
MODULES = ROOT / "third_party/test/node_modules"
ORACLE = ROOT / "tests/lsp/lsp_oracle.py"
FILES = ["node.c", "tree_cursor.c", "stack.c", "subtree.c", "query.c", "parser.c", "lexer.c", "get_changed_ranges.c"]
# Without the background index both clients see the same clangd: one file's translation unit at a time.
CLANGD = ["/usr/bin/clangd", "--background-index=false", "--log=error"]
DEFINITION = re.compile(r"^static\b[^=;(]*?\b([A-Za-z_]\w*)\(")
PER_FILE = 5
PYRIGHT = MODULES / ".bin/pyright-langserver"
PY_FILES = 10


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(p / 100 * len(ordered)) - 1)]


def workspace(into):
    shutil.copytree(RUNTIME / "src", into / "src")
    shutil.copytree(RUNTIME / "include", into / "include")
    commands = [{"directory": str(into), "file": str(path),
                 "arguments": ["cc", "-std=c11", "-Iinclude", "-Isrc", "-c", str(path)]}
                for path in sorted((into / "src").glob("*.c"))]
    (into / "compile_commands.json").write_text(json.dumps(commands, indent=1))
    (into / "larkspindle-lsp.toml").write_text(
        '[workspace]\nroots = ["."]\n\n[[lsp_servers]]\nlanguage_id = "c"\n'
        f'command = "{CLANGD[0]}"\nargs = {json.dumps(CLANGD[1:])}\nextensions = ["c", "h"]\n')


def schedule(into, rounds):
    """Per file: its positions once untimed, then `rounds` timed passes over them. clangd keeps few
    parsed files in memory, so mixing files would time its re-parses rather than the requests."""
    out = []
    for name in FILES:
        path = into / "src" / name
        found = []
        for number, line in enumerate(path.read_text().splitlines()):
            match = DEFINITION.match(line)
            if match and not line.rstrip().endswith(";") and len(found) < PER_FILE:
                found.append({"name": match.group(1), "file": str(path), "line": number,
                              "character": match.start(1)})
        for passes in range(rounds + 1):
            out += [dict(r, timed=passes > 0) for r in found]
    return out


def python_workspace(into):
    """A started-up file, then PY_FILES new ones, each defining one function; the requests name it."""
    into.mkdir()
    (into / "larkspindle-lsp.toml").write_text(
        '[workspace]\nroots = ["."]\n\n[[lsp_servers]]\nlanguage_id = "python"\n'
        f'command = "{PYRIGHT}"\nargs = ["--stdio"]\nextensions = ["py"]\n')
    requests = []
    for number in range(PY_FILES + 1):
        name = f"entry_{number}"
        path = into / f"module_{number}.py"
        path.write_text(f"import os\n\n\ndef {name}(value):\n    return os.path.join(value, '{number}')\n")
        requests.append({"name": name, "file": str(path), "line": 3, "character": 4, "timed": number > 0})
    return requests


def pyright_first_calls(binary, temp):
    into = Path(temp) / "python"
    requests = python_workspace(into)
    (Path(temp) / "python.json").write_text(json.dumps(requests))
    sdk = subprocess.run(["/usr/bin/node", str(ROOT / "bench/definition_latency.mjs"), str(binary), str(MODULES),
                          str(into), str(Path(temp) / "python.json"), "by-name"],
                         capture_output=True, text=True, check=True)
    return json.loads(sdk.stdout)


def pyright_lazy_first_call(binary, temp):
    """The first by-name call in a folder no marker names a project of: pyright is started by it."""
    into = Path(temp) / "no-marker"
    into.mkdir()
    (into / "util.py").write_text("def helper(value):\n    return value + 1\n")
    (into / "main.py").write_text("from util import helper\n\nprint(helper(2))\n")
    requests = [{"name": "helper", "file": str(into / "util.py"), "line": 0, "character": 4, "timed": True}]
    (Path(temp) / "no-marker.json").write_text(json.dumps(requests))
    # No larkspindle-lsp.toml: the servers come from PATH, with the catalogue's project markers.
    env = dict(os.environ, PATH=f"{PYRIGHT.parent}:{os.environ.get('PATH', '')}")
    sdk = subprocess.run(["/usr/bin/node", str(ROOT / "bench/definition_latency.mjs"), str(binary), str(MODULES),
                          str(into), str(Path(temp) / "no-marker.json"), "by-name"],
                         capture_output=True, text=True, check=True, env=env)
    return json.loads(sdk.stdout)


def oracle(into, requests):
    """The untimed answers and the timed requests' times, one client and server a file: the script
    goes on the command line, whose single argument is bounded."""
    answers, times = [], []
    for file in dict.fromkeys(r["file"] for r in requests):
        mine = [r for r in requests if r["file"] == file]
        asked = [{"method": "textDocument/definition", "file": file,
                  "position": {"line": r["line"], "character": r["character"]}} for r in mine]
        script = json.dumps({"open": [file], "requests": asked})
        done = subprocess.run(["/usr/bin/python3", str(ORACLE), str(into), script, "--", *CLANGD],
                              capture_output=True, text=True, check=True, cwd=into)
        timings = json.loads(done.stderr.strip().splitlines()[-1])["timings"]
        answers += [a for a, r in zip(json.loads(done.stdout), mine) if not r["timed"]]
        times += [t * 1000 for t, r in zip(timings, mine) if r["timed"]]
    return answers, times


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
    binary = build / "larkspindle"
    if not (MODULES / "@modelcontextprotocol/sdk").is_dir():
        print("definition latency: skipped, the SDK client is not installed (make setup-test)")
        return
    if not Path(CLANGD[0]).exists():
        print(f"definition latency: skipped, {CLANGD[0]} is not installed")
        return
    with tempfile.TemporaryDirectory(prefix="larkspindle-definition-bench-") as temp:
        into = Path(temp).resolve() / "runtime"
        workspace(into)
        requests = schedule(into, rounds)
        (Path(temp) / "requests.json").write_text(json.dumps(requests))
        load_before = os.getloadavg()
        direct_answers, direct = oracle(into, requests)
        sdk = subprocess.run(["/usr/bin/node", str(ROOT / "bench/definition_latency.mjs"), str(binary), str(MODULES),
                              str(into), str(Path(temp) / "requests.json")],
                             capture_output=True, text=True, check=True)
        load_after = os.getloadavg()
        measured = json.loads(sdk.stdout)
        first_calls = pyright_first_calls(binary, temp) if PYRIGHT.exists() else None
        lazy = pyright_lazy_first_call(binary, temp) if PYRIGHT.exists() else None
    same = sum(a == b for a, b in zip(measured["answers"], direct_answers))
    found = sum(bool(a.get("locations")) for a in direct_answers)
    print(f"definition latency: {len(direct_answers)} positions in {len(FILES)} files, {rounds} rounds "
          f"({len(direct)} timed requests a row); {found} answered with a location, "
          f"{same} answers equal both ways")
    print(f"load average before {load_before[0]:.2f}, after {load_after[0]:.2f} ({os.cpu_count()} cores)")
    rows = [("clangd via lsp_oracle.py", direct), ("get_definition by position", measured["position"]),
            ("get_definition by name", measured["by_name"])]
    print(f"{'':28s} {'p50 ms':>9s} {'p95 ms':>9s}")
    for label, times in rows:
        print(f"{label:28s} {percentile(times, 50):9.3f} {percentile(times, 95):9.3f}")
    base = percentile(direct, 50)
    for label, times in rows[1:]:
        print(f"{label} p50 - direct p50: {percentile(times, 50) - base:+.3f} ms")
    if first_calls is None:
        print(f"pyright first calls: skipped, {PYRIGHT} is not installed")
        return
    times = first_calls["by_name"]
    found = sum(bool(a.get("locations")) for a in first_calls["answers"])
    print(f"pyright, first by-name get_definition on each of {len(times)} new files "
          f"(after one that started the server); {found} of {len(first_calls['answers'])} answered with a location")
    print(f"{'':28s} {'p50 ms':>9s} {'p95 ms':>9s}")
    print(f"{'get_definition by name':28s} {percentile(times, 50):9.3f} {percentile(times, 95):9.3f}")
    found = bool(lazy["answers"][0].get("locations"))
    print(f"pyright started on demand in a folder without a marker, first by-name get_definition: "
          f"{lazy['by_name'][0]:.1f} ms ({'answered' if found else 'not answered'} with a location)")


if __name__ == "__main__":
    main()
