#!/usr/bin/env bash
# `analyze -k all` on an index of about 100,000 real entities (Python's standard library and part
# of /usr/include): wall time and peak memory of the whole run, then each analysis alone for its
# share. Usage: bench/analyze_all.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/include"
cp -r /usr/lib/python3.11 "$work/tree/python"
for folder in linux x86_64-linux-gnu unicode openssl gtest X11 GL; do
  cp -r "/usr/include/$folder" "$work/tree/include/"
done
cd "$work"
"$build/larkspindle" scan tree >/dev/null 2>&1
entities=$(sqlite3 larkspindle.db "SELECT count(*) FROM entities")
echo "entities: $entities, cores: $(nproc)"

# Prints "wall_s peak_mib status" of one run. (The call graph refuses more entities than its limit.)
measure() {
  local status=0
  /usr/bin/time -q -f "%e %M" -o time.txt "$build/larkspindle" analyze -p tree -o json "$@" >/dev/null 2>&1 ||
    status=$?
  awk -v status="$status" '{ printf "%.2f %.0f %s\n", $1, $2 / 1024, status == 0 ? "ok" : "failed" }' time.txt
}
read -r all_s all_mib all_status < <(measure -k all)
printf "%-16s %8s s %8s MiB %s\n" "all" "$all_s" "$all_mib" "$all_status"
for kind in dead-code complexity clones cross-reference call-graph code-smells cross-file; do
  read -r s mib status < <(measure -k "$kind")
  awk -v k="$kind" -v s="$s" -v m="$mib" -v st="$status" -v all="$all_s" \
    'BEGIN { printf "%-16s %8s s %8s MiB %5.1f %% %s\n", k, s, m, 100 * s / all, st }'
done
