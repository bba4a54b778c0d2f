"""Reference fuzzy name score: reads "query\tname" lines, prints one score (repr) per line."""
import sys


def score(query, name):
    if not query or not name:
        return 0.0
    if query == name:
        return 1.0
    q, n = query.lower(), name.lower()
    if q == n:
        return 0.95
    if n.startswith(q):
        return 0.85
    if q in n:
        return 0.65
    a, b = set(q), set(n)
    union = a | b
    return 0.5 * len(a & b) / len(union) if union else 0.0


for line in sys.stdin.buffer.read().decode("utf-8").split("\n"):
    if line:
        query, name = line.split("\t")
        print(repr(score(query, name)))
