#!/usr/bin/env bash
# `larkspindle validate` on configuration files of many unknown keys (each warned about, with the
# known key nearest to it): wall time and peak memory for 80,000 and 1,000,000 keys under
# `database:`, against the goal of 1,000,000 keys within 10 s and 500 MiB.
# Usage: bench/validate_unknown_keys.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for keys in 80000 1000000; do
  /usr/bin/python3 - "$work/config.yaml" "$keys" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("database:\n")
    for i in range(int(sys.argv[2])):
        out.write(f"  unknown_key_{i}: {i}\n")
PY
  /usr/bin/time -f '%e %M' -o "$work/time" "$build/larkspindle" validate "$work/config.yaml" >"$work/out" 2>&1
  read -r secs kib <"$work/time"
  warned=$(grep -c 'Unknown key `database.unknown_key_' "$work/out")
  verdict=""
  if [ "$keys" = 1000000 ]; then
    if /usr/bin/python3 -c "import sys; sys.exit(0 if $secs <= 10 and $kib <= 500 * 1024 else 1)"; then
      verdict="; within the goal (10 s, 500 MiB)"
    else
      verdict="; OVER the goal (10 s, 500 MiB)"
      status=1
    fi
  fi
  [ "$warned" = "$keys" ] || { echo "validate warned of $warned of $keys unknown keys" >&2; status=1; }
  echo "validate $keys unknown keys: ${secs} s, $((kib / 1024)) MiB, $warned warnings$verdict"
done
exit $status
