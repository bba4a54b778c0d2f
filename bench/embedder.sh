#!/usr/bin/env bash
# Embedding throughput: OnnxEmbedder::embed against a node script doing the same with
# onnxruntime-node and @huggingface/tokenizers, on the heavy test model (a few dense 768 x 768
# layers), batches of 16 and 32, 1 and 4 threads. Prints vectors per second and the ratio.
# Usage: bench/embedder.sh [BUILD_DIR]   (run `make build` and `make setup-test` first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target embed_throughput >&2
/usr/bin/python3 "$root/scripts/make-test-model.py" --variant heavy "$work/model"
# 512 texts the size of entity texts: 12-line chunks of this repository's sources.
/usr/bin/python3 - "$root/src" "$work/corpus.json" <<'PY'
import json, pathlib, sys
lines = []
for path in sorted(pathlib.Path(sys.argv[1]).rglob("*.cpp")):
    lines += path.read_text(encoding="utf-8", errors="replace").splitlines()
texts = ["\n".join(lines[i:i + 12]) for i in range(0, len(lines), 12)][:512]
json.dump(texts, open(sys.argv[2], "w"))
PY

printf '%-6s %-8s %14s %14s %7s\n' batch threads "larkspindle/s" "node/s" ratio
for threads in 1 4; do
  for batch in 16 32; do
    ours=$("$build/bench/embed_throughput" "$work/model" "$work/corpus.json" "$batch" "$threads" | awk '{print $2}')
    theirs=$(node "$root/bench/embed_throughput.cjs" "$root/third_party/test/node_modules" "$root/third_party/node_modules" \
      "$work/model" "$work/corpus.json" "$batch" "$threads" | awk '{print $2}')
    printf '%-6s %-8s %14s %14s %7.2f\n' "$batch" "$threads" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
  done
done
