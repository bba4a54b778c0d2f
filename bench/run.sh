#!/usr/bin/env bash
# Runs every benchmark binary that has been built. Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
mkdir -p bench/results
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
