#!/usr/bin/env python3
"""Function recall and precision of the parser front against universal-ctags.

    function_recall.py [--classes] TAGS_BINARY FILE...

TAGS_BINARY is bench/function_tags of a build. A ctags function and one of ours match when they
have the same name in the same file and ctags' line lies within our entity's lines (ctags gives
the line of the name, we start at the return type: `static int\\nf(void)`); each is matched once.
ctags' kinds that mean a function: function, func, method, and in Python member (a method;
elsewhere a member is a field). A .h file is C on both sides.

--classes holds classes, structs and unions instead, every file read as C++ by ctags
(`--language-force=C++ --kinds-C++=csu`), against our class, struct and union entities; the
anonymous ones, which ctags names __anon..., are left out.

Prints the totals, the recall by distinct (file, name), then the differences, one per line.
"""
import collections
import subprocess
import sys

KINDS = {"function", "func", "method"}


def ctags(files, classes):
    languages = ["--language-force=C++", "--kinds-C++=csu"] if classes else ["--map-C++=-.h", "--map-C=+.h"]
    out = subprocess.run(["ctags", "-x", *languages, "--_xformat=%N\t%K\t%n\t%F", *files],
                         capture_output=True, text=True, check=True).stdout
    tags = []
    for line in out.splitlines():
        name, kind, number, path = line.split("\t")
        if classes and not name.startswith("__anon") or kind in KINDS or (kind == "member" and path.endswith(".py")):
            tags.append((path, name, int(number)))
    return tags


def ours(binary, files, classes):
    kinds = ["--kinds=class,struct,union"] if classes else []
    out = subprocess.run([binary, *kinds, *files], capture_output=True, text=True, check=True).stdout
    tags = collections.defaultdict(list)
    for line in out.splitlines():
        name, start, end, path = line.split("\t")
        tags[(path, name)].append([int(start), int(end), False])
    return tags


def main():
    args = sys.argv[1:]
    classes = bool(args) and args[0] == "--classes"
    binary, files = args[classes], args[classes + 1:]
    theirs, mine = ctags(files, classes), ours(binary, files, classes)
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
    pairs = {(path, name) for path, name, _ in theirs}
    found = sum(1 for pair in pairs if pair in mine)
    print(f"by (file, name): {found} of {len(pairs)}")
    for path, line, name in sorted(only_ctags):
        print(f"  only ctags  {path}:{line} {name}")
    for path, line, name in only_ours:
        print(f"  only ours   {path}:{line} {name}")


if __name__ == "__main__":
    main()
