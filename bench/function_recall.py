#!/usr/bin/env python3
"""Function recall and precision of the parser front against universal-ctags.

    function_recall.py TAGS_BINARY FILE...

TAGS_BINARY is bench/function_tags of a build. A ctags function and one of ours match when they
have the same name in the same file and ctags' line lies within our entity's lines (ctags gives
the line of the name, we start at the return type: `static int\\nf(void)`); each is matched once.
ctags' kinds that mean a function: function, func, method, and in Python member (a method;
elsewhere a member is a field). A .h file is C on both sides. Prints the totals, then the
differences, one per line.
"""
import collections
import subprocess
import sys

KINDS = {"function", "func", "method"}


def ctags(files):
    out = subprocess.run(["ctags", "-x", "--map-C++=-.h", "--map-C=+.h", "--_xformat=%N\t%K\t%n\t%F", *files],
                         capture_output=True, text=True, check=True).stdout
    tags = []
    for line in out.splitlines():
        name, kind, number, path = line.split("\t")
        if kind in KINDS or (kind == "member" and path.endswith(".py")):
            tags.append((path, name, int(number)))
    return tags


def ours(binary, files):
    out = subprocess.run([binary, *files], capture_output=True, text=True, check=True).stdout
    tags = collections.defaultdict(list)
    for line in out.splitlines():
        name, start, end, path = line.split("\t")
        tags[(path, name)].append([int(start), int(end), False])
    return tags


def main():
    binary, files = sys.argv[1], sys.argv[2:]
    theirs, mine = ctags(files), ours(binary, files)
    only_ctags = []
    for path, name, line in theirs:
        match = next((t for t in mine.get((path, name), []) if not t[2] and t[0] <= line <= t[1]), None)
        if match:
            match[2] = True
        else:
            only_ctags.append((path, line, name))
    only_ours = sorted((path, t[0], name) for (path, name), found in mine.items() for t in found if not t[2])
    ours_count = sum(len(found) for found in mine.values())
    shared = len(theirs) - len(only_ctags)
    recall = shared / len(theirs) if theirs else 1.0
    precision = shared / ours_count if ours_count else 1.0
    print(f"files {len(files)}  ctags {len(theirs)}  ours {ours_count}  shared {shared}  "
          f"recall {recall:.4f}  precision {precision:.4f}")
    for path, line, name in sorted(only_ctags):
        print(f"  only ctags  {path}:{line} {name}")
    for path, line, name in only_ours:
        print(f"  only ours   {path}:{line} {name}")


if __name__ == "__main__":
    main()
