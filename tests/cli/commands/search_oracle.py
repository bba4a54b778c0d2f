"""The expected standard output (after the banner) of the entity search commands, built from the
rows of an index with Python's sqlite3 module.

usage: search_oracle.py DB contains QUERY LIMIT TYPE LANGUAGE PATTERN
       search_oracle.py DB by-type TYPE QUERY LIMIT
LIMIT 0 means no limit; TYPE and LANGUAGE "-" mean any; PATTERN 1 answers no match the way
search-pattern does. Every listing holds the names equal to QUERY first, definitions in code before
module entities and those before sections (the tree holds no test file), then the others by name;
the type class takes in structs. A listing cut by its limit says how many there are in all.
"""
import sqlite3
import sys

ASCII_FOLD = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def rows(db):
    con = sqlite3.connect(db)
    return con.execute(
        "SELECT rowid, name, type, file_path, start_line, body, language FROM entities").fetchall()


def contains(name, query):
    return query.translate(ASCII_FOLD) in name.translate(ASCII_FOLD)


def preview(body):
    lines = body.split("\n")
    if lines[-1] == "":
        lines.pop()
    text = "\n".join(line[:-1] if line.endswith("\r") else line for line in lines[:3])
    if not text:
        return "<no preview>"
    data = text.encode()
    if len(data) > 120:
        return data[:120].decode(errors="ignore") + "..."
    return text


# What an entity named as asked stands for, first to last.
STANDING = {"module": 1, "section": 2}


def listing(found, total):
    if not found:
        return "No results found.\n"
    if total > len(found):
        out = f"Found {total} result(s), showing {len(found)} of {total} (--limit shows more):\n\n"
    else:
        out = f"Found {len(found)} result(s):\n\n"
    for number, (_, name, type_, path, line, body, _) in enumerate(found, 1):
        out += f"  {number}. {name} ({type_})\n     File: {path}:{line}\n     Preview: {preview(body)}\n\n"
    return out


def main():
    db, mode, *args = sys.argv[1:]
    by_name = sorted(rows(db), key=lambda r: (r[1], r[0]))
    if mode == "contains":
        query, limit, type_, language, pattern = args
        found = [r for r in by_name if contains(r[1], query)
                 and type_ in ("-", r[2]) and language in ("-", r[6])]
        if pattern == "1" and not found:
            sys.stdout.write(f"No results found for pattern: {query}\n")
            return
    else:
        type_, query, limit = args
        types = ("class", "struct") if type_ == "class" else (type_,)
        found = [r for r in by_name if r[2] in types and contains(r[1], query)]
    exact = sorted((r for r in found if r[1] == query), key=lambda r: STANDING.get(r[2], 0))
    found = exact + [r for r in found if r[1] != query]
    total = len(found)
    if int(limit):
        found = found[:int(limit)]
    sys.stdout.write(listing(found, total))


main()
