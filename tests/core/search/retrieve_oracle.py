#!/usr/bin/python3
"""Hybrid retrieval written out from its rules, for the retriever's test.

Reads one JSON document on standard input:
  {"database": PATH, "vec0": PATH, "rank_constant": K, "full_text_weights": [NAME, NAME_TOKENS, BODY],
   "candidates_per_result": C, "min_candidates": M,
   "cases": [{"query", "type" (or null), "limit", "vector"}]}
and prints the loaded vec0's vec_version(), then per case one JSON line: [[entity id, name, score], ...], best first.

Keyword side: each blank-separated term of the query as an FTS5 string, all matches ranked by
bm25 under the column weights, those of the type, the first P. Vector side: every stored vector by
cosine distance through vec0, those of the type, the first P. P is C x limit, at least M. Fusion:
position r adds 1 / (r + K + 1); best first, equal scores in order of first appearance (keyword side
first); scores over the best.
"""
import json
import re
import sqlite3
import struct
import sys


def quoted_terms(text):
    terms = [t for t in re.split(r"[ \t\r\n\f\v]+", text) if t]
    return " ".join('"' + t.replace('"', '""') + '"' for t in terms)


def keyword_side(conn, query, entity_type, size, weights):
    expression = quoted_terms(query)
    if not expression:
        return []
    rows = conn.execute(
        "SELECT e.id, e.name, e.type FROM entities_fts JOIN entities e ON e.rowid = entities_fts.rowid "
        "WHERE entities_fts MATCH ? ORDER BY bm25(entities_fts, ?, ?, ?)",
        (expression, *weights),
    ).fetchall()
    return [(i, n) for i, n, t in rows if entity_type is None or t == entity_type][:size]


def vector_side(conn, vector, entity_type, size):
    count = conn.execute("SELECT COUNT(*) FROM entity_vectors").fetchone()[0]
    if count == 0:
        return []
    blob = struct.pack("<%df" % len(vector), *vector)
    rows = conn.execute(
        "SELECT v.entity_id, e.name, e.type FROM entity_vectors v JOIN entities e ON e.id = v.entity_id "
        "WHERE v.embedding MATCH ? AND k = ? ORDER BY v.distance",
        (blob, min(count, 4096)),
    ).fetchall()
    return [(i, n) for i, n, t in rows if entity_type is None or t == entity_type][:size]


def fuse(keyword, vector, limit, rank_constant):
    scores, names, order = {}, {}, []
    for ranked in (keyword, vector):
        for r, (entity_id, name) in enumerate(ranked):
            if entity_id not in scores:
                scores[entity_id] = 0.0
                names[entity_id] = name
                order.append(entity_id)
            scores[entity_id] += 1.0 / ((r + rank_constant) + 1.0)
    ranked = sorted(order, key=lambda i: -scores[i])[:limit]
    best = scores[ranked[0]] if ranked else 1.0
    divisor = best if best > 0 else 1.0
    return [[i, names[i], min(1.0, max(0.0, scores[i] / divisor))] for i in ranked]


def main():
    request = json.load(sys.stdin)
    conn = sqlite3.connect(request["database"])
    conn.enable_load_extension(True)
    conn.load_extension(request["vec0"])
    print(conn.execute("SELECT vec_version()").fetchone()[0])
    for case in request["cases"]:
        size = max(request["min_candidates"], request["candidates_per_result"] * case["limit"])
        keyword = keyword_side(conn, case["query"], case["type"], size, request["full_text_weights"])
        vector = vector_side(conn, case["vector"], case["type"], size)
        print(json.dumps(fuse(keyword, vector, case["limit"], request["rank_constant"])))


if __name__ == "__main__":
    main()
