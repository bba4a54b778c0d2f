#!/usr/bin/env bash
# `make bench`: the Google Benchmark binaries that are built, then the indexing benchmark against
# ctags, rg and the raw parse, the stored calls edges judged by jedi, clangd and
# typescript-language-server and the dead-code findings judged by jedi, then get_definition's latency,
# get_diagnostics after an edit, a large .gitignore beside git, validate on a million unknown keys
# and a long MCP session's memory.
# Usage: bench/run.sh BUILD_DIR
# Every benchmark runs even when one fails; the run then exits 1 naming each that failed (a
# non-zero status, or a Google benchmark that reported an error).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
cd "$root"
results=bench/results
mkdir -p "$results"
failed=()

shopt -s nullglob
for b in "$build"/bench/*_bench; do
  name=$(basename "$b")
  echo "== $name"
  # The JSON copy tells a benchmark that stopped with an error from one that ran.
  "$b" --benchmark_min_time=0.2 --benchmark_out="$results/$name.json" --benchmark_out_format=json
  status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit status $status)")
  elif errors=$(jq -r '[.benchmarks[] | select(.error_occurred) | .name] | join(", ")' "$results/$name.json") &&
    [ -n "$errors" ]; then
    failed+=("$name ($errors reported an error)")
  fi
done
# Debian's interpreter: the indexing benchmark needs nothing beyond the standard library.
/usr/bin/python3 bench/indexing.py "$build" || failed+=("indexing.py (exit status $?)")
# The calls edges of the machine's Python, C, C++ and TypeScript trees against jedi, clangd and
# typescript-language-server, and what no call graph should hold.
/usr/bin/python3 bench/call_oracle.py trees "$build/larkspindle" || failed+=("call_oracle.py (exit status $?)")
# The dead-code findings of the same trees and of the dead-code fixture against jedi's references.
/usr/bin/python3 bench/dead_code_oracle.py trees "$build/larkspindle" || failed+=("dead_code_oracle.py (exit status $?)")
# get_definition through the MCP SDK client beside the same request sent straight to clangd.
/usr/bin/python3 bench/definition_latency.py "$build" || failed+=("definition_latency.py (exit status $?)")
# get_diagnostics after rename_symbol and format_document, with three real servers.
/usr/bin/python3 bench/diagnostics_after_edit.py "$build" || failed+=("diagnostics_after_edit.py (exit status $?)")
# A large .gitignore: scan beside git status on the same small repository.
bash bench/gitignore_vs_git.sh "$build" || failed+=("gitignore_vs_git.sh (exit status $?)")
# validate on a million unknown keys, against its goal of 10 s and 500 MiB.
bash bench/validate_unknown_keys.sh "$build" || failed+=("validate_unknown_keys.sh (exit status $?)")
# A long MCP session's resident memory after 5,000, 15,000 and 30,000 mixed calls.
/usr/bin/python3 bench/mcp_soak.py "$build" || failed+=("mcp_soak.py (exit status $?)")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'bench: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
