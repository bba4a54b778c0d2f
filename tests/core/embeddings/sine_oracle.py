#!/usr/bin/python3
"""Predicts the embedder's vectors on the sine test model from token ids, with numpy.

Reads JSON lines {"ids": [...], ...} on standard input and prints one JSON list of 768 floats a line:
the model's hidden states (make-test-model.py's expected_hidden), mean-pooled over the tokens and
L2-normalised, in float32.
"""
import importlib.util
import json
import os
import sys

import numpy as np

script = os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "make-test-model.py")
spec = importlib.util.spec_from_file_location("make_test_model", script)
make_test_model = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_test_model)

for line in sys.stdin:
    ids = json.loads(line)["ids"]
    if not ids:
        print(json.dumps([0.0] * make_test_model.HIDDEN))
        continue
    hidden = make_test_model.expected_hidden(np.array([ids], np.int64), np.ones((1, len(ids)), np.int64))[0]
    pooled = hidden.sum(axis=0, dtype=np.float32) / np.float32(len(ids))
    norm = np.sqrt(np.sum(pooled * pooled, dtype=np.float32))
    vector = pooled / norm if norm > 0 else pooled
    print(json.dumps([float(v) for v in vector.astype(np.float32)]))
