"""get_diagnostics in the agent's edit-and-check loop, through the MCP SDK client: per run a hand
edit, rename_symbol by name, get_diagnostics on the renamed file twice, format_document and
get_diagnostics once more (bench/diagnostics_after_edit.mjs), BENCH_RUNS runs (default 20) in one
session, for typescript-language-server, pyright and clangd on a two-file project each.

Usage: diagnostics_after_edit.py BUILD_DIR

Prints, per server and call, p50 and p95 in ms and how many calls failed, with the first failure's
message; then the load average. Nothing is asserted. pyright has no formatter: its format row
fails with the server's -32601. Needs the test npm packages (`make bench` installs them) and clangd.
"""

import json
import math
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = ROOT / "third_party/test/node_modules"
CALLS = ["rename", "diagnostics", "again", "format", "after_format"]

# Per server: its configuration, the files of its project, the file renamed in and the name.
PROJECTS = {
    "typescript-language-server": {
        "server": ("typescript", MODULES / ".bin/typescript-language-server", ["--stdio"], ["ts"]),
        "files": {
            "tsconfig.json": '{"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}}\n',
            "src/total.ts": "export const spacing = 0;\n\n"
                            "export function computeTotal(prices: number[]): number {\n"
                            "  return prices.reduce((sum, price) => sum + price, spacing);\n}\n",
            "src/main.ts": 'import { computeTotal } from "./total";\n\n'
                           "export const total: number = computeTotal([1, 2, 3]);\n",
        },
        "file": "src/total.ts",
        "name": "computeTotal",
        "edit": "export const spacing   ={run};",
    },
    "pyright": {
        "server": ("python", MODULES / ".bin/pyright-langserver", ["--stdio"], ["py"]),
        "files": {
            "pyproject.toml": '[project]\nname = "shop"\n',
            "shop/__init__.py": "",
            "shop/total.py": "spacing = 0\n\n\ndef compute_total(prices: list[int]) -> int:\n"
                             "    return sum(prices) + spacing\n",
            "shop/main.py": "from shop.total import compute_total\n\ntotal: int = compute_total([1, 2, 3])\n",
        },
        "file": "shop/total.py",
        "name": "compute_total",
        "edit": "spacing   =({run})",
    },
    "clangd": {
        "server": ("c", Path("/usr/bin/clangd"), ["--background-index=false", "--log=error"], ["c", "h"]),
        "files": {
            "compile_flags.txt": "-std=c11\n",
            "total.h": "int compute_total(const int *prices, int count);\n",
            "total.c": '#include "total.h"\n\nconst int spacing = 0;\n\n'
                       "int compute_total(const int *prices, int count) {\n  int sum = 0;\n"
                       "  for (int i = 0; i < count; ++i) sum += prices[i];\n  return sum;\n}\n",
            "main.c": '#include "total.h"\n\nint main(void) {\n  const int prices[] = {1, 2, 3};\n'
                      "  return compute_total(prices, 3);\n}\n",
        },
        "file": "total.c",
        "name": "compute_total",
        "edit": "const   int spacing   ={run};",
    },
}


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(p / 100 * len(ordered)) - 1)]


def workspace(into, project):
    language, command, args, extensions = project["server"]
    for name, text in project["files"].items():
        path = into / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    (into / "larkspindle-lsp.toml").write_text(
        f'[workspace]\nroots = ["."]\n\n[[lsp_servers]]\nlanguage_id = "{language}"\n'
        f'command = "{command}"\nargs = {json.dumps(args)}\nextensions = {json.dumps(extensions)}\n')


def run_one(binary, temp, label, project, runs):
    into = Path(temp).resolve() / label
    into.mkdir()
    workspace(into, project)
    file = into / project["file"]
    edited = next(line for line in file.read_text().splitlines() if "spacing" in line)
    loop = {"file": str(file), "name": project["name"], "runs": runs, "edited": edited, "edit": project["edit"]}
    done = subprocess.run(["/usr/bin/node", str(ROOT / "bench/diagnostics_after_edit.mjs"), str(binary),
                           str(MODULES), str(into), json.dumps(loop)], capture_output=True, text=True, cwd=into)
    if done.returncode != 0:
        sys.exit(f"{label}: the SDK session failed: {done.stderr.strip()}")
    return json.loads(done.stdout)["runs"]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    runs = int(os.environ.get("BENCH_RUNS", "20"))
    binary = build / "larkspindle"
    if not (MODULES / "@modelcontextprotocol/sdk").is_dir():
        print("diagnostics after edit: skipped, the SDK client is not installed (make setup-test)")
        return
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="larkspindle-diagnostics-bench-") as temp:
        for label, project in PROJECTS.items():
            if not project["server"][1].exists():
                print(f"{label}: skipped, {project['server'][1]} is not installed")
                continue
            results = run_one(binary, temp, label, project, runs)
            print(f"{label}: {len(results)} runs of hand edit, rename, diagnostics twice, format, diagnostics")
            print(f"  {'call':16s} {'p50 ms':>10s} {'p95 ms':>10s} {'failed':>7s}")
            for call in CALLS:
                times = [r[call]["ms"] for r in results]
                failures = [r[call]["error"] for r in results if "error" in r[call]]
                print(f"  {call:16s} {percentile(times, 50):10.1f} {percentile(times, 95):10.1f} "
                      f"{len(failures):7d}" + (f"  first: {failures[0][:160]}" if failures else ""))
    load_after = os.getloadavg()
    print(f"load average before {load_before[0]:.2f}, after {load_after[0]:.2f} ({os.cpu_count()} cores)")


if __name__ == "__main__":
    main()
