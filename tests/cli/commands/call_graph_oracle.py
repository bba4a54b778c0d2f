"""The call graph of an index as networkx sees it.

Reads the "calls" rows between functions and classes straight from the database file and prints
one JSON object: distinct edges, roots, leaves, the deepest shortest path from any root, and the
strongly connected components that hold a cycle (self-calls included).
"""
import json
import sqlite3
import sys

import networkx as nx

NODES = "SELECT id FROM entities WHERE type IN ('function', 'class')"
CALLS = f"""
SELECT source_id, target_id FROM relationships
WHERE relationship_type = 'calls' AND source_id IN ({NODES}) AND target_id IN ({NODES})
"""

db = sqlite3.connect(sys.argv[1])
graph = nx.DiGraph()
graph.add_nodes_from(row[0] for row in db.execute(NODES))
graph.add_edges_from(db.execute(CALLS))

roots = sorted(n for n in graph if graph.out_degree(n) > 0 and graph.in_degree(n) == 0)
leaves = sorted(n for n in graph if graph.in_degree(n) > 0 and graph.out_degree(n) == 0)
depth = max((max(nx.single_source_shortest_path_length(graph, r).values()) for r in roots), default=0)
cyclic = [
    sorted(component)
    for component in nx.strongly_connected_components(graph)
    if len(component) > 1 or graph.has_edge(next(iter(component)), next(iter(component)))
]
json.dump(
    {
        "nodes": graph.number_of_nodes(),
        "edges": graph.number_of_edges(),
        "roots": roots,
        "leaves": leaves,
        "max_depth": depth,
        "cyclic_components": sorted(cyclic),
    },
    sys.stdout,
)
