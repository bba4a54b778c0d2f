#!/usr/bin/env bash
# Runs every harness of the fuzz build in turn for SECONDS each and prints, per harness, the
# executions per second, the coverage reached and the findings.
#   fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]
# The corpus of each harness grows in BUILD_DIR/fuzz/corpus/NAME, seeded from the repository's
# own files (fuzz/make-seeds.py) when empty; the inputs of findings land in BUILD_DIR/fuzz/crashes/NAME/.
# Exits 1 when any harness found anything (a crash, a time-out, running out of memory, a leak, a
# sanitizer report, or the harness ending with a non-zero status), naming the harness and the input.
set -euo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]}
seconds=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]}
shift 2
build=$(cd "$build" && pwd)  # absolute: a harness may change its working folder
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
all=(entity_data config_yaml lsp_toml gitignore parser mcp_request lsp_framing archive)
if [ $# -gt 0 ]; then harnesses=("$@"); else harnesses=("${all[@]}"); fi

# The longest input each harness gets: long enough for a real file of its kind. The parser's
# time grows with the text (tree-sitter, extraction, the stored form of each entity): at 16 KiB it
# ran about 75 inputs per CPU-second, at 1 KiB about 190, with as many features found per minute.
# The gitignore harness's likewise (rules times paths): in a minute at 16 KiB 230-350 inputs per
# CPU-second, at 1 KiB 470-530, with as many edges and features.
max_len() {
  case $1 in
    parser|gitignore) echo 1024 ;;
    config_yaml|lsp_toml) echo 16384 ;;
    archive) echo 32768 ;;
    *) echo 65536 ;;
  esac
}

# A small quarantine of freed blocks and no fill of new ones: the readers allocate much, and under
# ASan's defaults its allocator (fresh pages for block after block) took about half of the
# gitignore harness's time. A freed block still stays poisoned for many inputs after.
full_asan=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}
# While fuzzing, only two frames of where each block was allocated and freed: ASan unwinds and
# stores 30 at every malloc and free, and with two the parser harness runs 5-8% more inputs a
# second, the gitignore one about 10%. Not fewer than two: LeakSanitizer takes a block whose
# caller (the second frame) is unknown for reachable, and reports no leak at all. Each finding's
# input is run once more with the full stacks (below).
export ASAN_OPTIONS=${ASAN_OPTIONS:-$full_asan:malloc_context_size=2}
replays=$(mktemp -d)
trap 'rm -rf "$replays"' EXIT

# Readable stacks in the reports; any llvm-symbolizer will do.
if command -v llvm-symbolizer >/dev/null; then export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}; fi

summary=()
failures=()
for name in "${harnesses[@]}"; do
  binary="$build/fuzz/fuzz_$name"
  [ -x "$binary" ] || { echo "fuzz: $binary is missing (make fuzz builds it)" >&2; exit 1; }
  corpus="$build/fuzz/corpus/$name"
  crashes="$build/fuzz/crashes/$name"
  log="$build/fuzz/logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  if [ -z "$(ls -A "$corpus")" ]; then
    /usr/bin/python3 "$here/make-seeds.py" "$build/fuzz/seeds" "$name"
    cp "$build/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  dict=()
  [ -f "$here/dicts/$name.dict" ] && dict=("-dict=$here/dicts/$name.dict")
  echo "fuzz: $name for ${seconds}s" >&2
  started=$SECONDS
  set +e
  # The outer limit stops a harness that hangs where libFuzzer's own time-out cannot reach it.
  # Entropic scheduling by default counts every feature seen fewer than 256 times as rare and
  # looks each feature of each run up in that list: with the parser's 60,000 features the look-ups
  # took half the time. A threshold of 0 keeps the list at the 100 rarest.
  timeout --kill-after=30 $((seconds + 300)) "$binary" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=25 -max_len="$(max_len "$name")" -artifact_prefix="$crashes/" \
    -entropic_feature_frequency_threshold=0 -print_final_stats=1 -print_funcs=0 >"$log" 2>&1
  status=$?
  set -e
  ran=$((SECONDS - started))  # shorter than asked when a finding stopped the run
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$last")
  # The inputs libFuzzer saved for findings, from its log (a finding met again keeps its old file);
  # slow units, inputs slower than ten seconds that still ran to the end, are not findings.
  new=$(sed -nE 's/.*Test unit written to (.*)$/\1/p' "$log" | grep -v '/slow-unit-' || true)
  found=$(sed '/^$/d' <<<"$new" | wc -l)
  summary+=("$(printf '%-12s %6ss %10s %8s %7s %7s %6s %7s' "$name" "$ran" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found")")
  if [ "$found" -gt 0 ] || [ "$status" -ne 0 ]; then
    echo "fuzz: $name stopped (exit $status); see $log" >&2
    grep -E '^(==[0-9]+== ?ERROR|SUMMARY|fuzz check failed|artifact_prefix|Test unit written)' "$log" | head -5 >&2 || true
    if [ "$found" -gt 0 ]; then
      while read -r input; do
        failures+=("$name: $input")
        # The report with the stacks of the blocks involved (a leak's allocation among them); the
        # replay's own artifact goes nowhere, the input is kept already.
        echo "fuzz: $input once more with the full stacks (ASAN_OPTIONS=$full_asan)" >>"$log"
        ASAN_OPTIONS=$full_asan timeout --kill-after=30 300 "$binary" "$input" -rss_limit_mb=2048 -timeout=25 \
          -max_len="$(max_len "$name")" -artifact_prefix="$replays/" >"$replays/log" 2>&1 || true
        cat "$replays/log" >>"$log"
        report=$(sed -nE '/^==[0-9]+== ?ERROR|runtime error|^fuzz check failed|^ALARM/,/^SUMMARY/p' "$replays/log")
        if [ -z "$report" ]; then
          echo "fuzz: $input ran clean once more (see $log)" >&2
        else
          echo "fuzz: $input once more, the full report:" >&2
          head -80 <<<"$report" >&2
          [ "$(wc -l <<<"$report")" -le 80 ] || echo "... (the rest in $log)" >&2
        fi
      done <<<"$new"
    elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      failures+=("$name: hung past the outer time limit, no input saved (see $log)")
    else
      failures+=("$name: exit $status, no input saved (see $log)")
    fi
  fi
done

printf '%-12s %7s %10s %8s %7s %7s %6s %7s\n' harness time execs exec/s cov ft corpus found
printf '%s\n' "${summary[@]}"
if [ ${#failures[@]} -gt 0 ]; then
  echo "fuzz: findings (replay one with $build/fuzz/fuzz_NAME INPUT):" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
