"""Reference fuzzy name score: reads "query\tname" lines, prints one score (repr) per line.

The ladder comes as arguments, in the order of the program's fuzzy ladder: the scores of equal
texts, of texts equal after lower-casing, of a prefix and of a substring, then the weight of the
character-set similarity below them.
"""
import sys

EQUAL, CASE_FOLDED, PREFIX, CONTAINS, SHARED_WEIGHT = (float(a) for a in sys.argv[1:6])


def score(query, name):
    if not query or not name:
        return 0.0
    if query == name:
        return EQUAL
    q, n = query.lower(), name.lower()
    if q == n:
        return CASE_FOLDED
    if n.startswith(q):
        return PREFIX
    if q in n:
        return CONTAINS
    a, b = set(q), set(n)
    union = a | b
    return SHARED_WEIGHT * len(a & b) / len(union) if union else 0.0


for line in sys.stdin.buffer.read().decode("utf-8").split("\n"):
    if line:
        query, name = line.split("\t")
        print(repr(score(query, name)))
