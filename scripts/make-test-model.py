#!/usr/bin/python3
"""Writes a tiny ONNX text encoder and its tokenizer files into a model folder, for tests.

The encoder has the inputs and output of the real embedding model (input_ids and attention_mask,
int64 [batch, sequence]; last_hidden_state, float [batch, sequence, 768]): a fixed random embedding
table looked up per token and zeroed where the attention mask is 0. The tokenizer is a small
BERT-style WordPiece definition. Run with Debian's python3 (python3-onnx, python3-numpy).

Usage: make-test-model.py OUTPUT_DIR
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN = 768
SPECIAL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
WORDS = [
    "fn", "def", "function", "class", "struct", "return", "self", "main", "parse", "file", "get", "set",
    "name", "value", "data", "user", "id", "int", "string", "list", "map", "new", "init", "test",
    "read", "write", "open", "close", "error", "result", "hello", "world", "add", "sub", "count",
    "index", "node", "tree", "path", "config", "(", ")", "{", "}", "[", "]", ":", ";", ",", ".", "=",
    "+", "-", "*", "/", "<", ">", "_", "#", "\"", "'", "!", "?", "&", "|", "@", "$", "%",
]
LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [str(d) for d in range(10)]
SUFFIXES = ["##" + s for s in LETTERS + ["s", "ing", "ed", "er", "ion"]]


def vocab():
    tokens = []
    for t in SPECIAL + WORDS + LETTERS + SUFFIXES:
        if t not in tokens:
            tokens.append(t)
    return {t: i for i, t in enumerate(tokens)}


def model(vocab_size):
    rng = np.random.default_rng(7)
    table = rng.standard_normal((vocab_size, HIDDEN)).astype(np.float32)
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["embedded"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axes"], ["mask_3d"]),
        helper.make_node("Mul", ["embedded", "mask_3d"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny_encoder",
        [
            helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "sequence"]),
            helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "sequence"]),
        ],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", HIDDEN])],
        initializer=[numpy_helper.from_array(table, "table"), numpy_helper.from_array(np.array([2], np.int64), "axes")],
    )
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="larkspindle-tests")
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def tokenizer(v):
    special = [
        {"id": v[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for t in SPECIAL
    ]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": special,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {t: {"id": t, "ids": [v[t]], "tokens": [t]} for t in ("[CLS]", "[SEP]")},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": v},
    }


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    v = vocab()
    onnx.save(model(len(v)), os.path.join(out, "onnx", "model_quantized.onnx"))
    files = {
        "tokenizer.json": tokenizer(v),
        "config.json": {"model_type": "bert", "hidden_size": HIDDEN, "vocab_size": len(v),
                        "max_position_embeddings": 8192},
        "tokenizer_config.json": {"model_max_length": 8192, "do_lower_case": True, "tokenizer_class": "BertTokenizer",
                                  "pad_token": "[PAD]", "unk_token": "[UNK]", "cls_token": "[CLS]",
                                  "sep_token": "[SEP]", "mask_token": "[MASK]"},
        "special_tokens_map.json": {"pad_token": "[PAD]", "unk_token": "[UNK]", "cls_token": "[CLS]",
                                    "sep_token": "[SEP]", "mask_token": "[MASK]"},
    }
    for name, content in files.items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(content, f, indent=2, ensure_ascii=False)


if __name__ == "__main__":
    main()
