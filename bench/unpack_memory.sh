#!/bin/sh
# Peak memory of unpacking a ZIP entry that inflates to 4 GiB against one of 4 MiB: the entry is
# streamed to disk, so both peaks should be about the same. Needs about 4 GiB of free disk space.
# Usage: bench/unpack_memory.sh [BUILD_DIR]
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ninja -C "$build" unpack_zip >/dev/null
/usr/bin/python3 "$here/tests/lsp/installation/make_archive.py" zip-4gib "$work/big.zip"
/usr/bin/python3 "$here/tests/lsp/installation/make_archive.py" zip-zstd "$work/small.zip"
peak() {
  mkdir -p "$work/out-$2"
  /usr/bin/time -v "$build/bench/unpack_zip" "$1" "$work/out-$2" 2>"$work/time-$2"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time-$2"
}
small=$(peak "$work/small.zip" small)
big=$(peak "$work/big.zip" big)
size=$(stat -c %s "$work/out-big/big.bin")
echo "unpacked 4 GiB entry: $size bytes"
echo "peak RSS, small archive: $small KiB"
echo "peak RSS, 4 GiB entry:   $big KiB"
echo "ratio: $(echo "scale=2; $big / $small" | bc)"
