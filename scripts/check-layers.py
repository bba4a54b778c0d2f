#!/usr/bin/python3
"""Checks that the includes under src/ run one way through the layers, lowest first.

A file may include its own layer or a lower one. Folders of one layer may include each other in
one direction only: the folders of a layer form no cycle, and neither do the sibling subfolders of
one folder (lsp/client and lsp/codec); a folder and its own subfolders count as one. Every file must sit in a folder the table
below knows, so a new folder is placed on purpose, not by accident. The build runs this check and
fails on the first wrong-way include; each one is listed as file:line.

Usage: check-layers.py SRC_DIR
"""
import os
import re
import sys

# The one table of folders (or root file stems) under src/ and their layers, lowest first. A path
# belongs to its longest matching entry. A folder's subfolders belong to it: core/parser/extract is
# part of core/parser.
LAYERS = [
    ("error and log", ["core/error", "core/expected", "core/log"]),
    ("utils", ["core/utils", "core/sanitize"]),
    ("model, config, processing", ["core/model", "core/config", "core/processing"]),
    ("parser", ["core/parser"]),
    ("database", ["core/database"]),
    # Below the pipeline, which embeds what it stores; the model needs only utils.
    ("embeddings", ["core/embeddings"]),
    ("pipeline", ["core/pipeline"]),
    ("search, analysis, context_graph", ["core/search", "core/analysis", "core/context_graph"]),
    ("lsp", ["lsp", "lsp/bridge", "lsp/edits", "lsp/queries"]),
    ("mcp", ["mcp"]),
    # The command line, bottom to top: its grammar, the helpers every command shares, the commands,
    # the runner that dispatches to them, and main.
    ("cli grammar", ["cli/grammar"]),
    ("cli app", ["cli/app"]),
    ("cli commands", ["cli/commands"]),
    ("cli runner", ["cli/runner"]),
    ("cli main", ["cli/main"]),
]

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The table entry and layer index of `path` (relative to src/, with its suffix), else None."""
    stem = os.path.splitext(path)[0]
    best = None
    for rank, (_, folders) in enumerate(LAYERS):
        for folder in folders:
            if (stem == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best[0])):
                best = (folder, rank)
    return best


def includes_of(src_dir):
    """(file, line, included path) for every quoted include under `src_dir`, paths relative to it."""
    for root, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(root, name), src_dir)
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    match = INCLUDE.match(text)
                    if match:
                        yield path, number, match.group(1)


def same_layer_cycles(edges):
    """The edges (from, to) among folders of one layer that lie on a cycle."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)

    def reaches(start, goal):
        seen, todo = set(), [start]
        while todo:
            node = todo.pop()
            if node == goal:
                return True
            if node not in seen:
                seen.add(node)
                todo.extend(graph.get(node, ()))
        return False

    return {(a, b) for a, b in edges if reaches(b, a)}


def nested(a, b):
    """Whether folders `a` and `b` are one folder or one holds the other."""
    return a == b or a.startswith(b + "/") or b.startswith(a + "/")


def check(src_dir):
    """The problems found under `src_dir`, one line each, in file order."""
    problems = []
    unknown = set()
    same_layer = {}  # (from folder, to folder) -> first "file:line"
    for path, line, included in includes_of(src_dir):
        where = f"src/{path}:{line}"
        here = folder_of(path)
        if here is None:
            if path not in unknown:
                unknown.add(path)
                problems.append(f"src/{path}: its folder has no layer in the table of scripts/check-layers.py")
            continue
        beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
        if os.path.exists(os.path.join(src_dir, beside)):
            included = beside  # written relative to the including file
        elif not os.path.exists(os.path.join(src_dir, included)):
            continue  # not a path under src/ (a generated or third-party header)
        there = folder_of(included)
        if there is None:
            problems.append(f'{where}: includes "{included}", whose folder has no layer in the table')
        elif there[1] > here[1]:
            problems.append(f'{where}: includes "{included}": {here[0]} ({LAYERS[here[1]][0]}) must not include '
                            f"{there[0]} ({LAYERS[there[1]][0]}), a higher layer")
        elif there[1] == here[1] and there[0] != here[0]:
            same_layer.setdefault((here[0], there[0]), where)
        elif there[0] == here[0] and not nested(os.path.dirname(path), os.path.dirname(included)):
            same_layer.setdefault((os.path.dirname(path), os.path.dirname(included)), where)
    for a, b in sorted(same_layer_cycles(same_layer.keys()), key=lambda e: same_layer[e]):
        problems.append(f"{same_layer[(a, b)]}: {a} includes {b}, and {b} includes {a} back "
                        "(directly or through other folders of its layer)")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) against the layers; lowest first: " +
              "; ".join(name for name, _ in LAYERS), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
