#!/usr/bin/python3
"""Writes a tiny ONNX text encoder and its tokenizer files into a model folder, for tests.

Every variant has the inputs and output of the real embedding model (input_ids and attention_mask,
int64 [batch, sequence]; last_hidden_state, float [batch, sequence, 768]) and zeroes the positions
where the attention mask is 0:
  table  (default) a fixed random embedding table looked up per token;
  sine   hidden[b, s, d] = sin(id * FREQUENCIES[d]): any vocabulary drives it, and
         expected_hidden() predicts every value;
  heavy  the table followed by a few dense 768 x 768 layers, for benchmarks.
The tokenizer is a small BERT-style WordPiece definition, or a given tokenizer.json.
Run with Debian's python3 (python3-onnx, python3-numpy).
"""
import argparse
import json
import os
import shutil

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


# The sine variant's frequency per hidden component: spread over (0, 1] so neighbouring ids differ.
FREQUENCIES = (np.arange(1, HIDDEN + 1, dtype=np.float32) / np.float32(HIDDEN)).astype(np.float32)
HEAVY_LAYERS = 4


def expected_hidden(ids, mask):
    """The sine variant's output for int64 ids and mask of shape [batch, sequence], in float32."""
    angles = np.asarray(ids).astype(np.float32)[..., None] * FREQUENCIES
    return (np.sin(angles) * np.asarray(mask).astype(np.float32)[..., None]).astype(np.float32)


def body(variant, vocab_size):
    """Nodes and initializers computing "hidden" from input_ids."""
    rng = np.random.default_rng(7)
    if variant == "sine":
        nodes = [
            helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
            helper.make_node("Unsqueeze", ["ids_f", "axes"], ["ids_3d"]),
            helper.make_node("Mul", ["ids_3d", "frequencies"], ["angles"]),
            helper.make_node("Sin", ["angles"], ["hidden"]),
        ]
        return nodes, [numpy_helper.from_array(FREQUENCIES, "frequencies")]
    table = rng.standard_normal((vocab_size, HIDDEN)).astype(np.float32)
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["hidden" if variant == "table" else "layer0"], axis=0)]
    inits = [numpy_helper.from_array(table, "table")]
    if variant == "heavy":
        for k in range(HEAVY_LAYERS):
            weight = (rng.standard_normal((HIDDEN, HIDDEN)) / np.sqrt(HIDDEN)).astype(np.float32)
            bias = (rng.standard_normal(HIDDEN) * 0.1).astype(np.float32)
            out = "hidden" if k == HEAVY_LAYERS - 1 else f"layer{k + 1}"
            nodes += [
                helper.make_node("MatMul", [f"layer{k}", f"w{k}"], [f"mm{k}"]),
                helper.make_node("Add", [f"mm{k}", f"b{k}"], [f"pre{k}"]),
                helper.make_node("Tanh", [f"pre{k}"], [out]),
            ]
            inits += [numpy_helper.from_array(weight, f"w{k}"), numpy_helper.from_array(bias, f"b{k}")]
    return nodes, inits


def model(variant, vocab_size):
    nodes, inits = body(variant, vocab_size)
    nodes += [
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axes"], ["mask_3d"]),
        helper.make_node("Mul", ["hidden", "mask_3d"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes,
        f"tiny_encoder_{variant}",
        [
            helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "sequence"]),
            helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "sequence"]),
        ],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", HIDDEN])],
        initializer=inits + [numpy_helper.from_array(np.array([2], np.int64), "axes")],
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
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output_dir", help="the model folder to write (onnx/model_quantized.onnx and four JSON files)")
    parser.add_argument("--variant", choices=["table", "sine", "heavy"], default="table",
                        help="the encoder to write (default: table)")
    parser.add_argument("--tokenizer", metavar="FILE",
                        help="copy this tokenizer.json instead of writing the small WordPiece one")
    args = parser.parse_args()
    out = args.output_dir
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    v = vocab()
    vocab_size = len(v)
    if args.tokenizer:
        with open(args.tokenizer, encoding="utf-8") as f:
            given = json.load(f)
        ids = list(given["model"]["vocab"].values()) + [t["id"] for t in given.get("added_tokens", [])]
        vocab_size = max(ids) + 1
    onnx.save(model(args.variant, vocab_size), os.path.join(out, "onnx", "model_quantized.onnx"))
    files = {
        "config.json": {"model_type": "bert", "hidden_size": HIDDEN, "vocab_size": vocab_size,
                        "max_position_embeddings": 8192},
        "tokenizer_config.json": {"model_max_length": 8192, "do_lower_case": True, "tokenizer_class": "BertTokenizer",
                                  "pad_token": "[PAD]", "unk_token": "[UNK]", "cls_token": "[CLS]",
                                  "sep_token": "[SEP]", "mask_token": "[MASK]"},
        "special_tokens_map.json": {"pad_token": "[PAD]", "unk_token": "[UNK]", "cls_token": "[CLS]",
                                    "sep_token": "[SEP]", "mask_token": "[MASK]"},
    }
    if args.tokenizer:
        shutil.copyfile(args.tokenizer, os.path.join(out, "tokenizer.json"))
    else:
        files["tokenizer.json"] = tokenizer(v)
    for name, content in files.items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(content, f, indent=2, ensure_ascii=False)


if __name__ == "__main__":
    main()
