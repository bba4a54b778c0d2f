#!/usr/bin/env bash
# `make bench`: the Google Benchmark binaries that are built, then the indexing benchmark against
# ctags, rg and the raw parse. Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
mkdir -p bench/results
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
# Debian's interpreter: the indexing benchmark needs nothing beyond the standard library.
/usr/bin/python3 bench/indexing.py "$build"
# get_definition through the MCP SDK client beside the same request sent straight to clangd.
/usr/bin/python3 bench/definition_latency.py "$build"
