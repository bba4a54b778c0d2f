#!/usr/bin/env bash
# A large .gitignore in a small repository: `larkspindle scan` beside `git status --ignored` on the
# same tree, wall time and peak memory of each, and the ratio of the times (the goal: at most 3).
# Four cases, generated here, 20 files each: 1,000,000 lines of the kinds real ignore files hold
# (names, paths, "*.suffix", "prefix*", negations, some globs); one line of 20 MiB; 1,000,000 lines
# of a folder and a wildcard ("build_N/*.o"); and 1,000,000 lines of folders and wildcards of which
# one in three is a negation.
# Usage: bench/gitignore_vs_git.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_repo() {  # DIR: a git work tree of 20 small Python files, one of them ignored by name
  mkdir -p "$1/src"
  for i in $(seq 1 20); do printf 'def f%d():\n    return %d\n' "$i" "$i" >"$1/src/m$i.py"; done
  git -C "$1" init -q
}

make_repo "$work/lines"
/usr/bin/python3 - "$work/lines/.gitignore" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    for i in range(1_000_000):
        kind = i % 10
        if kind < 3:
            out.write(f"build/gen{i % 997}/obj{i}.o\n")
        elif kind < 6:
            out.write(f"cache{i}.tmp\n")
        elif kind < 8:
            out.write(f"*.ext{i}\n")
        elif kind == 8:
            out.write(f"tmp{i}*\n")
        elif i % 1000 == 9:
            out.write(f"logs{i}/**/*.log\n")
        else:
            out.write(f"!keep{i}.txt\n")
    out.write("m7.py\n")
EOF

make_repo "$work/line"
/usr/bin/python3 -c 'import sys; open(sys.argv[1], "w").write("n" * (20 << 20) + "\nm7.py\n")' "$work/line/.gitignore"

make_repo "$work/folders"
/usr/bin/python3 - "$work/folders/.gitignore" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    for i in range(1_000_000):
        out.write(f"build_{i}/*.o\n")
    out.write("m7.py\n")
EOF

make_repo "$work/negations"
/usr/bin/python3 - "$work/negations/.gitignore" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    for i in range(1_000_000):
        kind = i % 3
        if kind == 0:
            out.write(f"build_{i}/*.o\n")
        elif kind == 1:
            out.write(f"gen_{i}/**/*_test.py\n")
        else:
            out.write(f"!build_{i - 2}/keep_*.o\n")
    out.write("m7.py\n")
EOF

# "SECONDS MAX_RSS_KIB" of one command, its output dropped.
measure() { /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 && cat "$work/time"; }

for case in lines line folders negations; do
  tree="$work/$case"
  size=$(du -h "$tree/.gitignore" | cut -f1)
  read -r git_s git_kib < <(measure git -C "$tree" status --ignored --porcelain)
  read -r ls_s ls_kib < <(measure "$build/larkspindle" --database "$work/$case.db" scan "$tree")
  files=$(sqlite3 "$work/$case.db" 'SELECT count(*) FROM files')
  ratio=$(/usr/bin/python3 -c "print(f'{$ls_s / max($git_s, 0.01):.2f}')")
  echo "gitignore $case ($size): larkspindle scan ${ls_s} s, $((ls_kib / 1024)) MiB, $files files stored;" \
    "git status --ignored ${git_s} s, $((git_kib / 1024)) MiB; ratio $ratio"
done
