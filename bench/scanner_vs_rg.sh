#!/usr/bin/env bash
# Times the FileScanner against `rg --files` on /usr/include and the npm tree and prints, per tree,
# the ratio scanner time / rg time (below 1: the scanner is faster).
# Usage: bench/scanner_vs_rg.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target scanner_bench >&2
json=$("$build/bench/scanner_bench" --benchmark_format=json --benchmark_min_time=1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true)
echo "$json" | jq -r '
  [.benchmarks[] | select(.aggregate_name == "median")] as $b
  | ($b | map(select(.name | startswith("BM_RipgrepFiles"))) | map({key: .label, value: .real_time}) | from_entries) as $rg
  | $b[] | select(.name | startswith("BM_FileScanner"))
  | (.label | split(" ")[0]) as $tree
  | "\($tree) (\(.label | split(" ")[1:] | join(" "))): scanner \(.real_time * 100 | round / 100) ms, \(.files) files; rg --files \($rg[$tree] * 100 | round / 100) ms; ratio \(.real_time / $rg[$tree] * 100 | round / 100)"'
