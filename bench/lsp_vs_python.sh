#!/usr/bin/env bash
# p50 of documentSymbol and hover on clangd through LspClient beside the minimal Python client
# (tests/lsp/minimal_client.py) on the same generated C file; prints both and their ratio.
# Usage: bench/lsp_vs_python.sh [BUILD_DIR] [REPEAT]
set -euo pipefail
build=${1:-build}
repeat=${2:-200}
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target lsp_requests 1>&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/bench.c" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("struct point { int x; int y; };\n")
    for i in range(400):
        f.write(f"static int fn_{i}(struct point p) {{ return p.x * {i} + p.y; }}\n")
    f.write("int main(void) { struct point p = {1, 2}; return fn_7(p); }\n")
PY
line=401; character=47  # the call of fn_7 in main
ours=$("$build/bench/lsp_requests" clangd "$work" "$work/bench.c" $line $character "$repeat")
theirs=$(/usr/bin/python3 "$here/tests/lsp/minimal_client.py" "$work" --file "$work/bench.c" --repeat "$repeat" \
  --line $line --character $character -- clangd)
/usr/bin/python3 - "$ours" "$theirs" <<'PY'
import json, statistics, sys
ours = json.loads(sys.argv[1])
theirs = json.loads(sys.argv[2])["timings"]
for method in ("documentSymbol", "hover"):
    a = statistics.median(ours[method]) * 1000
    b = statistics.median(theirs[method]) * 1000
    print(f"{method:15s} LspClient p50 {a:8.3f} ms   python p50 {b:8.3f} ms   ratio {a / b:5.2f}")
PY
