#!/usr/bin/env bash
# Provisions the embedding model into larkspindle's model cache folder through the program's own
# download, so that the sources, the environment overrides and the pinned SHA-256 digests are the
# program's and nothing else's: it indexes a one-file scratch tree and embeds it, which fetches,
# verifies and loads the model, then asks `doctor` where the files are.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/download-embedding-model.sh [--help]

Downloads the embedding model's files (jina-embeddings-v2-base-code, quantised ONNX, about 164 MB)
into larkspindle's model cache folder, checks each against the SHA-256 digest the program pins,
and prints the folder. Files already there are not fetched again.

The program used is $LARKSPINDLE_BIN, else build/larkspindle next to this script's folder, else
larkspindle on PATH. It honours the program's own environment:
  XDG_CACHE_HOME                     cache folder (else ~/.cache); the model goes to
                                     larkspindle/models/jina-embeddings-v2-base-code under it
  LARKSPINDLE_HF_BASE_URL            replaces the model hub's base address
  LARKSPINDLE_MODEL_MIRROR_URL       replaces the mirror's base address
  LARKSPINDLE_MODEL_PREFER_MIRROR=1  asks the mirror first

For a machine without internet access, run this on one that has it and copy the folder it prints
to the same place under the other machine's cache folder.
EOF
}

case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  "") ;;
  *)
    echo "download-embedding-model.sh: unknown argument '$1'" >&2
    usage >&2
    exit 2
    ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="${LARKSPINDLE_BIN:-}"
if [[ -z $program ]]; then
  if [[ -x $here/../build/larkspindle ]]; then
    program="$here/../build/larkspindle"
  elif command -v larkspindle >/dev/null; then
    program="$(command -v larkspindle)"
  else
    echo "download-embedding-model.sh: no larkspindle program found; run 'make build' or set LARKSPINDLE_BIN" >&2
    exit 1
  fi
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tree"
printf 'def warm_up():\n    return 0\n' >"$scratch/tree/warm_up.py"
index="$scratch/index.db"

"$program" --database "$index" scan --skip-embeddings "$scratch/tree" >/dev/null
# Progress bars, warnings and the reason of a failure arrive on standard error. The program's hint
# on a failure offers this script first; here only its other way is of use.
if ! "$program" --database "$index" embed 2>&1 >/dev/null |
  sed -u 's|run scripts/download-embedding-model.sh, or copy|copy|' >&2; then
  echo "download-embedding-model.sh: the embedding model could not be provisioned (reason above)" >&2
  exit 1
fi
folder="$("$program" --database "$index" doctor | sed -n 's/^.*Embedding model  *Ready at //p')"
echo "Embedding model ready at $folder"
