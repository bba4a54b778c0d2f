#!/usr/bin/env bash
# Throughput of `larkspindle embed` on an index of 20,000 or more embeddable entities (the Python
# sources of Python's standard library and setuptools), with the heavy test model, beside the inference floor that embedder.sh measures
# (OnnxEmbedder::embed alone, one thread per session, the same batch size). Prints entities per
# second of both and their ratio.
# Usage: bench/embed_command.sh [BUILD_DIR] [SESSIONS] [BATCH]   (run `make build` first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sessions="${2:-2}"
batch="${3:-16}"
work="$(mktemp -d)"
mkdir -p "$work/tree"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target larkspindle embed_throughput >&2
model="$work/cache/larkspindle/models/jina-embeddings-v2-base-code"
/usr/bin/python3 "$root/scripts/make-test-model.py" --variant heavy "$model" >&2
export XDG_CACHE_HOME="$work/cache" LARKSPINDLE_HF_BASE_URL=http://127.0.0.1:9/model \
  LARKSPINDLE_MODEL_MIRROR_URL=http://127.0.0.1:9/model LARKSPINDLE_EMBEDDING_SESSIONS="$sessions" \
  LARKSPINDLE_EMBEDDING_BATCH="$batch" LARKSPINDLE_EMBEDDING_THREADS=1

cd "$work"
for tree in /usr/lib/python3.11 /usr/lib/python3/dist-packages/setuptools; do
  mkdir -p "$work/tree/$(basename "$tree")"
  (cd "$tree" && find . -name '*.py' -exec cp --parents -t "$work/tree/$(basename "$tree")" {} +)
done
"$build/larkspindle" scan tree --skip-embeddings >/dev/null 2>&1
entities=$(sqlite3 larkspindle.db "SELECT count(*) FROM entities WHERE type IN ('function','class','struct',
  'table','enum','interface','trait','module','namespace','type_alias','union','macro','component','contract',
  'extension','protocol','section')")
if [ "$entities" -lt 20000 ]; then
  echo "only $entities embeddable entities; the benchmark wants 20,000 or more" >&2
  exit 1
fi
ours=$("$build/larkspindle" embed | tr '\r' '\n' | awk '/Throughput/ {print $3}')

# The floor: 2,048 of the same entity texts through the embedder alone.
/usr/bin/python3 - larkspindle.db corpus.json <<'PY'
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    "SELECT substr(body, 1, 2048) FROM entities WHERE type IN ('function', 'class') AND body IS NOT NULL "
    "LIMIT 2048").fetchall()
json.dump([r[0] or "" for r in rows], open(sys.argv[2], "w"))
PY
floor=$("$build/bench/embed_throughput" "$model" corpus.json "$batch" 1 | awk '{print $2}')

printf '%-10s %-8s %-6s %16s %16s %7s\n' entities sessions batch "embed/s" "embedder/s" ratio
printf '%-10s %-8s %-6s %16s %16s %7.2f\n' "$entities" "$sessions" "$batch" "$ours" "$floor" \
  "$(echo "$ours / $floor" | bc -l)"
